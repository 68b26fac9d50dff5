"""The arguments of the equal-shares functions, from a read election, under each
utility a voter may have for a project it names."""

from __future__ import annotations

from ..election import POINT_VOTES, Election

UTILITIES = ("cost", "approval", "points")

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
