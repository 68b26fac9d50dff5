"""The metrics of an outcome, each defined once: what it gives each voter, and the
figures the terminal tables, the batch CSV and the pages show for it (a new metric is one
more entry of METRICS)."""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass

from ..election import Election
from ..rules import cost_of
from .outcomes import OUTCOMES, Computed, compute_outcomes, reference_key


@dataclass(frozen=True)
class Satisfaction:
    """Per voter, in the order of election.votes: how many of its projects an outcome
    funds, and what they cost."""

    count: list[int]
    money: list[float]


def ballots(election: Election) -> list[list[int]]:
    """The projects each voter counts as its own, as positions in election.projects:
    those on its ballot (those it gave points to, for point votes)."""
    at = {p: i for i, p in enumerate(election.projects)}
    return [[at[p] for p in v.projects] if v.points is None else
            [at[p] for p, pts in zip(v.projects, v.points) if pts > 0] for v in election.votes]


def satisfaction(election: Election, own: Sequence[Sequence[int]], outcome: Sequence[str]) -> Satisfaction:
    funded = set(outcome)
    hit = [1 if p in funded else 0 for p in election.projects]
    paid = [pr.cost if p in funded else 0 for p, pr in election.projects.items()]
    return Satisfaction([sum(map(hit.__getitem__, b)) for b in own], [sum(map(paid.__getitem__, b)) for b in own])


@dataclass(frozen=True)
class Measured:
    """An outcome and what it gives the voters, beside the reference outcome."""

    election: Election
    outcome: list[str]
    voters: Satisfaction
    reference: Satisfaction


def _mean(xs: Sequence[float]) -> float | None:
    return math.fsum(xs) / len(xs) if xs else None


def _spread(xs: Sequence[float]) -> float | None:
    """The population standard deviation."""
    m = _mean(xs)
    return None if m is None else math.sqrt(math.fsum((x - m) ** 2 for x in xs) / len(xs))


def _share(hits: int, of: int) -> float | None:
    return hits / of if of else None


def _satisfied(m: Measured) -> float:
    return _share(sum(1 for c in m.voters.count if c > 0), len(m.voters.count)) or 0.0


def _better(m: Measured) -> float | None:
    return _share(sum(1 for a, b in zip(m.voters.money, m.reference.money) if a > b), len(m.voters.money))


def _worse(m: Measured) -> float | None:
    return _share(sum(1 for a, b in zip(m.voters.money, m.reference.money) if a < b), len(m.voters.money))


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
    Metric("satisfied", "voters with a funded project", "share", True, _satisfied),
    Metric("money_mean", "mean satisfaction (money)", "money", False, lambda m: _mean(m.voters.money)),
    Metric("money_spread", "spread of satisfaction (money)", "money", False, lambda m: _spread(m.voters.money)),
    Metric("count_mean", "mean funded projects per voter", "number", False,
           lambda m: _mean([float(c) for c in m.voters.count])),
    Metric("count_spread", "spread of funded projects per voter", "number", False,
           lambda m: _spread([float(c) for c in m.voters.count])),
    Metric("better_off", "better off than the reference", "share", False, _better),
    Metric("worse_off", "worse off than the reference", "share", False, _worse),
)
METRIC = {m.key: m for m in METRICS}

Values = dict[str, float | int | None]


@dataclass(frozen=True)
class Evaluation:
    """An election's outcomes, each voter's satisfaction under each, and every metric of
    each outcome (key -> metric key -> value); absent outcomes are left out."""

    outcomes: dict[str, list[str] | None]
    reference: str
    voters: dict[str, Satisfaction]
    metrics: dict[str, Values]


def evaluate(election: Election, utility: str = "cost",
             outcomes: dict[str, list[str] | None] | None = None) -> Evaluation:
    if outcomes is None:
        outcomes = compute_outcomes(election, utility)
    own = ballots(election)
    voters = {k: satisfaction(election, own, o) for k, o in outcomes.items() if o is not None}
    ref = reference_key(outcomes)
    metrics: dict[str, Values] = {}
    for k, outcome in outcomes.items():
        if outcome is not None:
            measured = Measured(election, outcome, voters[k], voters[ref])
            metrics[k] = {m.key: m.compute(measured) for m in METRICS}
    return Evaluation(outcomes, ref, voters, metrics)


def csv_columns() -> tuple[list[tuple[str, str, str]], list[tuple[str, str, str]]]:
    """The batch CSV's outcome columns as (column, outcome key, metric key): the first
    ones (outcome by outcome), and the ones after `seconds`."""
    cells = [(o.column + m.key, o.key, m.key, o.first and m.first) for o in OUTCOMES for m in METRICS]
    return [c[:3] for c in cells if c[3]], [c[:3] for c in cells if not c[3]]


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
    voters = dict.fromkeys(names, 0)
    for own in ballots(election):
        for d in {where[i] for i in own}:
            voters[d] += 1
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
    voters = satisfaction(election, ballots(election), outcome)
    measured = Measured(election, list(outcome), voters, voters)
    selected, spent, satisfied = (METRIC[k].compute(measured) or 0 for k in ("selected", "spent", "satisfied"))
    return Metrics(int(selected), spent, float(satisfied))
