"""The Python Pabulib reader the package had before its compiled one, kept as the oracle
that tests/test_native_reader.py holds the compiled reader to: same elections, warnings
and refusals on every file. Its line limit and piece size are the package reader's
(quorix.election.pabulib.MAX_LINE and _CHUNK), read at each call.

Reading participatory budgets in the Pabulib `.pb` format (META, PROJECTS and VOTES
sections, `;`-separated, UTF-8, optionally gzip-compressed; several elections may follow
one another in one file).

The file is read one line at a time, never whole: memory follows the elections built, and
a line longer than MAX_LINE bytes is refused as soon as it passes the limit.

What makes an election ambiguous raises `PabulibError` with the file and line. What only
makes the file's own metadata inconsistent, or what the reader had to drop or merge to
read it, becomes a `ReadWarning` in `Election.warnings`, one per kind and file, with the
number of entries it concerns; the reader never prints.
"""

from __future__ import annotations

import bisect
import codecs
import csv
import gzip
import io
import itertools
import zlib
from collections.abc import Iterable, Iterator
from decimal import Decimal
from pathlib import Path
from types import TracebackType
from typing import Literal

from quorix.election import pabulib as _package
from quorix.election.model import POINT_VOTES, VOTE_TYPES, Election, PabulibError, Project, ReadWarning, Vote
from quorix.election.numbers import INT64_MAX, MAX_AMOUNT, MAX_PLACES, as_int_or_float, parse_number, places, scale_of, units

SECTIONS = ("META", "PROJECTS", "VOTES")
_REQUIRED = {"META": ("key", "value"), "PROJECTS": ("project_id", "cost"), "VOTES": ("vote",)}



class _Unreadable(Exception):
    """A file whose bytes cannot be read on: `line` is where it stops."""

    def __init__(self, line: int | None, reason: str) -> None:
        self.line, self.reason = line, reason


class _Lines:
    """The lines of a file as text, read a block of whole lines at a time from the file or
    its gzip stream (told by content) and counted as they are handed out: `count` lines
    so far. A UTF-8 BOM is dropped; bytes that are not UTF-8 are replaced and listed in
    `replaced` as (line, count); `first_quote` is the first line with a quotation mark."""

    def __init__(self, path: Path) -> None:
        self.path = path
        self.count = 0
        self.first_quote: int | None = None
        self.replaced: list[tuple[int, int]] = []
        self.gzip = False
        self._plain: io.BufferedReader | None = None
        self.stream: io.BufferedIOBase | None = None

    def __enter__(self) -> _Lines:
        try:
            self._plain = plain = open(self.path, "rb")
            self.gzip = plain.peek(2)[:2] == b"\x1f\x8b"  # gzip, whatever the name says
        except OSError as exc:
            self.__exit__(None, None, None)
            raise _Unreadable(None, f"cannot be read: {exc}") from None
        self.stream = gzip.GzipFile(fileobj=plain) if self.gzip else plain
        return self

    def __exit__(self, kind: type[BaseException] | None, exc: BaseException | None,
                 traceback: TracebackType | None) -> None:
        for stream in (self.stream, self._plain):
            if stream is not None:
                stream.close()

    def __iter__(self) -> Iterator[str]:
        # Blocks of whole lines, each split by io.StringIO as a text file with newline=""
        # splits: at \n, \r\n or a lone \r.
        return itertools.chain.from_iterable(io.StringIO(block, newline="") for block in self._blocks())

    def _blocks(self) -> Iterator[str]:
        size = min(_package._CHUNK, _package.MAX_LINE + 1)  # so that a line within one chunk is never too long
        pending = b""  # the start of a line whose end is not read yet
        while chunk := self._read(size):
            if chunk.endswith(b"\r"):
                # A \r\n stays in one block: one byte more tells whether a \n follows.
                chunk += self._read(1)
            # A \r at the end (then another \r, or the end of the file) may still be the
            # first half of a \r\n: it waits for the next chunk.
            whole = chunk[:-1] if chunk.endswith(b"\r") else chunk
            last = max(whole.rfind(b"\n"), whole.rfind(b"\r"))
            first = min((i for i in (whole.find(b"\n"), whole.find(b"\r")) if i >= 0), default=len(whole))
            # (A \r that pending starts with ends the line before.)
            if len(pending) - pending.startswith(b"\r") + first > _package.MAX_LINE:
                raise _Unreadable(self.count + 1, f"line longer than {_package.MAX_LINE:,} bytes")
            if last < 0:
                pending += chunk
            else:
                block, pending = pending + chunk[:last + 1], chunk[last + 1:]
                yield self._text(block)
        if pending:
            yield self._text(pending)

    def _read(self, size: int) -> bytes:
        """At most `size` bytes, from one read: what a cut-off stream holds comes first."""
        assert self.stream is not None
        try:
            return self.stream.read1(size)
        except EOFError:
            # Cut off: the lines it does hold are read; the one it stops in is named.
            raise _Unreadable(self.count + 1, "the file is cut off here (the gzip stream ends early)") from None
        except (OSError, zlib.error) as exc:
            reason = f"not a readable gzip stream: {exc}" if self.gzip else f"cannot be read: {exc}"
            raise _Unreadable(self.count + 1, reason) from None

    def _text(self, block: bytes) -> str:
        """A block of lines as text, counted."""
        if self.count == 0 and block.startswith(codecs.BOM_UTF8):
            block = block[len(codecs.BOM_UTF8):]
        try:
            text = block.decode("utf-8")
        except UnicodeDecodeError:
            text = block.decode("utf-8", errors="replace")
            for i, line in enumerate(io.StringIO(text, newline=""), self.count + 1):
                if "\ufffd" in line:
                    self.replaced.append((i, line.count("\ufffd")))
        if self.first_quote is None and '"' in text:
            self.first_quote = self.count + _breaks(text[:text.index('"')]) + 1
        self.count += _count_lines(text)
        return text


def _breaks(text: str) -> int:
    return text.count("\n") + text.count("\r") - text.count("\r\n")


def _count_lines(text: str) -> int:
    """The number of lines that io.StringIO(text, newline="") holds."""
    return _breaks(text) + (text != "" and not text.endswith(("\n", "\r")))


def _note(notes: dict[str, ReadWarning], path: str, kind: str, message: str, count: int, line: int) -> None:
    old = notes.get(kind)
    if old is None:
        notes[kind] = ReadWarning(path, line, kind, message, count)
    else:
        notes[kind] = ReadWarning(old.path, old.line, kind, old.message, old.count + count)


def _warnings(notes: dict[str, ReadWarning]) -> list[ReadWarning]:
    out = [ReadWarning(w.path, w.line, w.kind, w.message.replace("{n}", f"{w.count:,}"), w.count)
           for w in notes.values()]
    return sorted(out, key=lambda w: w.line)


class _Place:
    """Where the reader is: the file's name in messages and the line of the row being
    read."""

    def __init__(self, name: str) -> None:
        self.name = name
        self.line = 0

    def fail(self, reason: str, line: int | None = None) -> PabulibError:
        return PabulibError(self.name, self.line if line is None else line, reason)


class _Reader:
    """Reads rows into one election after another: `read` returns each with its warnings
    (by kind) and the line of its META. A row is a section's name, a section's header or
    one of its records; the records go to the election being read (`_Draft`)."""

    def __init__(self, name: str, quotes: bool = True) -> None:
        self.quoting: Literal[0, 3] = csv.QUOTE_MINIMAL if quotes else csv.QUOTE_NONE
        self.place = _Place(name)
        self.read_so_far: list[tuple[Election, dict[str, ReadWarning], int]] = []
        self.draft = _Draft(self.place)
        self.seen: dict[str, int] = {}  # the line of each section of this election
        self.section = ""
        self.header: list[str] = []
        # In VOTES: the positions of the columns (-1 where absent) and the width of a row
        # that may take the quick way (-1: none may).
        self.voter_at = self.vote_at = self.points_at = self.width = -1

    def read(self, lines: Iterable[str]) -> list[tuple[Election, dict[str, ReadWarning], int]]:
        reader = csv.reader(lines, delimiter=";", quotechar='"', quoting=self.quoting)
        place = self.place
        start = 1  # the line on which the next row starts
        try:
            for row in reader:
                place.line, start = start, reader.line_num + 1
                # A vote row with every field of the header and both a voter and a vote (so
                # neither blank nor a section name) needs none of the general steps.
                if len(row) == self.width:
                    voter, vote = row[self.voter_at].strip(), row[self.vote_at].strip()
                    if voter and vote:
                        self.draft.read_vote(voter, vote, row[self.points_at].strip() if self.points_at >= 0 else "")
                        continue
                cells = _cells(row)
                if cells:
                    self.read_row(cells)
        except csv.Error as exc:
            place.line = start
            raise place.fail(f"cannot be read: {exc}") from None
        self.end_election(max(place.line, 1))
        return self.read_so_far

    def read_row(self, cells: list[str]) -> None:
        marker = cells[0].upper() if len(cells) == 1 else ""
        if marker in SECTIONS:
            self.start_section(marker)
        elif not self.section:
            raise self.place.fail("data before the first section (META, PROJECTS or VOTES)")
        elif self.header:
            self.read_record(cells)
        elif self.section == "META" and [c.lower() for c in cells[:2]] != ["key", "value"]:
            # META holds key;value pairs whatever its first row says.
            self.draft.note("meta-header", "META has no key;value header: its rows read as key;value pairs")
            self.header = ["key", "value"]
            self.read_record(cells)
        else:
            self.read_header(cells)

    def start_section(self, marker: str) -> None:
        line = self.place.line
        if marker == "META" and len(self.seen) == len(SECTIONS):
            self.end_election(line)  # the next election of the file
        if marker in self.seen:
            raise self.place.fail(f"a second {marker} section")
        expected = SECTIONS[len(self.seen)]
        if marker != expected:
            raise self.place.fail(f"{marker} section where {expected} belongs (the order is META, PROJECTS, VOTES)")
        if marker == "PROJECTS":
            self.draft.check_meta(self.seen["META"])
        self.seen[marker] = line
        self.section, self.header, self.width = marker, [], -1

    def read_header(self, cells: list[str]) -> None:
        section = self.section
        header = [cell.lower() for cell in cells]
        for column in header:
            if column and header.count(column) > 1:
                raise self.place.fail(f"{section} header names the column {column!r} twice")
        missing = [c for c in _REQUIRED[section] if c not in header]
        if missing:
            raise self.place.fail(f"{section} header has no column {missing[0]!r}")
        if section == "VOTES":
            if "voter_id" not in header:
                self.draft.note("no-voter-id", "VOTES has no voter_id column: each voter is numbered by its line")
            self.draft.choose_vote_type("points" in header)
            self.vote_at = header.index("vote")
            self.voter_at = header.index("voter_id") if "voter_id" in header else -1
            self.points_at = header.index("points") if "points" in header else -1
            # Without voter ids, every row takes the general steps.
            self.width = len(header) if self.voter_at >= 0 else -1
        self.header = header

    def read_record(self, cells: list[str]) -> None:
        header = self.header
        if len(cells) > len(header):
            if self.section != "META" or len(header) != 2:
                raise self.place.fail(f"{self.section}: {len(cells)} fields but the header names {len(header)}")
            # A value with an unquoted ';' in it: the rest of the row is the value.
            self.draft.note("meta-semicolon", "META values with an unquoted ';' read to the end of the row: {n}")
            cells = [cells[0], ";".join(cells[1:])]
        if len(cells) < len(header):
            cells += [""] * (len(header) - len(cells))
        if self.section == "VOTES":
            voter = cells[self.voter_at] if self.voter_at >= 0 else str(self.place.line)
            self.draft.read_vote(voter, cells[self.vote_at], cells[self.points_at] if self.points_at >= 0 else "")
        elif self.section == "PROJECTS":
            self.draft.read_project(dict(zip(header, cells)))
        else:
            self.draft.read_meta(dict(zip(header, cells)))

    def end_election(self, end: int) -> None:
        for name in SECTIONS:
            if name not in self.seen:
                raise self.place.fail(f"no {name} section", end)
            if not self.header and self.section == name:
                raise self.place.fail(f"the {name} section has no header", end)
        self.read_so_far.append((self.draft.finish(self.seen["META"]), self.draft.notes, self.seen["META"]))
        self.draft = _Draft(self.place)
        self.seen = {}


def _cells(row: list[str]) -> list[str]:
    """A row's fields stripped, without the empty ones at its end."""
    cells = [cell.strip() for cell in row]
    while cells and not cells[-1]:
        cells.pop()
    return cells


class _Draft:
    """One election as it is read: the election so far, its warnings by kind, and what
    the reader keeps to finish it: where each META key and project was given, the exact
    costs and fractional points, the voter ids taken."""

    def __init__(self, place: _Place) -> None:
        self.place = place
        self.election = Election(path=place.name)
        self.notes: dict[str, ReadWarning] = {}
        self.meta_line: dict[str, int] = {}
        self.cost_values: dict[str, Decimal] = {}
        self.fractional: dict[int, list[Decimal]] = {}  # by position in Election.votes
        self.voter_ids: dict[str, int] = {}
        self.project_line: dict[str, int] = {}
        self.selected_unreadable = False

    def fail(self, reason: str, line: int | None = None) -> PabulibError:
        return self.place.fail(reason, line)

    def note(self, kind: str, message: str, count: int = 1, line: int | None = None) -> None:
        """Counts one more occurrence of a kind of warning; the message of the first is kept,
        with {n} standing for the final count."""
        _note(self.notes, self.place.name, kind, message, count, self.place.line if line is None else line)

    # META

    def read_meta(self, record: dict[str, str]) -> None:
        key, value = record["key"].lower(), record["value"]
        meta = self.election.meta
        if not key:
            self.note("meta-no-key", "META rows without a key ignored: {n}")
            return
        if key in meta:
            if value == meta[key]:
                self.note("meta-repeated", "META keys given again with the same value ignored: {n}")
                return
            if key in ("budget", "vote_type"):
                raise self.fail(f"META key {key} given twice with different values "
                                f"({meta[key]!r} on line {self.meta_line[key]}, then {value!r})")
            self.note("meta-conflict", "META keys given again with another value; the first kept: {n}")
            return
        meta[key] = value
        self.meta_line[key] = self.place.line
        if key == "budget":
            self.election.budget = float(self.amount("budget", value))
        elif key == "vote_type":
            self.election.vote_type = value.lower()

    def amount(self, what: str, text: str) -> Decimal:
        """A budget or a cost: a number from 0 to MAX_AMOUNT with at most MAX_PLACES decimals."""
        value = parse_number(text)
        if value is None:
            raise self.fail(f"{what} {text!r} is not a number")
        if value < 0:
            raise self.fail(f"{what} {text!r} is negative")
        if value > MAX_AMOUNT:
            raise self.fail(f"{what} {text!r} is more than {MAX_AMOUNT:,}")
        if places(value) > MAX_PLACES:
            raise self.fail(f"{what} {text!r} has more than {MAX_PLACES} decimal places")
        return value

    def check_meta(self, meta_line: int) -> None:
        if "budget" not in self.election.meta:
            raise self.fail("META has no budget", meta_line)

    def choose_vote_type(self, has_points: bool) -> None:
        meta = self.election.meta
        fallback = "scoring" if has_points else "approval"
        read_as = "points (scoring)" if has_points else "approval"
        if "vote_type" not in meta:
            self.election.vote_type = fallback
            self.note("no-vote-type", f"META has no vote_type: the votes read as {read_as}")
        elif self.election.vote_type not in VOTE_TYPES:
            given = meta["vote_type"]
            self.election.vote_type = fallback
            self.note("vote-type", f"vote_type {given!r} is not one of {', '.join(VOTE_TYPES)}: "
                      f"the votes read as {read_as}", line=self.meta_line["vote_type"])
        elif self.election.vote_type in POINT_VOTES and not has_points:
            self.note("no-points", f"vote_type is {self.election.vote_type} but VOTES has no points column: "
                      "the votes read as approval", line=self.meta_line["vote_type"])
            self.election.vote_type = "approval"

    # PROJECTS

    def read_project(self, record: dict[str, str]) -> None:
        election = self.election
        pid = record["project_id"]
        if not pid:
            raise self.fail("empty project_id")
        if pid in election.projects:
            if record == election.projects[pid].fields:
                self.note("project-repeated", "projects listed again with the same fields read once: {n}")
                return
            raise self.fail(f"project {pid} listed twice, with other fields than on line {self.project_line[pid]}")
        cost = self.amount("cost", record["cost"])
        self.cost_values[pid] = cost
        self.project_line[pid] = self.place.line
        election.projects[pid] = Project(pid, as_int_or_float(cost), record.get("name") or pid,
                                         self.selected(record), record)

    def selected(self, record: dict[str, str]) -> bool | None:
        """Whether the city selected the project, where the file says."""
        if "selected" not in record:
            return None
        value = parse_number(record["selected"] or "0")
        if value is None:
            self.selected_unreadable = True
            self.note("selected", "selected values that are not numbers: {n}; the city's selection not read")
            return None
        return value != 0

    # VOTES

    def read_vote(self, voter: str, vote: str, points_text: str) -> None:
        chosen, named, blank = self.chosen(vote)
        points: list[int] | None = None
        exact: list[Decimal] | None = None  # the points of a vote that has a fractional one
        if self.election.vote_type in POINT_VOTES:
            points, exact = self.vote_points(points_text, len(chosen), blank)
        if len(named) != len(chosen):
            chosen, points, exact = self.drop_repeats(chosen, points, exact)
        if exact is not None:
            self.fractional[len(self.election.votes)] = exact
        self.election.votes.append(Vote(self.voter_name(voter), chosen, points))

    def chosen(self, vote: str) -> tuple[list[str], set[str], list[int] | None]:
        """The projects a vote names, in its order, and as a set; every one is in the
        election. Entries '-' (an empty choice, where no project is called '-') are
        dropped: their positions come third."""
        projects = self.election.projects
        chosen = vote.split(",")
        if " " in vote or "\t" in vote:
            chosen = [p.strip() for p in chosen]
        if "" in chosen:
            chosen = [p for p in chosen if p]
        named = set(chosen)
        blank = None
        if not named <= projects.keys():
            if "-" in named and "-" not in projects:
                blank = [i for i, p in enumerate(chosen) if p == "-"]
                self.note("dash", "vote entries '-' (an empty choice) dropped: {n}", len(blank))
                chosen = [p for p in chosen if p != "-"]
                named.discard("-")
            if not named <= projects.keys():
                raise self.fail(f"vote for unknown project {next(p for p in chosen if p not in projects)}")
        return chosen, named, blank

    def vote_points(self, text: str, chosen: int, blank: list[int] | None) -> tuple[list[int], list[Decimal] | None]:
        """A point vote's points, one per project chosen (those of the '-' entries dropped)."""
        texts = [x.strip() for x in text.split(",")]
        texts = [x for x in texts if x]
        if blank and len(texts) == chosen + len(blank):
            texts = [x for i, x in enumerate(texts) if i not in blank]
        if len(texts) != chosen:
            raise self.fail(f"{chosen} projects but {len(texts)} points")
        return self.read_points(texts)

    def read_points(self, texts: list[str]) -> tuple[list[int], list[Decimal] | None]:
        """Whole points as ints; where one is fractional, the vote's points also exactly."""
        try:
            whole = [int(x) for x in texts]
            if all(abs(x) <= MAX_AMOUNT for x in whole):
                return whole, None
        except ValueError:
            pass
        values = []
        for text in texts:
            value = parse_number(text) if "," not in text else None
            if value is None:
                raise self.fail(f"points {text!r} is not a number")
            if abs(value) > MAX_AMOUNT:
                raise self.fail(f"points {text!r} are more than {MAX_AMOUNT:,}")
            if places(value) > MAX_PLACES:
                raise self.fail(f"points {text!r} have more than {MAX_PLACES} decimal places")
            values.append(value)
        if all(v == v.to_integral_value() for v in values):
            return [int(v) for v in values], None
        return [0] * len(values), values

    def drop_repeats(self, chosen: list[str], points: list[int] | None,
                     exact: list[Decimal] | None) -> tuple[list[str], list[int] | None, list[Decimal] | None]:
        """A project named again within one vote: the first entry kept, with its points."""
        kept: dict[str, int] = {}
        for i, p in enumerate(chosen):
            kept.setdefault(p, i)
        self.note("repeated-in-vote", "projects named again within one vote; the first entry kept, "
                  "the repeats dropped: {n}", len(chosen) - len(kept))
        if points is not None:
            points = [points[i] for i in kept.values()]
        if exact is not None:
            exact = [exact[i] for i in kept.values()]
        return list(kept), points, exact

    def voter_name(self, voter: str) -> str:
        """The voter's id; a ballot under an id used before is a voter of its own: id#2,
        id#3, ..."""
        if voter in self.voter_ids:
            self.note("voter-repeated", "ballots under a voter_id used before, kept as separate voters: {n}")
            k = self.voter_ids[voter]
            while f"{voter}#{k}" in self.voter_ids:
                k += 1
            self.voter_ids[voter] = k + 1
            voter = f"{voter}#{k}"
        self.voter_ids[voter] = 2
        return voter

    # The end of the election

    def finish(self, meta_line: int) -> Election:
        if self.selected_unreadable:
            for project in self.election.projects.values():
                project.selected = None
        self.scale_costs()
        if self.fractional:
            self.scale_points()
        self.check_utility_range()
        self.check_counts(meta_line)
        return self.election

    def scale_costs(self) -> None:
        """Each project's cost in the smallest unit of money any cost uses."""
        election = self.election
        election.cost_scale = scale_of(self.cost_values.values())
        for pid, project in election.projects.items():
            project.cost_utility = units(self.cost_values[pid], election.cost_scale)

    def scale_points(self) -> None:
        """Fractional points: every vote's points in the smallest unit any vote uses, so
        that the utilities stay exact integers in the same proportions."""
        election = self.election
        scale = election.points_scale = scale_of(v for vs in self.fractional.values() for v in vs)
        for i, vote in enumerate(election.votes):
            if i in self.fractional:
                vote.points = [units(v, scale) for v in self.fractional[i]]
            elif vote.points is not None:
                vote.points = [p * scale for p in vote.points]

    def check_utility_range(self) -> None:
        """Each project's total utility, under cost or points utilities, must be a
        signed 64-bit integer, as the rules take it."""
        election = self.election
        n = len(election.votes)
        largest_cost = max((p.cost_utility for p in election.projects.values()), default=0)
        largest_points = max((abs(x) for v in election.votes if v.points for x in v.points), default=0)
        if max(largest_cost, largest_points * len(election.projects)) * n <= INT64_MAX:
            return  # no total can reach the limit
        count = dict.fromkeys(election.projects, 0)
        points = dict.fromkeys(election.projects, 0)
        for vote in election.votes:
            for i, p in enumerate(vote.projects):
                count[p] += 1
                if vote.points is not None:
                    points[p] += abs(vote.points[i])
        for pid, project in election.projects.items():
            if max(project.cost_utility * count[pid], points[pid]) > INT64_MAX:
                raise self.fail(f"project {pid}: its supporters' total utility exceeds the 64-bit range "
                                f"(cost {project.cost:,} with {count[pid]:,} supporters)", self.project_line[pid])

    def check_counts(self, meta_line: int) -> None:
        """num_projects and num_votes in META against what the file holds."""
        election = self.election
        for key, actual in (("num_projects", len(election.projects)), ("num_votes", len(election.votes))):
            if key in election.meta:
                given = parse_number(election.meta[key])
                if given != actual:
                    self.note(f"{key}", f"{key} is {election.meta[key]} but the file holds {actual}",
                              line=self.meta_line.get(key, meta_line))


def _read(path: Path, shown: str) -> list[tuple[Election, int]]:
    """Each election of the file with the line of its META."""
    reader = _Reader(shown)
    first_quote: int | None = None
    failed: PabulibError | None = None
    try:
        with _Lines(path) as lines:
            try:
                read = reader.read(lines)
            except PabulibError as exc:
                if lines.first_quote is None:
                    raise
                # A quotation mark that opens a field and never closes it swallows the lines
                # after it. Where the file reads whole with quotation marks taken as plain
                # text, that is what they were.
                first_quote, failed = lines.first_quote, exc
        if failed is not None:
            reader = _Reader(shown, quotes=False)
            with _Lines(path) as lines:
                try:
                    read = reader.read(lines)
                except PabulibError:
                    raise failed from None
    except _Unreadable as exc:
        raise PabulibError(shown, exc.line, exc.reason) from None
    starts = [line for _, _, line in read]

    def notes_at(line: int) -> dict[str, ReadWarning]:
        """The warnings of the election that holds `line`."""
        return read[max(bisect.bisect_right(starts, line) - 1, 0)][1]

    if failed is not None and first_quote is not None:
        _note(notes_at(first_quote), shown, "quotes", "quotation marks read as plain text "
              f"(read as quotes: line {failed.line}: {failed.reason})", 1, first_quote)
    for line, count in lines.replaced:
        _note(notes_at(line), shown, "encoding", "not valid UTF-8: {n} undecodable byte sequences replaced",
              count, line)
    for election, notes, _ in read:
        election.warnings = _warnings(notes)
    return [(election, line) for election, _, line in read]


def read_elections(path: str | Path, *, name: str | None = None) -> list[Election]:
    """Read every election of a `.pb` or `.pb.gz` file: its META, PROJECTS and VOTES
    sections, and those of each further election that follows in the same file. Errors
    and warnings name the file as `name` (default: `path`)."""
    shown = str(Path(path) if name is None else Path(name))
    return [election for election, _ in _read(Path(path), shown)]


def read_pb(path: str | Path, *, name: str | None = None) -> Election:
    """Read the one election of a `.pb` or `.pb.gz` file (see `read_elections`). A file
    that holds several is refused, at the line where the second begins. Errors and
    warnings name the file as `name` (default: `path`)."""
    shown = str(Path(path) if name is None else Path(name))
    read = _read(Path(path), shown)
    if len(read) > 1:
        raise PabulibError(shown, read[1][1], f"the file holds {len(read)} elections, one after another: read "
                           "them with read_elections (on the command line: quorix FILE, --election N for one)")
    return read[0][0]
