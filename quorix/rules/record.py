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

from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass, replace
from typing import Any, overload

from .._record import Ballots, ballot_record, record_exact
from .._record import record as record_rounds  # the compiled module, in the package's own folder
from ..election import Election
from .arguments import equal_shares_args, utility_of
from .completions import check_step, rerun_threads
from .native import native_arguments
from .tiebreak import TieBreak, native_chain, tie_break_of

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
    # What broke the round's tie: -1 where the winner was alone at the best count (and in
    # the closing round), k for link k of the tie-break chain, the chain's length for the
    # examination order (see quorix.rules.tiebreak.TieBreak.link).
    tie_link: int = -1
    # In the record of an exact run (record_exact_equal_shares), the exact numbers whose
    # nearest doubles the fields above hold, as "p/q" ("nan" where the double is NaN).
    effective_votes_exact: str | None = None
    price_exact: str | None = None
    counts_exact: Sequence[str] | None = None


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
    budget_exact: str | None = None  # in the record of an exact run, as Round's *_exact
    cost_exact: str | None = None


@dataclass(frozen=True)
class Record:
    projects: Sequence[str]
    voters: Sequence[str]
    runs: Sequence[Run]
    returned: int  # the index of the run whose outcome is returned
    # The utility the election's arguments were made under (record_election); None for a
    # record of arguments given (record_equal_shares).
    utility: str | None = None

    @property
    def outcome(self) -> list[str]:
        return [self.projects[p] for p in self.runs[self.returned].outcome]


def record_equal_shares(voters: Sequence[str], projects: Sequence[str], cost: Mapping[str, float],
                        supporters: Mapping[str, Sequence[tuple[str, int]]], total_utility: Mapping[str, int],
                        budget: float, *, completion: str = "add1", tie_break: TieBreak | None = None,
                        add1_step: int = 1) -> Record:
    """Runs equal shares (completion "none") or equal shares with the add-one completion
    ("add1") on the six arguments of quorixbindings.equal_shares_utils, and returns the
    record; its outcome equals what quorixbindings returns for the same arguments.
    tie_break: the chain ties are broken by (None: the rule's own); add1_step: the
    completion's raise per voter and rerun. The arrays are memoryviews over the record's
    own memory."""
    if completion not in ("none", "add1"):
        raise ValueError(f"completion must be 'none' or 'add1', not {completion!r}")
    if tie_break is None and add1_step == 1:
        raw = record_rounds(voters, projects, cost, supporters, total_utility, budget, completion == "add1")
    else:
        rules, priority = (None, []) if tie_break is None else (list(tie_break.rules), list(tie_break.priority))
        raw = record_rounds(voters, projects, cost, supporters, total_utility, budget, completion == "add1",
                            tie_break=rules, priority=priority, add1_step=check_step(add1_step))
    return _record_of(raw, voters, supporters)


def record_election(election: Election, utility: str | None = None, *, completion: str = "add1",
                    tie_break: TieBreak | None = None, add1_step: int = 1) -> Record:
    """record_equal_shares on equal_shares_args(election, utility), the same record to
    the last bit, made straight from the election's ballots where they carry it (see
    quorix.rules.native): no Vote objects and no per-supporter arguments are made, and
    the record's voters are the ballots' ids, each decoded when read. utility: as for
    equal_shares_args (None: the election's default, default_utility); the record keeps
    the one used."""
    utility = utility_of(election, utility)
    if completion not in ("none", "add1"):
        raise ValueError(f"completion must be 'none' or 'add1', not {completion!r}")
    add1_step = check_step(add1_step)
    native = native_arguments(election, utility)
    if native is not None:
        ballots, ids, cost, units, budget, kind = native
        chain = native_chain(tie_break_of(tie_break))
        try:
            raw = ballot_record(ballots, ids, cost, units, budget, kind, add_one=completion == "add1",
                                add1_step=add1_step, threads=rerun_threads(), **chain)
        except OverflowError:  # a total utility beyond int64: the functions' own error below
            pass
        else:
            return Record(projects=raw["projects"], voters=VoterIds(ballots), runs=[_run(r) for r in raw["runs"]],
                          returned=raw["returned"], utility=utility)
    record = record_equal_shares(*equal_shares_args(election, utility), completion=completion, tie_break=tie_break,
                                 add1_step=add1_step)
    return replace(record, utility=utility)


class VoterIds(Sequence[str]):
    """The voter ids of ballots as a read-only sequence of str, each decoded from the
    ballots' UTF-8 when read; equal to any sequence of the same ids (a list included)."""

    def __init__(self, ballots: Ballots) -> None:
        self._ids = ballots.voter_ids
        self._offsets = ballots.voter_offsets

    def __len__(self) -> int:
        return len(self._offsets) - 1

    @overload
    def __getitem__(self, i: int) -> str: ...

    @overload
    def __getitem__(self, i: slice) -> list[str]: ...

    def __getitem__(self, i: int | slice) -> str | list[str]:
        if isinstance(i, slice):
            return [self[k] for k in range(*i.indices(len(self)))]
        n = len(self)
        k = i + n if i < 0 else i
        if not 0 <= k < n:
            raise IndexError(f"voter index {i} out of range for {n} voters")
        return self._ids[self._offsets[k]:self._offsets[k + 1]].decode()

    def __iter__(self) -> Iterator[str]:
        ids, offsets = self._ids, self._offsets.tolist()
        return (ids[a:b].decode() for a, b in zip(offsets, offsets[1:]))

    def __eq__(self, other: object) -> bool:
        if isinstance(other, (str, bytes)) or not isinstance(other, Sequence):
            return NotImplemented
        return len(self) == len(other) and all(a == b for a, b in zip(self, other))

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"VoterIds({list(self)!r})"


def record_exact_equal_shares(voters: Sequence[str], projects: Sequence[str], cost: Mapping[str, Any],
                              supporters: Mapping[str, Sequence[tuple[str, int]]], total_utility: Mapping[str, int],
                              budget: Any, *, completion: str = "add1", exact_cost: Mapping[str, Any] | None = None,
                              exact_budget: Any = None, max_seconds: float | None = None) -> Record:
    """The record of the exact run (quorix.rules.exact): the same record as
    record_equal_shares, each number the nearest double of the exact one, and the exact
    ones beside them (Round.effective_votes_exact, price_exact, counts_exact; Run.budget_exact,
    cost_exact). Costs and budget are taken exactly, or from exact_cost and exact_budget
    where given (see quorix.rules.exact.certify_equal_shares)."""
    if completion not in ("none", "add1"):
        raise ValueError(f"completion must be 'none' or 'add1', not {completion!r}")
    raw = record_exact(voters, projects, cost, supporters, total_utility, budget, completion == "add1", exact_cost,
                       exact_budget, max_seconds or 0.0)
    return _record_of(raw, voters, supporters)


def _record_of(raw: dict[str, Any], voters: Sequence[str],
               supporters: Mapping[str, Sequence[tuple[str, int]]]) -> Record:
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
    exact: dict[str, Any] = r.get("exact", {})
    views: dict[str, Any] = {key: memoryview(value) for key, value in r.items()
                             if not isinstance(value, (bool, float, dict))}
    open_first, pay_first = views["open_first"].tolist(), views["pay_first"].tolist()
    rounds = []
    for k, winner in enumerate(views["winner"].tolist()):
        o, p = slice(open_first[k], open_first[k + 1]), slice(pay_first[k], pay_first[k + 1])
        rounds.append(Round(
            winner=winner, effective_votes=views["effective_votes"][k], price=views["price"][k],
            tie_link=views["tie_link"][k],
            open=views["open"][o], status=views["status"][o], counts=views["counts"][o],
            money_behind=views["money_behind"][o],
            payers=views["payers"][p], payments=views["payments"][p], paid_all=views["paid_all"][p],
            **({"effective_votes_exact": exact["effective_votes"][k], "price_exact": exact["price"][k],
                "counts_exact": exact["counts"][o]} if exact else {})))
    last = rounds.pop() if r["closed"] else None
    return Run(budget=r["budget"], outcome=views["outcome"], cost=r["cost"], adopted=r["adopted"],
               rounds=rounds, last=last, money_left=views["money_left"],
               money_behind=views["money_behind_end"], detailed=r["detailed"],
               budget_exact=exact.get("budget"), cost_exact=exact.get("cost"))
