"""What equal shares did, as the rule's own loop recorded it: every run of the rule (the
first, and each rerun of the add-one completion), every round of each run, and the
numbers that decided it. Nothing here is computed again: the figures are those the rule
used, so an explanation built on them matches the outcome to the last bit.

Indices: a project is a position in `Record.projects` (the projects in play: a cost
above 0 and some supporter, in the order given); a voter is a position in
`Record.voters` (the distinct voter names, then the supporters who are not voters,
who hold nothing).

Memory: every run of the add-one completion is listed with its budget, outcome, cost
and whether it was adopted, but only the first run and the returned one keep their
rounds, payments and money (`detailed`); the others have no rounds, `last` None and
empty `money_left`/`money_behind`. (Warszawa 2026 makes 134 runs of 61,668 voters.)"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

from .._record import record as record_rounds  # the compiled module, in the package's own folder

# What happened to a project open at the start of a round (Round.status).
COMPARED = 0  # priced, and its count compared with the round's best
UNAFFORDABLE = 1  # its supporters' money was below its cost: it left play
UNPRICED = 2  # affordable, but no supporter could pay its full share at any price
PASSED_OVER = 3  # the round stopped before it (its remembered count was below the best)


@dataclass(frozen=True)
class Round:
    winner: int  # the project bought; -1 in the closing round (Run.last)
    effective_votes: float  # the winner's count, the round's best (NaN in the closing round)
    price: float  # what the winner's supporters paid per unit of utility: cost / effective_votes
    # The projects open at the round's start, in examination order, and per entry:
    open: Sequence[int]
    status: Sequence[int]  # COMPARED, UNAFFORDABLE, UNPRICED or PASSED_OVER
    # its effective vote count (for PASSED_OVER priced for the record only); NaN
    # where its supporters could not pay its cost or it was not priced
    counts: Sequence[float]
    money_behind: Sequence[float]  # what its supporters held at the round's start
    # The winner's supporter entries, in their given order.
    payers: Sequence[int]  # voter indices
    payments: Sequence[float]
    paid_all: Sequence[bool]  # the payment was all the voter held (it held no more than its share)


@dataclass(frozen=True)
class Run:
    budget: float  # the budget dealt out (the virtual budget for a rerun)
    outcome: Sequence[int]  # projects, in order of purchase
    cost: float  # the outcome's cost, added up in purchase order
    adopted: bool  # the completion adopted the outcome (the first run always is)
    rounds: Sequence[Round]  # the rounds that bought a project; the closing round is in `last`
    last: Round | None  # the round that bought nothing and ended the run (winner -1), if any project was open
    money_left: Sequence[float]  # per voter, at the end
    money_behind: Sequence[float]  # per project, at the end: what its supporters held
    detailed: bool = True  # rounds, last and the money are kept (see the module's docstring)


@dataclass(frozen=True)
class Record:
    projects: Sequence[str]
    voters: Sequence[str]
    runs: Sequence[Run]
    returned: int  # the index of the run whose outcome is returned

    @property
    def outcome(self) -> list[str]:
        return [self.projects[p] for p in self.runs[self.returned].outcome]


def record_equal_shares(voters: Sequence[str], projects: Sequence[str], cost: Mapping[str, float],
                        supporters: Mapping[str, Sequence[tuple[str, int]]], total_utility: Mapping[str, int],
                        budget: float, *, completion: str = "add1") -> Record:
    """Runs equal shares (completion "none") or equal shares with the add-one completion
    ("add1") on the six arguments of quorixbindings.equal_shares_utils, and returns the
    record; its outcome equals what quorixbindings returns for the same arguments.
    The arrays are memoryviews over the record's own memory."""
    if completion not in ("none", "add1"):
        raise ValueError(f"completion must be 'none' or 'add1', not {completion!r}")
    raw = record_rounds(voters, projects, cost, supporters, total_utility, budget, completion == "add1")
    names = [_name(v) for v in voters]
    if len(names) != raw["distinct_voters"]:
        names = list(dict.fromkeys(names))
    in_play: list[str] = raw["projects"]
    if raw["others"]:
        lists: dict[str, Sequence[tuple[str, int]]] = {}
        for key, entries in supporters.items():
            lists.setdefault(_name(key), entries)
        names += [_name(lists[in_play[p]][at][0]) for p, at in raw["others"]]
    return Record(projects=in_play, voters=names, runs=[_run(r) for r in raw["runs"]], returned=raw["returned"])


def _name(name: str | bytes) -> str:
    """A name as the module reads it: a str, or bytes taken as UTF-8."""
    return name if isinstance(name, str) else bytes(name).decode()


def _run(r: dict[str, Any]) -> Run:
    views: dict[str, Any] = {key: memoryview(value) for key, value in r.items() if not isinstance(value, (bool, float))}
    open_first, pay_first = views["open_first"].tolist(), views["pay_first"].tolist()
    rounds = []
    for k, winner in enumerate(views["winner"].tolist()):
        o, p = slice(open_first[k], open_first[k + 1]), slice(pay_first[k], pay_first[k + 1])
        rounds.append(Round(
            winner=winner, effective_votes=views["effective_votes"][k], price=views["price"][k],
            open=views["open"][o], status=views["status"][o], counts=views["counts"][o],
            money_behind=views["money_behind"][o],
            payers=views["payers"][p], payments=views["payments"][p], paid_all=views["paid_all"][p]))
    last = rounds.pop() if r["closed"] else None
    return Run(budget=r["budget"], outcome=views["outcome"], cost=r["cost"], adopted=r["adopted"],
               rounds=rounds, last=last, money_left=views["money_left"],
               money_behind=views["money_behind_end"], detailed=r["detailed"])
