"""Reading participatory budgets in the Pabulib `.pb` format (META, PROJECTS and VOTES
sections, `;`-separated, UTF-8, optionally gzip-compressed, told by content; several
elections may follow one another in one file), by the compiled reader of quorix._record
(pabulib/ in the sources).

The file is read a block of lines at a time, never whole: memory follows the elections
built, and a line longer than MAX_LINE bytes is refused as soon as it passes the limit.

What makes an election ambiguous raises `PabulibError` with the file and line. What only
makes the file's own metadata inconsistent, or what the reader had to drop or merge to
read it, becomes a `ReadWarning` in `Election.warnings`, one per kind and file, with the
number of entries it concerns; the reader never prints.

The compiled reader hands over each election's small parts (meta, projects, warnings) as
Python values and its votes in columns (quorix._record.Ballots): `elections_data` gives
them as they are; `read_elections` and `read_pb` give `Election` objects holding the
ballots, whose `Vote` lists are made only when asked for.
"""

from __future__ import annotations

import csv
import sys
from pathlib import Path
from typing import Any

from .._record import read_pabulib  # the compiled module, in the package's own folder
from .model import Election, PabulibError, Project, ReadWarning, Vote

MAX_LINE = 1 << 20  # bytes in one line; real files stay below a kilobyte
_CHUNK = 1 << 16  # bytes read at a time


def elections_data(path: str | Path, shown: str, *, votes: bool = False) -> list[dict[str, Any]]:
    """Each election of the file as the compiled reader gives it: `meta` and `projects`
    (id, cost, name, selected, fields, cost_utility) as lists in file order, `warnings`
    as (line, kind, message, count), and the votes as `ballots` (quorix._record.Ballots:
    the voter ids as one UTF-8 `voter_ids` (bytes) cut at `voter_offsets` (uint64, one
    more than voters), `vote_offsets` (uint64, one more than voters), `entries` (uint32
    project indices) and `points` (int64 beside the entries; None unless point votes)).
    With `votes`, also the `Vote` objects (`votes`)."""
    try:
        file = open(Path(path), "rb", buffering=0)
    except OSError as exc:
        raise PabulibError(shown, None, f"cannot be read: {exc}") from None
    with file:
        return read_pabulib(file.fileno(), shown, PabulibError, MAX_LINE, _CHUNK, csv.field_size_limit(),
                                    sys.get_int_max_str_digits(), Vote if votes else None)


def election_of(data: dict[str, Any], path: str) -> Election:
    """An `Election` from one election's data, holding its ballots."""
    projects = {}
    for pid, cost, name, selected, fields, cost_utility in data["projects"]:
        projects[pid] = Project(pid, cost, name, selected, dict(fields), cost_utility)
    return Election(path=path, meta=dict(data["meta"]), projects=projects, ballots=data["ballots"],
                    budget=data["budget"], vote_type=data["vote_type"], cost_scale=data["cost_scale"],
                    points_scale=data["points_scale"],
                    warnings=[ReadWarning(path, line, kind, message, count)
                              for line, kind, message, count in data["warnings"]])


def read_elections(path: str | Path, *, name: str | None = None) -> list[Election]:
    """Read every election of a `.pb` or `.pb.gz` file: its META, PROJECTS and VOTES
    sections, and those of each further election that follows in the same file. Errors
    and warnings name the file as `name` (default: `path`)."""
    shown = str(Path(path) if name is None else Path(name))
    return [election_of(data, shown) for data in elections_data(path, shown)]


def read_pb(path: str | Path, *, name: str | None = None) -> Election:
    """Read the one election of a `.pb` or `.pb.gz` file (see `read_elections`). A file
    that holds several is refused, at the line where the second begins. Errors and
    warnings name the file as `name` (default: `path`)."""
    shown = str(Path(path) if name is None else Path(name))
    read = elections_data(path, shown)
    if len(read) > 1:
        raise PabulibError(shown, read[1]["meta_line"], f"the file holds {len(read)} elections, one after another: "
                           "read them with read_elections (on the command line: quorix FILE, --election N for one)")
    return election_of(read[0], shown)
