"""An election as the proportionality checks read it: every cost and the budget as the
file's decimals made whole by one common unit, each voter's approval set (the projects
it named; for point votes those given points above 0), and the voters grouped by
identical approval sets."""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from fractions import Fraction

from ..election import Election, parse_number


@dataclass(frozen=True)
class Profile:
    """Costs and budget in `unit`s (cost[p] / unit is project p's cost exactly); voters
    grouped: ballots[g] is the sorted project indices of group g, members[g] its voter
    indices (into voter_ids)."""

    projects: list[str]
    cost: list[int]
    budget: int
    unit: int
    voter_ids: list[str]
    ballots: list[tuple[int, ...]]
    members: list[list[int]]

    @property
    def voters(self) -> int:
        return len(self.voter_ids)

    def weight(self, g: int) -> int:
        return len(self.members[g])

    def money(self, amount: int) -> Fraction:
        """An amount in units, as the file's money."""
        return Fraction(amount, self.unit)

    def indices(self, ids: Iterable[str]) -> list[int]:
        index = {p: i for i, p in enumerate(self.projects)}
        return [index[p] for p in ids]


def exact_cost(election: Election, project_id: str) -> Fraction:
    """A project's cost as the file writes it; for a project built by hand, the decimal
    its float is written as."""
    pr = election.projects[project_id]
    scaled = Fraction(pr.cost_utility, election.cost_scale)
    return scaled if float(scaled) == float(pr.cost) else Fraction(repr(pr.cost) if isinstance(pr.cost, float)
                                                                   else pr.cost)


def exact_budget(election: Election) -> Fraction:
    """The budget as the file writes it; for an election built by hand, the decimal its
    float is written as."""
    text = election.meta.get("budget")
    value = parse_number(text) if text is not None else None
    if value is not None and float(value) == float(election.budget):
        return Fraction(value)
    return Fraction(repr(election.budget) if isinstance(election.budget, float) else election.budget)


def approval_sets(election: Election) -> list[tuple[str, frozenset[str]]]:
    """Per voter: its id and the projects it named (with points: those given points above 0)."""
    out = []
    for v in election.votes:
        named = v.projects if v.points is None else [p for p, x in zip(v.projects, v.points) if x > 0]
        out.append((v.voter_id, frozenset(named)))
    return out


def make_profile(election: Election) -> Profile:
    projects = list(election.projects)
    costs = [exact_cost(election, p) for p in projects]
    budget = exact_budget(election)
    unit = math.lcm(budget.denominator, *(c.denominator for c in costs))
    index = {p: i for i, p in enumerate(projects)}
    voter_ids: list[str] = []
    groups: dict[tuple[int, ...], list[int]] = {}
    for voter_id, named in approval_sets(election):
        key = tuple(sorted(index[p] for p in named if p in index))
        groups.setdefault(key, []).append(len(voter_ids))
        voter_ids.append(str(voter_id))
    return Profile(projects=projects, cost=[int(c * unit) for c in costs], budget=int(budget * unit), unit=unit,
                   voter_ids=voter_ids, ballots=list(groups), members=list(groups.values()))


def check_outcome(profile: Profile, outcome: Sequence[str]) -> list[int]:
    """The outcome's project indices; ValueError for a project not in the election or
    named twice."""
    index = {p: i for i, p in enumerate(profile.projects)}
    unknown = [p for p in outcome if p not in index]
    if unknown:
        raise ValueError(f"no project {', '.join(map(str, unknown))} in this election")
    seen = set()
    for p in outcome:
        if p in seen:
            raise ValueError(f"project {p} named twice in the outcome")
        seen.add(p)
    return [index[p] for p in outcome]
