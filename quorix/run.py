"""Running rules on a read election: the arguments of the equal-shares functions, the
outcomes shown beside each other, and the voter metrics of an outcome."""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from dataclasses import dataclass

from .pabulib import POINT_VOTES, Election

UTILITIES = ("cost", "approval", "points")
# How the equal-shares outcome is completed: not at all, by the add-one completion, or by
# the add-one completion and then greedy by votes over what it leaves.
COMPLETIONS = ("none", "add1", "add1-greedy")

# The six arguments of equal_shares_utils and equal_shares_add1.
EqualSharesArgs = tuple[
    list[str], list[str], dict[str, float], dict[str, list[tuple[str, int]]], dict[str, int], float
]


def equal_shares_args(election: Election, utility: str = "cost") -> EqualSharesArgs:
    """The six arguments of equal_shares_utils and equal_shares_add1.

    utility: "cost" (an approver's utility for a project is its cost, in the file's
    smallest unit of money when costs have decimals), "approval" (utility 1) or "points"
    (the points the voter gave, in the file's smallest unit of points; 1 for approval and
    ordinal votes).
    """
    if utility not in UTILITIES:
        raise ValueError(f"unknown utility {utility!r}")
    voters = [v.voter_id for v in election.votes]
    projects = list(election.projects)
    cost = {p: pr.cost for p, pr in election.projects.items()}
    supporters: dict[str, list[tuple[str, int]]] = {p: [] for p in projects}
    if utility == "cost":
        units = {p: pr.cost_utility for p, pr in election.projects.items()}
        for vote in election.votes:
            for p in vote.projects:
                supporters[p].append((vote.voter_id, units[p]))
        total = {p: units[p] * len(supporters[p]) for p in projects}
    elif utility == "points" and election.vote_type in POINT_VOTES:
        for vote in election.votes:
            for p, u in zip(vote.projects, vote.points or [1] * len(vote.projects)):
                supporters[p].append((vote.voter_id, u))
        total = {p: sum(u for _, u in supporters[p]) for p in projects}
    else:
        for vote in election.votes:
            for p in vote.projects:
                supporters[p].append((vote.voter_id, 1))
        total = {p: len(supporters[p]) for p in projects}
    return voters, projects, cost, supporters, total, election.budget


def vote_counts(election: Election) -> dict[str, int]:
    """The number of votes that name each project."""
    counts = dict.fromkeys(election.projects, 0)
    for vote in election.votes:
        for p in vote.projects:
            counts[p] += 1
    return counts


def cost_of(election: Election, projects: Iterable[str]) -> float:
    """What buying the projects costs, added up in the order given."""
    return sum(election.projects[p].cost for p in projects)


def city_selection(election: Election) -> list[str]:
    """The projects the file marks as selected, in the file's order."""
    return [p for p, pr in election.projects.items() if pr.selected]


def greedy_by_votes(election: Election) -> list[str]:
    """Projects by number of votes (total points for point votes), most first, each bought
    when it fits into what is left of the budget; equal scores: the cheaper first, then the
    file's order. A project without votes (or points) is not bought."""
    return fill_greedy(election, [])


def fill_greedy(election: Election, outcome: Sequence[str]) -> list[str]:
    """The outcome, then greedy by votes over the other projects with what the outcome
    leaves of the budget: the order and the tie rule of greedy_by_votes."""
    chosen = list(outcome)
    taken = set(chosen)
    left = election.budget - cost_of(election, chosen)
    for p in greedy_order(election):
        cost = election.projects[p].cost
        if p not in taken and cost <= left:
            chosen.append(p)
            left -= cost
    return chosen


def greedy_order(election: Election) -> list[str]:
    """The projects with votes (points, for point votes), most first; equal scores: the
    cheaper first, then the file's order."""
    score: dict[str, float] = dict.fromkeys(election.projects, 0)
    for vote in election.votes:
        for i, p in enumerate(vote.projects):
            score[p] += 1 if vote.points is None else vote.points[i]
    order = sorted(election.projects, key=lambda p: (-score[p], election.projects[p].cost))
    return [p for p in order if score[p] > 0]


@dataclass(frozen=True)
class Metrics:
    """What an outcome gives the voters."""

    projects: int
    spent: float
    satisfied: float  # the share of voters with at least one project of theirs funded


def voter_metrics(election: Election, outcome: Sequence[str]) -> Metrics:
    """A voter counts as satisfied when the outcome funds a project on its ballot (one it
    gave points to, for point votes); voters with empty ballots count as not satisfied.
    The figures are those of the metrics in quorix.outcomes."""
    from .outcomes import METRIC, Measured, ballots, satisfaction

    voters = satisfaction(election, ballots(election), outcome)
    measured = Measured(election, list(outcome), voters, voters)
    selected, spent, satisfied = (METRIC[k].compute(measured) or 0 for k in ("selected", "spent", "satisfied"))
    return Metrics(int(selected), spent, float(satisfied))


@dataclass(frozen=True)
class Outcomes:
    """The outcomes shown for one election, in purchase order (the city's in file order)."""

    equal_shares: list[str]
    add_one: list[str]
    city: list[str] | None  # None when the file does not mark the selected projects
    greedy: list[str]
    add_one_greedy: list[str]  # add-one, then greedy by votes on what is left


def run_outcomes(election: Election, utility: str = "cost") -> Outcomes:
    from .outcomes import compute_outcomes

    done = compute_outcomes(election, utility)
    return Outcomes(equal_shares=done["es"] or [], add_one=done["add1"] or [], city=done["city"],
                    greedy=done["greedy"] or [], add_one_greedy=done["add1-greedy"] or [])
