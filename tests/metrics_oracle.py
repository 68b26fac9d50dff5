"""The voter metrics as first written in Python, kept as the oracle the native ones must
match value for value: per voter the built-in sum of the costs from int 0, over the
voters math.fsum, and the voters of each district."""

from __future__ import annotations

import math


def ballots(election):
    at = {p: i for i, p in enumerate(election.projects)}
    return [[at[p] for p in v.projects] if v.points is None else
            [at[p] for p, pts in zip(v.projects, v.points) if pts > 0] for v in election.votes]


def satisfaction(election, own, outcome):
    funded = set(outcome)
    hit = [1 if p in funded else 0 for p in election.projects]
    paid = [pr.cost if p in funded else 0 for p, pr in election.projects.items()]
    return [sum(map(hit.__getitem__, b)) for b in own], [sum(map(paid.__getitem__, b)) for b in own]


def _mean(xs):
    return math.fsum(xs) / len(xs) if xs else None


def _spread(xs):
    m = _mean(xs)
    return None if m is None else math.sqrt(math.fsum((x - m) ** 2 for x in xs) / len(xs))


def _share(hits, of):
    return hits / of if of else None


def figures(count, money, reference_money):
    return {"satisfied": _share(sum(1 for c in count if c > 0), len(count)) or 0.0,
            "money_mean": _mean(money), "money_spread": _spread(money),
            "count_mean": _mean([float(c) for c in count]), "count_spread": _spread([float(c) for c in count]),
            "better_off": _share(sum(1 for a, b in zip(money, reference_money) if a > b), len(money)),
            "worse_off": _share(sum(1 for a, b in zip(money, reference_money) if a < b), len(money))}


def measure(election, outcomes, reference):
    """Per outcome: (count, money, figures)."""
    own = ballots(election)
    sat = [satisfaction(election, own, o) for o in outcomes]
    return [(c, m, figures(c, m, sat[reference][1])) for c, m in sat]


def district_voters(election, where):
    """where: the district of each project, by position."""
    voters = dict.fromkeys(sorted(set(where)), 0)
    for own in ballots(election):
        for d in {where[i] for i in own}:
            voters[d] += 1
    return voters
