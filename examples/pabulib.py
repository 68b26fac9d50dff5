"""Read a participatory-budgeting election in the Pabulib `.pb` format and compute
its Method of Equal Shares outcome with quorixbindings.

    python3 examples/pabulib.py data/Poland_Warszawa_2026.pb.gz [--utility cost|approval|points]
                                [--completion none|add1]
"""

from __future__ import annotations

import argparse
import csv
import gzip
import io
import sys
from dataclasses import dataclass, field
from pathlib import Path


class PabulibError(ValueError):
    """A malformed `.pb` file; the message names the line."""


@dataclass
class Project:
    project_id: str
    cost: int
    name: str
    fields: dict[str, str]


@dataclass
class Vote:
    voter_id: str
    projects: list[str]
    points: list[int] | None


@dataclass
class Election:
    meta: dict[str, str] = field(default_factory=dict)
    projects: dict[str, Project] = field(default_factory=dict)
    votes: list[Vote] = field(default_factory=list)

    @property
    def budget(self) -> float:
        return float(self.meta["budget"].replace(",", "."))


def _open_text(path: Path) -> io.TextIOBase:
    if path.suffix == ".gz":
        return io.TextIOWrapper(gzip.open(path, "rb"), encoding="utf-8-sig")
    return open(path, encoding="utf-8-sig")


def read_pb(path: str | Path) -> Election:
    """Parse META, PROJECTS and VOTES sections (approval, cumulative and scoring votes)."""
    path = Path(path)
    election = Election()
    section = None
    header: list[str] | None = None
    with _open_text(path) as text:
        for lineno, row in enumerate(csv.reader(text, delimiter=";"), start=1):
            if not row or all(not cell.strip() for cell in row):
                continue
            if len(row) == 1 and row[0].strip().upper() in ("META", "PROJECTS", "VOTES"):
                section, header = row[0].strip().upper(), None
                continue
            if section is None:
                raise PabulibError(f"{path}:{lineno}: data before the first section header")
            if header is None:
                header = [cell.strip() for cell in row]
                continue
            if len(row) != len(header):
                raise PabulibError(f"{path}:{lineno}: expected {len(header)} fields, found {len(row)}")
            record = dict(zip(header, row))
            try:
                if section == "META":
                    election.meta[row[0].strip()] = row[1].strip()
                elif section == "PROJECTS":
                    pid = record["project_id"].strip()
                    election.projects[pid] = Project(
                        pid, int(float(record["cost"].replace(",", "."))), record.get("name", pid), record
                    )
                else:
                    chosen = [p.strip() for p in record["vote"].split(",") if p.strip()]
                    points = None
                    if record.get("points", "").strip():
                        points = [int(x) for x in record["points"].split(",")]
                        if len(points) != len(chosen):
                            raise PabulibError(f"{path}:{lineno}: {len(chosen)} projects but {len(points)} points")
                    unknown = [p for p in chosen if p not in election.projects]
                    if unknown:
                        raise PabulibError(f"{path}:{lineno}: vote for unknown project {unknown[0]}")
                    election.votes.append(Vote(record["voter_id"].strip(), chosen, points))
            except (KeyError, ValueError) as exc:
                if isinstance(exc, PabulibError):
                    raise
                raise PabulibError(f"{path}:{lineno}: {exc!r}") from exc
    for key in ("budget",):
        if key not in election.meta:
            raise PabulibError(f"{path}: META has no {key}")
    return election


def equal_shares_args(election: Election, utility: str = "cost"):
    """The six arguments of equal_shares_utils / equal_shares_add1.

    utility: "cost" (an approver's utility for a project is its cost), "approval"
    (utility 1) or "points" (the points the voter gave; 1 where the file has none).
    """
    voters = [v.voter_id for v in election.votes]
    projects = list(election.projects)
    cost = {p: pr.cost for p, pr in election.projects.items()}
    supporters: dict[str, list[tuple[str, int]]] = {p: [] for p in projects}
    for vote in election.votes:
        for i, p in enumerate(vote.projects):
            if utility == "cost":
                u = cost[p]
            elif utility == "approval":
                u = 1
            elif utility == "points":
                u = vote.points[i] if vote.points is not None else 1
            else:
                raise ValueError(f"unknown utility {utility!r}")
            supporters[p].append((vote.voter_id, u))
    total = {p: sum(u for _, u in supporters[p]) for p in projects}
    return voters, projects, cost, supporters, total, election.budget


def main(argv: list[str] | None = None) -> int:
    import quorixbindings

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--utility", choices=["cost", "approval", "points"], default="cost")
    parser.add_argument("--completion", choices=["none", "add1"], default="none")
    args = parser.parse_args(argv)
    try:
        election = read_pb(args.file)
    except PabulibError as exc:
        print(exc, file=sys.stderr)
        return 1
    es_args = equal_shares_args(election, args.utility)
    rule = quorixbindings.equal_shares_add1 if args.completion == "add1" else quorixbindings.equal_shares_utils
    outcome = rule(*es_args)
    votes = {p: len(s) for p, s in es_args[3].items()}
    print(f"{election.meta.get('description', args.file)}: {len(es_args[0])} voters, {len(es_args[1])} projects")
    print(f"{rule.__name__}, {args.utility} utilities")
    for p in outcome:
        pr = election.projects[p]
        print(f"  {p:>6} {pr.cost:>12,} {votes[p]:>7} votes  {pr.name[:60]}")
    spent = sum(election.projects[p].cost for p in outcome)
    print(f"spent {spent:,} of {election.budget:,.0f} on {len(outcome)} projects")
    return 0


if __name__ == "__main__":
    sys.exit(main())
