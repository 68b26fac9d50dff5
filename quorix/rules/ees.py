"""Two rules researchers compare with equal shares: exact equal shares (EES) with its
completions, and maximin support, both on approval ballots (with points, the projects
given positive points).

Exact equal shares is a rule of its own, not equal shares computed in exact arithmetic
(that is quorix.exact_equal_shares). Every voter starts with the same money b; each
round, for every project not yet bought, its candidate group is the largest number k of
its supporters, the richest first, who each hold at least cost ÷ k; the project whose
group scores highest (k under the `cost` satisfaction measure, k ÷ cost under
`cardinality`) is bought, each member of its group paying exactly cost ÷ k. Completions:
`none` (b = budget ÷ voters), `add-one` (b raised by one unit of money per voter while
the outcome fits the budget, stopping at an outcome that leaves no project that would
fit), `add-opt` (b walked through every point where the outcome changes; of the outcomes
within the budget, the one that spends the most, the first met among equals).

Maximin support buys, each round, of the projects someone names that fit into what is
left of the budget, the one after which the largest load a voter must carry is least,
every bought project's cost spread over its own supporters as evenly as can be.

Both decide on exact values: the costs and the budget as the file writes them, in whole
units of money. Ties go through the tie-break chain (quorix.rules.tiebreak); projects of
cost 0 or below are never bought."""

from __future__ import annotations

from dataclasses import dataclass
from fractions import Fraction
from math import lcm

from .._record import ees as _ees, maximin_support as _maximin  # the compiled module, in the package's own folder
from ..election import POINT_VOTES, Election
from .arguments import EqualSharesArgs, equal_shares_args
from .exact import election_budget
from .tiebreak import TieBreak, native_chain, tie_break_of

EES_SATISFACTIONS = ("cost", "cardinality")
EES_COMPLETIONS = ("none", "add-one", "add-opt")
_LARGEST = 2 ** 52


@dataclass(frozen=True)
class UnitTerms:
    """The costs (per project, in file order) and the budget as integers of one unit of
    money, and the file's smallest unit of money in that unit."""

    cost: list[int]
    budget: int
    unit: int


def unit_terms(election: Election) -> UnitTerms:
    """The costs and budget exactly as the file writes them, in the largest unit that makes
    them all whole (the file's smallest unit, or finer where the budget has more decimals).
    ValueError where they do not fit in 2^52 units."""
    scale = election.cost_scale
    costs = [Fraction(p.cost_utility, scale) if p.cost_utility or not p.cost else Fraction(p.cost)
             for p in election.projects.values()]
    budget = Fraction(election_budget(election))
    common = lcm(scale, budget.denominator, *(c.denominator for c in costs))
    whole = [int(c * common) for c in costs]
    terms = UnitTerms(whole, int(budget * common), common // scale)
    if any(abs(v) > _LARGEST for v in [*whole, terms.budget]):
        raise ValueError(f"{election.path or 'election'}: costs or budget beyond 2^52 units of money "
                         "(too many decimals or too large for these rules)")
    return terms


def _approval_args(election: Election, satisfaction: str) -> EqualSharesArgs:
    """The equal-shares arguments, supporters being the voters who name a project (with
    points, those who give it positive points); their utilities only matter to the
    tie-break rule max-utility."""
    args = equal_shares_args(election, "cost" if satisfaction == "cost" else "approval")
    if election.vote_type not in POINT_VOTES:
        return args
    voters, projects, cost, supporters, total, budget = args
    positive: dict[str, set[str]] = {p: set() for p in projects}
    for vote in election.votes:
        for p, pts in zip(vote.projects, vote.points or [1] * len(vote.projects)):
            if pts > 0:
                positive[p].add(vote.voter_id)
    kept = {p: [(v, u) for v, u in s if v in positive[p]] for p, s in supporters.items()}
    return voters, projects, cost, kept, {p: sum(u for _, u in s) for p, s in kept.items()}, budget


@dataclass(frozen=True)
class EesRun:
    outcome: list[str]  # project ids, in purchase order
    per_voter: Fraction  # the money each voter started with, in units of money, in the run that gave it
    runs: int  # runs of the rule made (a run resumed part way through counts as one)


def ees_run(election: Election, satisfaction: str = "cost", completion: str = "none",
            tie_break: str | TieBreak | None = None) -> EesRun:
    """Exact equal shares with a completion: the outcome and the run that gave it."""
    if satisfaction not in EES_SATISFACTIONS:
        raise ValueError(f"unknown satisfaction {satisfaction!r} (choose from {', '.join(EES_SATISFACTIONS)})")
    if completion not in EES_COMPLETIONS:
        raise ValueError(f"unknown completion {completion!r} (choose from {', '.join(EES_COMPLETIONS)})")
    terms = unit_terms(election)
    raw = _ees(*_approval_args(election, satisfaction), unit_cost=terms.cost, unit_budget=terms.budget,
               unit=terms.unit, satisfaction=satisfaction, completion=completion,
               **native_chain(tie_break_of(tie_break)))
    unit = Fraction(terms.unit * election.cost_scale)
    return EesRun(raw["outcome"], Fraction(raw["per_voter"]) / unit, raw["runs"])


def ees(election: Election, satisfaction: str = "cost", completion: str = "none",
        tie_break: str | TieBreak | None = None) -> list[str]:
    """The project ids exact equal shares buys, in purchase order. satisfaction: "cost"
    or "cardinality"; completion: "none", "add-one" or "add-opt"."""
    return ees_run(election, satisfaction, completion, tie_break).outcome


@dataclass(frozen=True)
class MaximinRun:
    outcome: list[str]  # project ids, in purchase order
    support: list[Fraction]  # per purchase: the largest load a voter carries after it, in units of money


def maximin_run(election: Election, tie_break: str | TieBreak | None = None) -> MaximinRun:
    """Maximin support: the outcome and the largest load after each purchase."""
    terms = unit_terms(election)
    raw = _maximin(*_approval_args(election, "cost"), unit_cost=terms.cost, unit_budget=terms.budget,
                   **native_chain(tie_break_of(tie_break)))
    unit = Fraction(terms.unit * election.cost_scale)
    return MaximinRun(raw["outcome"], [Fraction(s) / unit for s in raw["support"]])


def maximin_support(election: Election, tie_break: str | TieBreak | None = None) -> list[str]:
    """The project ids maximin support buys, in purchase order."""
    return maximin_run(election, tie_break).outcome
