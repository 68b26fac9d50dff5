"""The metrics of an outcome, each defined once: what it gives each voter, and the
figures the terminal tables, the batch CSV and the pages show for it (a new metric is one
more entry of METRICS)."""

from __future__ import annotations

import math
from array import array
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

from .._record import district_voters, voter_metrics as voter_figures  # the compiled module, in the package's own folder
from ..election import Election
from ..rules import COMPLETION_OUTCOME, Choices, Comparison, compare_outcomes, cost_of
from ..rules.choices import GREEDY
from .outcomes import DEFAULT_CHOICES, Computed, compute_outcomes, reference_key, shown_outcomes


@dataclass(frozen=True)
class Satisfaction:
    """Per voter, in the order of election.votes: how many of its projects an outcome
    funds, and what they cost (as sum() adds the costs from int 0: an int where every cost
    summed is one, else a float)."""

    count: Sequence[int]
    money: Sequence[float]


def ballots(election: Election) -> list[list[int]]:
    """The projects each voter counts as its own, as positions in election.projects:
    those on its ballot (those it gave points to, for point votes)."""
    at = {p: i for i, p in enumerate(election.projects)}
    return [[at[p] for p in v.projects] if v.points is None else
            [at[p] for p, pts in zip(v.projects, v.points) if pts > 0] for v in election.votes]


VoteArrays = tuple[Any, Any, Any]  # vote_offsets (uint64), entries (uint32), points (int64 or None)


def _vote_arrays(election: Election) -> VoteArrays:
    """The votes as flat arrays: each voter's entries (positions in election.projects) cut
    at vote_offsets, with the points beside them where any vote has points (a vote without
    gets 1 for each project: all of them are its own); only the sign of the points
    matters, so 1 or 0 stands for any. Those of election.ballots where the votes can be
    held so; else made here from election.votes."""
    held = election.ballots
    if held is not None:
        return held.vote_offsets, held.entries, held.points
    at = {p: i for i, p in enumerate(election.projects)}
    offsets, entries = array("Q", [0]), array("I")
    pointed = any(v.points is not None for v in election.votes)
    points = array("q") if pointed else None
    for v in election.votes:
        if v.points is None:
            entries.extend(map(at.__getitem__, v.projects))
            if points is not None:
                points.extend([1] * len(v.projects))
        else:
            kept = min(len(v.projects), len(v.points))  # as zip pairs them
            entries.extend(map(at.__getitem__, v.projects[:kept]))
            points.extend([1 if x > 0 else 0 for x in v.points[:kept]])  # type: ignore[union-attr]
        offsets.append(len(entries))
    return offsets, entries, points


_NATIVE_INT = range(-(1 << 63), 1 << 63)


def _native_cost(cost: object) -> bool:
    """A cost the native sum adds as CPython does: a float, or an int within 64 bits."""
    return type(cost) is float or (type(cost) in (int, bool) and cost in _NATIVE_INT)


# The figures of an outcome over its voters, as Python defines them: the fallback for
# costs the native code does not hold (ints beyond 64 bits, other number types).
def _mean(xs: Sequence[float]) -> float | None:
    return math.fsum(xs) / len(xs) if xs else None


def _spread(xs: Sequence[float]) -> float | None:
    """The population standard deviation."""
    m = _mean(xs)
    return None if m is None else math.sqrt(math.fsum((x - m) ** 2 for x in xs) / len(xs))


def _share(hits: int, of: int) -> float | None:
    return hits / of if of else None


def _python_voters(election: Election, votes: VoteArrays, funded: list[bytes], reference: int) -> list[dict[str, Any]]:
    offsets, entries = memoryview(votes[0]).tolist(), memoryview(votes[1]).tolist()
    points = None if votes[2] is None else memoryview(votes[2]).tolist()
    costs = list(election.projects[p].cost for p in election.projects)
    own = [[entries[i] for i in range(offsets[v], offsets[v + 1]) if points is None or points[i] > 0]
           for v in range(len(offsets) - 1)]
    sat = []
    for flags in funded:
        paid = [c if f else 0 for c, f in zip(costs, flags)]
        sat.append(([sum(flags[i] for i in b) for b in own], [sum(map(paid.__getitem__, b)) for b in own]))
    out = []
    for count, money in sat:
        ref = sat[reference][1]
        out.append({"count": count, "money": money,
                    "satisfied": _share(sum(1 for c in count if c > 0), len(count)) or 0.0,
                    "money_mean": _mean(money), "money_spread": _spread(money),
                    "count_mean": _mean([float(c) for c in count]), "count_spread": _spread([float(c) for c in count]),
                    "better_off": _share(sum(1 for a, b in zip(money, ref) if a > b), len(money)),
                    "worse_off": _share(sum(1 for a, b in zip(money, ref) if a < b), len(money))})
    return out


def _measure(election: Election, outcomes: Sequence[Sequence[str]], reference: int) -> list[dict[str, Any]]:
    """Per outcome: each voter's count and money, and the voter figures of METRICS (the
    better and worse off beside outcomes[reference])."""
    votes = _vote_arrays(election)
    funded = [bytes(p in chosen for p in election.projects) for chosen in map(set, outcomes)]
    if not all(_native_cost(pr.cost) for pr in election.projects.values()):
        return _python_voters(election, votes, funded, reference)
    measured = voter_figures(*votes, [pr.cost for pr in election.projects.values()], funded, reference)
    for m in measured:
        m["count"] = memoryview(m["count"])
        if not isinstance(m["money"], list):
            m["money"] = memoryview(m["money"])
    return measured


def satisfaction(election: Election, outcome: Sequence[str]) -> Satisfaction:
    m = _measure(election, [outcome], 0)[0]
    return Satisfaction(m["count"], m["money"])


@dataclass(frozen=True)
class Measured:
    """An outcome and the figures of what it gives the voters (the voter figures of
    METRICS, beside the reference outcome)."""

    election: Election
    outcome: list[str]
    figures: dict[str, Any]


def _figure(key: str) -> Callable[[Measured], float | None]:
    return lambda m: m.figures[key]


@dataclass(frozen=True)
class Metric:
    key: str  # the batch CSV column after the outcome's prefix
    label: str
    form: str  # "count", "money", "share" or "number": how the value is written
    first: bool  # in the batch table's first columns
    compute: Callable[[Measured], float | int | None]


METRICS: tuple[Metric, ...] = (
    Metric("selected", "projects", "count", True, lambda m: len(m.outcome)),
    Metric("spent", "spent", "money", True, lambda m: cost_of(m.election, m.outcome)),
    Metric("satisfied", "voters with a funded project", "share", True, _figure("satisfied")),
    Metric("money_mean", "mean satisfaction (money)", "money", False, _figure("money_mean")),
    Metric("money_spread", "spread of satisfaction (money)", "money", False, _figure("money_spread")),
    Metric("count_mean", "mean funded projects per voter", "number", False, _figure("count_mean")),
    Metric("count_spread", "spread of funded projects per voter", "number", False, _figure("count_spread")),
    Metric("better_off", "better off than the reference", "share", False, _figure("better_off")),
    Metric("worse_off", "worse off than the reference", "share", False, _figure("worse_off")),
)
METRIC = {m.key: m for m in METRICS}

Values = dict[str, float | int | None]


@dataclass(frozen=True)
class Evaluation:
    """An election's outcomes, each voter's satisfaction under each, and every metric of
    each outcome (key -> metric key -> value); absent outcomes are left out. `chosen`:
    the outcome of the completion, or greedy by votes where the comparison adopted it."""

    outcomes: dict[str, list[str] | None]
    reference: str
    voters: dict[str, Satisfaction]
    metrics: dict[str, Values]
    chosen: str = "add1"
    comparison: Comparison | None = None  # with a comparison other than none


def evaluate(election: Election, utility: str | None = None,
             outcomes: dict[str, list[str] | None] | None = None, completion: str = "add1",
             choices: Choices = DEFAULT_CHOICES, known: Computed | None = None) -> Evaluation:
    """The outcomes shown (computed where not given, taking those `known`, as for
    compute_outcomes) with their voters' figures and metrics."""
    if outcomes is None:
        outcomes = compute_outcomes(election, utility, completion, choices, known)
    chosen, comparison = COMPLETION_OUTCOME[completion], None
    if choices.compare != "none":
        comparison = compare_outcomes(election, outcomes[chosen] or [], outcomes["greedy"] or [], choices.compare)
        if comparison.adopted == GREEDY:
            chosen = "greedy"
    ref = reference_key(outcomes)
    present = {k: o for k, o in outcomes.items() if o is not None}
    figures = dict(zip(present, _measure(election, list(present.values()), list(present).index(ref))))
    voters = {k: Satisfaction(f["count"], f["money"]) for k, f in figures.items()}
    metrics: dict[str, Values] = {}
    for k, outcome in present.items():
        measured = Measured(election, outcome, figures[k])
        metrics[k] = {m.key: m.compute(measured) for m in METRICS}
    return Evaluation(outcomes, ref, voters, metrics, chosen, comparison)


def csv_columns(completion: str = "add1",
                choices: Choices = DEFAULT_CHOICES) -> tuple[list[tuple[str, str, str]], list[tuple[str, str, str]]]:
    """The batch CSV's outcome columns as (column, outcome key, metric key): the first
    ones (outcome by outcome), and the ones after `seconds` (those of the outcomes shown
    only when asked last)."""
    cells = [(o.column + m.key, o.key, m.key, o.first and m.first) for o in shown_outcomes(completion, choices)
             for m in METRICS]
    return [c[:3] for c in cells if c[3]], [c[:3] for c in cells if not c[3]]


# With a comparison other than none, the batch CSV's last columns: the setting, the voters
# who prefer each outcome, and the one adopted ("equal shares" or "greedy").
COMPARISON_COLUMNS = ("compare", "prefer_equal_shares", "prefer_greedy", "adopted")


def comparison_values(comparison: Comparison | None) -> dict[str, str | int]:
    if comparison is None:
        return {}
    return {"compare": comparison.setting, "prefer_equal_shares": comparison.prefer_equal_shares,
            "prefer_greedy": comparison.prefer_greedy, "adopted": comparison.adopted}


def district_column(election: Election) -> str | None:
    """The project column that names a district, where the file has one."""
    for name in ("district", "subunit", "neighborhood", "neighbourhood", "area"):
        if any(pr.fields.get(name, "").strip() for pr in election.projects.values()):
            return name
    return None


@dataclass(frozen=True)
class District:
    name: str
    voters: int  # voters with a project of the district on their ballot
    deserved: float  # the share of the budget in proportion to those voters
    spent: dict[str, float]  # outcome key -> what it spends on the district's projects


def districts(election: Election, outcomes: Computed) -> list[District]:
    """Per district (empty where projects name none), the budget its voters would
    deserve against what each outcome spends on its projects."""
    column = district_column(election)
    if column is None:
        return []
    at = {p: i for i, p in enumerate(election.projects)}
    where = [pr.fields.get(column, "").strip() or "(none)" for pr in election.projects.values()]
    names = sorted(set(where))
    index = {d: i for i, d in enumerate(names)}
    voters = dict(zip(names, district_voters(*_vote_arrays(election), [index[d] for d in where], len(names))))
    total = sum(voters.values())
    rows = []
    for d in names:
        spent = {k: cost_of(election, [p for p in o if where[at[p]] == d]) for k, o in outcomes.items()
                 if o is not None}
        rows.append(District(d, voters[d], voters[d] / total if total else 0.0, spent))
    return rows


@dataclass(frozen=True)
class Metrics:
    """What an outcome gives the voters."""

    projects: int
    spent: float
    satisfied: float  # the share of voters with at least one project of theirs funded


def voter_metrics(election: Election, outcome: Sequence[str]) -> Metrics:
    """A voter counts as satisfied when the outcome funds a project on its ballot (one it
    gave points to, for point votes); voters with empty ballots count as not satisfied.
    The figures are those of METRICS."""
    measured = Measured(election, list(outcome), _measure(election, [outcome], 0)[0])
    selected, spent, satisfied = (METRIC[k].compute(measured) or 0 for k in ("selected", "spent", "satisfied"))
    return Metrics(int(selected), spent, float(satisfied))
