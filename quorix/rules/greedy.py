"""The simple rules beside equal shares: the projects the city selected, greedy by votes,
and greedy by votes filling what another outcome leaves of the budget."""

from __future__ import annotations

from collections.abc import Iterable, Sequence

from ..election import Election
from .native import tallies


def vote_counts(election: Election) -> dict[str, int]:
    """The number of votes that name each project."""
    tallied = tallies(election)
    if tallied is not None:
        return dict(zip(election.projects, tallied[0]))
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
    tallied = tallies(election)
    if tallied is not None:
        score.update(zip(election.projects, tallied[1]))
    else:
        for vote in election.votes:
            for i, p in enumerate(vote.projects):
                score[p] += 1 if vote.points is None else vote.points[i]
    order = sorted(election.projects, key=lambda p: (-score[p], election.projects[p].cost))
    return [p for p in order if score[p] > 0]
