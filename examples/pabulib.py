"""Compute the Method of Equal Shares outcome of a participatory budget published in
the Pabulib `.pb` format, and compare it with the projects the city selected.

    python3 examples/pabulib.py data/Poland_Warszawa_2026.pb.gz [--completion none|add1]
                                [--utility cost|approval|points] [--plot FILE.png]
"""

from __future__ import annotations

import argparse
import csv
import gzip
import io
import sys
from collections.abc import Iterator, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import TextIO

VOTE_TYPES = ("approval", "cumulative", "scoring", "ordinal")
UTILITIES = ("cost", "approval", "points")

# The six arguments of equal_shares_utils and equal_shares_add1.
EqualSharesArgs = tuple[
    list[str], list[str], dict[str, int], dict[str, list[tuple[str, int]]], dict[str, int], float
]


class PabulibError(ValueError):
    """A malformed `.pb` file; the message names the file and the line."""


@dataclass
class Project:
    project_id: str
    cost: int
    name: str
    selected: bool | None  # None when the file has no `selected` column
    fields: dict[str, str]


@dataclass
class Vote:
    voter_id: str
    projects: list[str]
    points: list[int] | None  # one per project, for cumulative and scoring votes


@dataclass
class Election:
    meta: dict[str, str] = field(default_factory=dict)
    projects: dict[str, Project] = field(default_factory=dict)
    votes: list[Vote] = field(default_factory=list)

    @property
    def budget(self) -> float:
        return float(self.meta["budget"].replace(",", "."))

    @property
    def vote_type(self) -> str:
        return self.meta["vote_type"]

    @property
    def has_selection(self) -> bool:
        return any(p.selected is not None for p in self.projects.values())

    def title(self) -> str:
        return " ".join(x for x in (self.meta.get("description"), self.meta.get("instance")) if x)


def _open_text(path: Path) -> TextIO:
    if path.suffix == ".gz":
        return io.TextIOWrapper(gzip.open(path, "rb"), encoding="utf-8-sig", newline="")
    return open(path, encoding="utf-8-sig", newline="")


def _whole_number(text: str, what: str) -> int:
    try:
        value = float(text.strip().replace(",", "."))
    except ValueError:
        raise ValueError(f"{what} {text.strip()!r} is not a number") from None
    if not value.is_integer():
        raise ValueError(f"{what} {text.strip()!r} is not a whole number")
    return int(value)


def _rows(text: TextIO) -> Iterator[tuple[int, list[str]]]:
    """Non-empty rows with the number of the line on which each starts."""
    reader = csv.reader(text, delimiter=";")
    start = 1
    for row in reader:
        if row and any(cell.strip() for cell in row):
            yield start, row
        start = reader.line_num + 1


_REQUIRED = {"META": ("key", "value"), "PROJECTS": ("project_id", "cost"), "VOTES": ("voter_id", "vote")}


def read_pb(path: str | Path) -> Election:
    """Read the META, PROJECTS and VOTES sections of a `.pb` or `.pb.gz` file."""
    path = Path(path)
    election = Election()
    meta_line: dict[str, int] = {}
    seen: list[str] = []
    header: list[str] = []
    lineno = 0

    def fail(message: str, line: int | None = None) -> PabulibError:
        return PabulibError(f"{path}:{lineno if line is None else line}: {message}")

    try:
        with _open_text(path) as text:
            for lineno, row in _rows(text):
                if len(row) == 1 and row[0].strip() in _REQUIRED:
                    section = row[0].strip()
                    if section in seen:
                        raise fail(f"a second {section} section")
                    if section == "VOTES" and "PROJECTS" not in seen:
                        raise fail("VOTES before PROJECTS")
                    seen.append(section)
                    header = []
                    continue
                if not seen:
                    raise fail("data before the first section (META, PROJECTS or VOTES)")
                section = seen[-1]
                if not header:
                    header = [cell.strip() for cell in row]
                    missing = [c for c in _REQUIRED[section] if c not in header]
                    if missing:
                        raise fail(f"{section} header has no column {missing[0]!r}")
                    if section == "VOTES" and election.vote_type in ("cumulative", "scoring"):
                        if "points" not in header:
                            raise fail(f"VOTES header has no column 'points' ({election.vote_type} votes)")
                    continue
                if len(row) != len(header):
                    raise fail(f"{section}: expected {len(header)} fields, found {len(row)}")
                record = {h: cell.strip() for h, cell in zip(header, row)}
                try:
                    if section == "META":
                        _read_meta(election, record, meta_line, lineno)
                    elif section == "PROJECTS":
                        _read_project(election, record)
                    else:
                        _read_vote(election, record)
                except ValueError as exc:
                    raise fail(str(exc)) from None
    except (OSError, EOFError, UnicodeDecodeError, csv.Error) as exc:
        raise PabulibError(f"{path}:{lineno + 1}: cannot be read: {exc}") from exc

    for section in ("META", "PROJECTS", "VOTES"):
        if section not in seen:
            raise PabulibError(f"{path}: no {section} section")
    for key, actual in (("num_projects", len(election.projects)), ("num_votes", len(election.votes))):
        if key in election.meta and _whole_number(election.meta[key], key) != actual:
            raise fail(f"{key} is {election.meta[key]} but the file holds {actual}", meta_line[key])
    return election


def _read_meta(election: Election, record: dict[str, str], meta_line: dict[str, int], lineno: int) -> None:
    key, value = record["key"], record["value"]
    if key in election.meta:
        raise ValueError(f"META key {key!r} given twice")
    election.meta[key] = value
    meta_line[key] = lineno
    if key == "budget":
        try:
            float(value.replace(",", "."))
        except ValueError:
            raise ValueError(f"budget {value!r} is not a number") from None
    elif key == "vote_type" and value not in VOTE_TYPES:
        raise ValueError(f"vote_type {value!r} is not one of {', '.join(VOTE_TYPES)}")
    elif key in ("num_projects", "num_votes"):
        _whole_number(value, key)


def _read_project(election: Election, record: dict[str, str]) -> None:
    for key in ("budget", "vote_type"):
        if key not in election.meta:
            raise ValueError(f"META has no {key}")
    pid = record["project_id"]
    if not pid:
        raise ValueError("empty project_id")
    if pid in election.projects:
        raise ValueError(f"project {pid} listed twice")
    selected = None
    if "selected" in record:
        selected = _whole_number(record["selected"] or "0", "selected") != 0
    cost = _whole_number(record["cost"], "cost")
    election.projects[pid] = Project(pid, cost, record.get("name") or pid, selected, record)


def _read_vote(election: Election, record: dict[str, str]) -> None:
    chosen = [p.strip() for p in record["vote"].split(",") if p.strip()]
    for p in chosen:
        if p not in election.projects:
            raise ValueError(f"vote for unknown project {p}")
    if len(set(chosen)) != len(chosen):
        raise ValueError("a project named twice in one vote")
    points = None
    if election.vote_type in ("cumulative", "scoring"):
        points = [_whole_number(x, "points") for x in record["points"].split(",") if x.strip()]
        if len(points) != len(chosen):
            raise ValueError(f"{len(chosen)} projects but {len(points)} points")
    election.votes.append(Vote(record["voter_id"], chosen, points))


def equal_shares_args(election: Election, utility: str = "cost") -> EqualSharesArgs:
    """The six arguments of equal_shares_utils and equal_shares_add1.

    utility: "cost" (an approver's utility for a project is its cost), "approval"
    (utility 1) or "points" (the points the voter gave; 1 for approval and ordinal votes).
    """
    if utility not in UTILITIES:
        raise ValueError(f"unknown utility {utility!r}")
    voters = [v.voter_id for v in election.votes]
    projects = list(election.projects)
    cost = {p: pr.cost for p, pr in election.projects.items()}
    supporters: dict[str, list[tuple[str, int]]] = {p: [] for p in projects}
    for vote in election.votes:
        for i, p in enumerate(vote.projects):
            if utility == "cost":
                u = cost[p]
            elif utility == "points" and vote.points is not None:
                u = vote.points[i]
            else:
                u = 1
            supporters[p].append((vote.voter_id, u))
    total = {p: sum(u for _, u in supporters[p]) for p in projects}
    return voters, projects, cost, supporters, total, election.budget


def vote_counts(election: Election) -> dict[str, int]:
    counts = dict.fromkeys(election.projects, 0)
    for vote in election.votes:
        for p in vote.projects:
            counts[p] += 1
    return counts


def print_outcome(election: Election, outcome: Sequence[str], title: str) -> None:
    """The bought projects in purchase order, then the budget spent."""
    votes = vote_counts(election)
    print(title)
    print(f"  {'#':>3} {'id':>6} {'cost':>12} {'votes':>7}  name")
    for i, p in enumerate(outcome, start=1):
        pr = election.projects[p]
        print(f"  {i:>3} {p:>6} {pr.cost:>12,} {votes[p]:>7,}  {pr.name[:64]}")
    spent = sum(election.projects[p].cost for p in outcome)
    share = f" ({spent / election.budget:.1%})" if election.budget > 0 else ""
    print(f"  spent {spent:,} of {election.budget:,.0f}{share} on {len(outcome)} projects")


def print_comparison(election: Election, outcome: Sequence[str], rule: str) -> None:
    """The outcome beside the projects the file marks as selected."""
    city_rule = election.meta.get("rule", "the city's rule")
    if not election.has_selection:
        print(f"The file does not mark which projects {city_rule} selected: nothing to compare.")
        return
    ours = set(outcome)
    city = [p for p, pr in election.projects.items() if pr.selected]
    votes = vote_counts(election)
    groups = [
        ("both", [p for p in outcome if p in city]),
        (f"{rule} only", [p for p in outcome if p not in city]),
        (f"{city_rule} only", [p for p in city if p not in ours]),
    ]
    print(f"Compared with the city's selection ({city_rule}, {len(city)} projects):")
    for label, group in groups:
        spent = sum(election.projects[p].cost for p in group)
        print(f"  {label:<28} {len(group):>3} projects {spent:>14,}")
    for label, group in groups[1:]:
        if group:
            print(f"  {label}:")
            for p in group:
                pr = election.projects[p]
                print(f"    {p:>6} {pr.cost:>12,} {votes[p]:>7,}  {pr.name[:60]}")


def plot_comparison(election: Election, outcome: Sequence[str], rule: str, path: str | Path) -> None:
    """A bar per project (most votes on the left), its height the cost, its colour the
    rule or rules that selected it."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch
    from matplotlib.ticker import FuncFormatter

    votes = vote_counts(election)
    ours = set(outcome)
    city_rule = election.meta.get("rule", "city")
    order = sorted(election.projects, key=lambda p: -votes[p])
    kinds = {
        "both": ("#2b7bba", "selected by both"),
        "ours": ("#e08214", f"{rule} only"),
        "city": ("#8e6bb0", f"{city_rule} (city) only"),
        "none": ("#d9d9d9", "selected by neither"),
    }

    def kind(p: str) -> str:
        city = bool(election.projects[p].selected)
        return "both" if p in ours and city else "ours" if p in ours else "city" if city else "none"

    def spent(pred: set[str]) -> int:
        return sum(election.projects[p].cost for p in pred)

    city_set = {p for p, pr in election.projects.items() if pr.selected}
    fig, ax = plt.subplots(figsize=(max(8.0, 0.14 * len(order) + 3), 5.2), layout="constrained")
    ax.bar(range(len(order)), [election.projects[p].cost for p in order],
           color=[kinds[kind(p)][0] for p in order], width=0.8)
    ax.set_yscale("log")
    ax.yaxis.set_major_formatter(FuncFormatter(lambda y, _: f"{y:,.0f}"))
    ax.set_xlim(-1, len(order))
    ax.set_xticks([])
    ax.set_xlabel("projects, most votes on the left")
    currency = election.meta.get("currency", "")
    ax.set_ylabel(f"cost {currency}".strip())
    ax.set_title(f"{election.title()}: {rule} and the city's selection\n"
                 f"budget {election.budget:,.0f}; {rule} spends {spent(ours):,} on {len(ours)} projects, "
                 f"the city {spent(city_set):,} on {len(city_set)}", fontsize=10)
    present = {kind(p) for p in order}
    ax.legend(handles=[Patch(color=c, label=label) for k, (c, label) in kinds.items() if k in present],
              loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize=9, frameon=False)
    ax.grid(axis="y", color="#eeeeee", linewidth=0.6)
    ax.set_axisbelow(True)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main(argv: list[str] | None = None) -> int:
    import quorixbindings

    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--utility", choices=UTILITIES, default="cost")
    parser.add_argument("--completion", choices=["none", "add1"], default="add1")
    parser.add_argument("--plot", metavar="FILE.png", help="draw the comparison with the city's selection")
    args = parser.parse_args(argv)
    try:
        election = read_pb(args.file)
    except PabulibError as exc:
        print(f"error: {exc}", file=sys.stderr)
        return 1
    es_args = equal_shares_args(election, args.utility)
    if args.completion == "add1":
        rule, outcome = "equal shares (add-one)", quorixbindings.equal_shares_add1(*es_args)
    else:
        rule, outcome = "equal shares", quorixbindings.equal_shares_utils(*es_args)
    print(f"{election.title()}: {len(election.votes):,} voters, {len(election.projects)} projects, "
          f"{election.vote_type} votes, budget {election.budget:,.0f} {election.meta.get('currency', '')}".rstrip())
    completion = ", add-one completion" if args.completion == "add1" else ""
    print_outcome(election, outcome, f"Method of Equal Shares ({args.utility} utilities{completion}):")
    print()
    print_comparison(election, outcome, rule)
    if args.plot:
        plot_comparison(election, outcome, rule, args.plot)
        print(f"\nwrote {args.plot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
