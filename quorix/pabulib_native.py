"""The Pabulib reader of the compiled module (quorix._record.read_pabulib), behind the
same functions and the same `Election` objects as quorix.pabulib.

The compiled reader hands over each election's small parts (meta, projects, warnings) as
Python values and its votes as flat arrays: `elections_data` gives them as they are, for
code that works on the arrays; `read_elections` and `read_pb` build `Vote` objects from
them.
"""

from __future__ import annotations

import csv
import sys
from pathlib import Path
from typing import Any

from . import pabulib
from .pabulib import Election, PabulibError, Project, ReadWarning, Vote


def _native() -> Any:
    from . import _record  # type: ignore[attr-defined]

    return _record.read_pabulib


def elections_data(path: str | Path, shown: str, *, votes: bool = False) -> list[dict[str, Any]]:
    """Each election of the file as the compiled reader gives it: `meta` and `projects`
    (id, cost, name, selected, fields, cost_utility) as lists in file order, `warnings`
    as (line, kind, message, count), the voter ids as one UTF-8 `voter_ids` (bytes) cut
    at `voter_offsets` (uint64, one more than voters), and the votes as arrays:
    `vote_offsets` (uint64, one more than voters), `entries` (uint32 project indices)
    and `points` (int64 beside the entries; None unless point votes). With `votes`, also
    the `Vote` objects (`votes`)."""
    try:
        file = open(Path(path), "rb", buffering=0)
    except OSError as exc:
        raise PabulibError(shown, None, f"cannot be read: {exc}") from None
    with file:
        return _native()(file.fileno(), shown, PabulibError, pabulib.MAX_LINE, pabulib._CHUNK,
                         csv.field_size_limit(), sys.get_int_max_str_digits(), Vote if votes else None)


def election_of(data: dict[str, Any], path: str) -> Election:
    """An `Election` with `Vote` objects from one election's data."""
    projects = {}
    for pid, cost, name, selected, fields, cost_utility in data["projects"]:
        projects[pid] = Project(pid, cost, name, selected, dict(fields), cost_utility)
    votes = data.get("votes")
    if votes is None:
        ids = list(projects)
        offsets = memoryview(data["vote_offsets"]).tolist()
        named = [ids[i] for i in memoryview(data["entries"]).tolist()]
        points = None if data["points"] is None else memoryview(data["points"]).tolist()
        blob, cuts = data["voter_ids"], memoryview(data["voter_offsets"]).tolist()
        voters = [blob[cuts[k]:cuts[k + 1]].decode() for k in range(len(cuts) - 1)]
        votes = [Vote(voter, named[offsets[k]:offsets[k + 1]],
                      None if points is None else points[offsets[k]:offsets[k + 1]])
                 for k, voter in enumerate(voters)]
    return Election(path=path, meta=dict(data["meta"]), projects=projects, votes=votes, budget=data["budget"],
                    vote_type=data["vote_type"], cost_scale=data["cost_scale"], points_scale=data["points_scale"],
                    warnings=[ReadWarning(path, line, kind, message, count)
                              for line, kind, message, count in data["warnings"]])


def read_elections(path: str | Path, *, name: str | None = None) -> list[Election]:
    """As quorix.pabulib.read_elections."""
    shown = str(Path(path) if name is None else Path(name))
    return [election_of(data, shown) for data in elections_data(path, shown, votes=True)]


def read_pb(path: str | Path, *, name: str | None = None) -> Election:
    """As quorix.pabulib.read_pb."""
    shown = str(Path(path) if name is None else Path(name))
    read = elections_data(path, shown, votes=True)
    if len(read) > 1:
        raise PabulibError(shown, read[1]["meta_line"], f"the file holds {len(read)} elections, one after another: "
                           "read them with read_elections (on the command line: quorix FILE, --election N for one)")
    return election_of(read[0], shown)
