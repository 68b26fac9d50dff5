"""The arguments of the equal-shares functions, from a read election, under each
utility a voter may have for a project it names."""

from __future__ import annotations

from ..election import POINT_VOTES, Election

UTILITIES = ("cost", "approval", "points")
# What each utility counts, in a phrase.
UTILITY_MEANING = {"approval": "1 for each project a voter names",
                   "points": "the points a voter gives each project",
                   "cost": "a project's cost for each voter who names it"}

# The six arguments of equal_shares_utils and equal_shares_add1.
EqualSharesArgs = tuple[
    list[str], list[str], dict[str, float], dict[str, list[tuple[str, int]]], dict[str, int], float
]


def default_utility(election: Election) -> str:
    """The utility a run takes where none is named: "points" for cumulative and scoring
    votes (the points given), "approval" for approval and ordinal votes (1 per project
    named). Equal shares then counts, per project, the supporters who can pay their
    share, weighted by their points: the outcome the cities that use the method compute."""
    return "points" if election.vote_type in POINT_VOTES else "approval"


def utility_of(election: Election, utility: str | None) -> str:
    """The utility named, checked, or the election's default where None."""
    if utility is None:
        return default_utility(election)
    if utility not in UTILITIES:
        raise ValueError(f"unknown utility {utility!r} (choose from {', '.join(UTILITIES)})")
    return utility


def equal_shares_args(election: Election, utility: str | None = None) -> EqualSharesArgs:
    """The six arguments of equal_shares_utils and equal_shares_add1.

    utility: "approval" (utility 1), "points" (the points the voter gave, in the file's
    smallest unit of points; 1 for approval and ordinal votes) or "cost" (an approver's
    utility for a project is its cost, in the file's smallest unit of money when costs
    have decimals); None, the default: default_utility(election), approval or points by
    the kind of vote.
    """
    utility = utility_of(election, utility)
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
