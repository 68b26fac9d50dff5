"""Reading participatory budgets in the Pabulib `.pb` format (META, PROJECTS and VOTES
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

from .model import POINT_VOTES, VOTE_TYPES, Election, PabulibError, Project, ReadWarning, Vote
from .numbers import INT64_MAX, MAX_AMOUNT, MAX_PLACES, as_int_or_float, parse_number, places, scale_of, units

SECTIONS = ("META", "PROJECTS", "VOTES")
_REQUIRED = {"META": ("key", "value"), "PROJECTS": ("project_id", "cost"), "VOTES": ("vote",)}

MAX_LINE = 1 << 20  # bytes in one line; real files stay below a kilobyte
_CHUNK = 1 << 16  # bytes read at a time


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
        size = min(_CHUNK, MAX_LINE + 1)  # so that a line within one chunk is never too long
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
            if len(pending) - pending.startswith(b"\r") + first > MAX_LINE:
                raise _Unreadable(self.count + 1, f"line longer than {MAX_LINE:,} bytes")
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


class _Reader:
    """Reads rows into one election after another: `read` returns each with its warnings
    (by kind) and the line of its META."""

    def __init__(self, name: str, quotes: bool = True) -> None:
        self.quoting: Literal[0, 3] = csv.QUOTE_MINIMAL if quotes else csv.QUOTE_NONE
        self.name = name
        self.line = 0
        self.read_so_far: list[tuple[Election, dict[str, ReadWarning], int]] = []
        self.new_election()

    def new_election(self) -> None:
        self.election = Election(path=self.name)
        self.notes: dict[str, ReadWarning] = {}
        self.meta_line: dict[str, int] = {}
        self.cost_values: dict[str, Decimal] = {}
        self.fractional: dict[int, list[Decimal]] = {}  # by position in Election.votes
        self.voter_ids: dict[str, int] = {}
        self.project_line: dict[str, int] = {}
        self.selected_unreadable = False

    def fail(self, reason: str, line: int | None = None) -> PabulibError:
        return PabulibError(self.name, self.line if line is None else line, reason)

    def note(self, kind: str, message: str, count: int = 1, line: int | None = None) -> None:
        """Counts one more occurrence of a kind of warning; the message of the first is kept,
        with {n} standing for the final count."""
        _note(self.notes, self.name, kind, message, count, self.line if line is None else line)

    def read(self, lines: Iterable[str]) -> list[tuple[Election, dict[str, ReadWarning], int]]:
        reader = csv.reader(lines, delimiter=";", quotechar='"', quoting=self.quoting)
        section = ""
        header: list[str] = []
        seen: dict[str, int] = {}
        voter_at = vote_at = points_at = width = -1
        start = 1  # the line on which the next row starts
        try:
            for row in reader:
                self.line, start = start, reader.line_num + 1
                # A vote row with every field of the header and both a voter and a vote (so
                # neither blank nor a section name) needs none of the general steps below.
                if len(row) == width:
                    voter, vote = row[voter_at].strip(), row[vote_at].strip()
                    if voter and vote:
                        self.read_vote(voter, vote, row[points_at].strip() if points_at >= 0 else "")
                        continue
                cells = [cell.strip() for cell in row]
                while cells and not cells[-1]:
                    cells.pop()
                if not cells:
                    continue
                marker = cells[0].upper() if len(cells) == 1 else ""
                if marker in SECTIONS:
                    if marker == "META" and len(seen) == len(SECTIONS):
                        # The next election of the file.
                        self.end_election(seen, section, header, self.line)
                        seen = {}
                    self.start_section(marker, seen)
                    section, header, width = marker, [], -1
                    continue
                if not section:
                    raise self.fail("data before the first section (META, PROJECTS or VOTES)")
                if not header and section == "META" and [c.lower() for c in cells[:2]] != ["key", "value"]:
                    # META holds key;value pairs whatever its first row says.
                    self.note("meta-header", "META has no key;value header: its rows read as key;value pairs")
                    header = ["key", "value"]
                if not header:
                    header = self.read_header(section, cells)
                    if section == "VOTES":
                        vote_at = header.index("vote")
                        voter_at = header.index("voter_id") if "voter_id" in header else -1
                        points_at = header.index("points") if "points" in header else -1
                        # Without voter ids, every row takes the general steps.
                        width = len(header) if voter_at >= 0 else -1
                    continue
                if len(cells) > len(header):
                    if section != "META" or len(header) != 2:
                        raise self.fail(f"{section}: {len(cells)} fields but the header names {len(header)}")
                    # A value with an unquoted ';' in it: the rest of the row is the value.
                    self.note("meta-semicolon", "META values with an unquoted ';' read to the end of the row: {n}")
                    cells = [cells[0], ";".join(cells[1:])]
                if len(cells) < len(header):
                    cells += [""] * (len(header) - len(cells))
                if section == "VOTES":
                    voter = cells[voter_at] if voter_at >= 0 else str(self.line)
                    self.read_vote(voter, cells[vote_at], cells[points_at] if points_at >= 0 else "")
                elif section == "PROJECTS":
                    self.read_project(dict(zip(header, cells)))
                else:
                    self.read_meta(dict(zip(header, cells)))
        except csv.Error as exc:
            self.line = start
            raise self.fail(f"cannot be read: {exc}") from None
        self.end_election(seen, section, header, max(self.line, 1))
        return self.read_so_far

    def end_election(self, seen: dict[str, int], section: str, header: list[str], end: int) -> None:
        for name in SECTIONS:
            if name not in seen:
                raise self.fail(f"no {name} section", end)
            if not header and section == name:
                raise self.fail(f"the {name} section has no header", end)
        self.read_so_far.append((self.finish(seen), self.notes, seen["META"]))
        self.new_election()

    def start_section(self, marker: str, seen: dict[str, int]) -> None:
        if marker in seen:
            raise self.fail(f"a second {marker} section")
        expected = SECTIONS[len(seen)]
        if marker != expected:
            raise self.fail(f"{marker} section where {expected} belongs (the order is META, PROJECTS, VOTES)")
        if marker == "PROJECTS":
            self.check_meta(seen["META"])
        seen[marker] = self.line

    def read_header(self, section: str, cells: list[str]) -> list[str]:
        header = [cell.lower() for cell in cells]
        for column in header:
            if column and header.count(column) > 1:
                raise self.fail(f"{section} header names the column {column!r} twice")
        missing = [c for c in _REQUIRED[section] if c not in header]
        if missing:
            raise self.fail(f"{section} header has no column {missing[0]!r}")
        if section == "VOTES":
            if "voter_id" not in header:
                self.note("no-voter-id", "VOTES has no voter_id column: each voter is numbered by its line")
            self.choose_vote_type("points" in header)
        return header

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
        self.meta_line[key] = self.line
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
        self.project_line[pid] = self.line
        selected: bool | None = None
        if "selected" in record:
            value = parse_number(record["selected"] or "0")
            if value is None:
                self.selected_unreadable = True
                self.note("selected", "selected values that are not numbers: {n}; the city's selection not read")
            else:
                selected = value != 0
        election.projects[pid] = Project(pid, as_int_or_float(cost), record.get("name") or pid, selected, record)

    def read_vote(self, voter: str, vote: str, points_text: str) -> None:
        election = self.election
        chosen = vote.split(",")
        if " " in vote or "\t" in vote:
            chosen = [p.strip() for p in chosen]
        if "" in chosen:
            chosen = [p for p in chosen if p]
        named = set(chosen)
        blank = None  # where the vote has a '-', an empty choice
        if not named <= election.projects.keys():
            if "-" in named and "-" not in election.projects:
                blank = [i for i, p in enumerate(chosen) if p == "-"]
                self.note("dash", "vote entries '-' (an empty choice) dropped: {n}", len(blank))
                chosen = [p for p in chosen if p != "-"]
                named.discard("-")
            if not named <= election.projects.keys():
                raise self.fail(f"vote for unknown project {next(p for p in chosen if p not in election.projects)}")
        points: list[int] | None = None
        exact: list[Decimal] | None = None  # the points of a vote that has a fractional one
        if election.vote_type in POINT_VOTES:
            texts = [x.strip() for x in points_text.split(",")]
            texts = [x for x in texts if x]
            if blank and len(texts) == len(chosen) + len(blank):
                texts = [x for i, x in enumerate(texts) if i not in blank]
            if len(texts) != len(chosen):
                raise self.fail(f"{len(chosen)} projects but {len(texts)} points")
            points, exact = self.read_points(texts)
        if len(named) != len(chosen):
            kept: dict[str, int] = {}
            for i, p in enumerate(chosen):
                kept.setdefault(p, i)
            self.note("repeated-in-vote", "projects named again within one vote; the first entry kept, "
                      "the repeats dropped: {n}", len(chosen) - len(kept))
            chosen = list(kept)
            if points is not None:
                points = [points[i] for i in kept.values()]
            if exact is not None:
                exact = [exact[i] for i in kept.values()]
        if exact is not None:
            self.fractional[len(election.votes)] = exact
        if voter in self.voter_ids:
            self.note("voter-repeated", "ballots under a voter_id used before, kept as separate voters: {n}")
            k = self.voter_ids[voter]
            while f"{voter}#{k}" in self.voter_ids:
                k += 1
            self.voter_ids[voter] = k + 1
            voter = f"{voter}#{k}"
        self.voter_ids[voter] = 2
        election.votes.append(Vote(voter, chosen, points))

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

    def finish(self, seen: dict[str, int]) -> Election:
        election = self.election
        if self.selected_unreadable:
            for project in election.projects.values():
                project.selected = None
        election.cost_scale = scale_of(self.cost_values.values())
        for pid, project in election.projects.items():
            project.cost_utility = units(self.cost_values[pid], election.cost_scale)
        if self.fractional:
            # Fractional points: every vote's points in the smallest unit any vote uses,
            # so that the utilities stay exact integers in the same proportions.
            scale = election.points_scale = scale_of(v for vs in self.fractional.values() for v in vs)
            for i, vote in enumerate(election.votes):
                if i in self.fractional:
                    vote.points = [units(v, scale) for v in self.fractional[i]]
                elif vote.points is not None:
                    vote.points = [p * scale for p in vote.points]
        self.check_utility_range()
        meta_line = seen["META"]
        for key, actual in (("num_projects", len(election.projects)), ("num_votes", len(election.votes))):
            if key in election.meta:
                given = parse_number(election.meta[key])
                if given != actual:
                    self.note(f"{key}", f"{key} is {election.meta[key]} but the file holds {actual}",
                              line=self.meta_line.get(key, meta_line))
        return election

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
