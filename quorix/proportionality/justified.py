"""The search for a group let down: a set of projects T that a group of voters all named,
whose share of the budget would pay for T, and an outcome that gives none of them (EJR)
or all of them together (PJR) what T is worth, even up to one project.

For a set T, the voters who named all of T number support(T), and a group of them is
cohesive when its size times B is at least n times c(T). Support shrinks as T grows
while n·c(T) grows, so "some group is cohesive for T" is inherited by every subset of T:
a depth-first walk over sets of projects in index order, each extended only while it is
cohesive (the frequent-itemset search with a threshold rising with cost), meets every
cohesive T. Voters are bits of Python ints, ordered by their cost satisfaction, so the
voters of T left unsatisfied are a bitwise AND with a prefix and a popcount. Every
comparison is of integers: costs and the budget in the election's smallest unit."""

from __future__ import annotations

import time
from bisect import bisect_right
from collections.abc import Callable, Iterator
from dataclasses import dataclass

import numpy as np

from .profile import Profile

COST, CARDINALITY = "cost", "cardinality"
MEASURES = (COST, CARDINALITY)
STEPS_BETWEEN_CLOCK_READS = 256


class OutOfTime(Exception):
    """The time limit passed before the search finished."""


@dataclass(frozen=True)
class Found:
    projects: tuple[int, ...]  # T
    voters: list[int]  # the group, voter indices in the profile


@dataclass(frozen=True)
class Decided:
    """What a search found: a violation (`found`), or none; `by` is "exact" where the
    search was exhaustive, "solver" where an integer program ruled out some T."""

    found: Found | None
    by: str = "exact"


class Voters:
    """The voters as bit positions, in increasing cost satisfaction under the outcome."""

    def __init__(self, profile: Profile, won: frozenset[int]) -> None:
        self.profile, self.won = profile, won
        groups = len(profile.ballots)
        sat_cost = [sum(profile.cost[p] for p in b if p in won) for b in profile.ballots]
        sat_card = [sum(1 for p in b if p in won) for b in profile.ballots]
        order = sorted(range(groups), key=lambda g: sat_cost[g])
        weights = np.array([profile.weight(g) for g in order], dtype=np.int64)
        self.order = order
        self.starts = np.concatenate(([0], np.cumsum(weights)))[:-1] if groups else np.zeros(0, np.int64)
        self.sat_cost = [sat_cost[g] for g in order]  # per position in `order`
        self.sat_card = [sat_card[g] for g in order]
        self.cost_by_position = np.repeat(np.array(self.sat_cost, dtype=object), weights).tolist() if groups else []
        self.members: list[list[int]] = [profile.members[g] for g in order]
        approves = np.zeros((len(profile.projects), groups), dtype=bool)
        for k, g in enumerate(order):
            approves[list(profile.ballots[g]), k] = True
        self.bits = [_bits(np.repeat(row, weights)) for row in approves]
        card = np.repeat(np.array(self.sat_card, dtype=np.int64), weights)
        longest = max((len(b) for b in profile.ballots), default=0)
        self.card_at_most = [_bits(card <= j) for j in range(longest + 1)]
        self._prefix: dict[int, int] = {}

    def cost_at_most(self, amount: int) -> int:
        """The bits of the voters whose cost satisfaction is at most amount."""
        k = bisect_right(self.cost_by_position, amount)
        mask = self._prefix.get(k)
        if mask is None:
            mask = self._prefix[k] = (1 << k) - 1
        return mask

    def satisfied_at_most(self, measure: str, amount: int) -> int:
        if amount < 0:
            return 0
        if measure == COST:
            return self.cost_at_most(amount)
        return self.card_at_most[min(amount, len(self.card_at_most) - 1)]

    def groups_of(self, bits: int) -> list[tuple[int, int]]:
        """The (position in `order`, number of voters) of the groups among the bits."""
        positions = _positions(bits)
        if not positions.size:
            return []
        k = np.searchsorted(self.starts, positions, side="right") - 1
        found, counts = np.unique(k, return_counts=True)
        return list(zip(found.tolist(), counts.tolist()))

    def voter_indices(self, bits: int) -> list[int]:
        out: list[int] = []
        for k, count in self.groups_of(bits):
            out.extend(self.members[k][:count])  # a group's bits are always all set or all clear
        return sorted(out)


def _bits(mask: np.ndarray) -> int:
    return int.from_bytes(np.packbits(mask, bitorder="little").tobytes(), "little")


def _positions(bits: int) -> np.ndarray:
    raw = np.frombuffer(bits.to_bytes((bits.bit_length() + 7) // 8, "little"), dtype=np.uint8)
    return np.flatnonzero(np.unpackbits(raw, bitorder="little"))


def cohesive_sets(profile: Profile, voters: Voters, deadline: float) -> Iterator[tuple[tuple[int, ...], int, int]]:
    """Every T with a cohesive group, as (T, the bits of its supporters, c(T)): the
    singletons first, then depth first. OutOfTime past the deadline."""
    n, budget, cost = profile.voters, profile.budget, profile.cost
    steps = 0

    def cohesive(bits: int, c: int) -> bool:
        support = bits.bit_count()
        return support > 0 and support * budget >= n * c

    items = [p for p in range(len(profile.projects)) if cohesive(voters.bits[p], cost[p])]
    for p in items:
        yield (p,), voters.bits[p], cost[p]
    stack: list[tuple[tuple[int, ...], int, int, int]] = [
        ((p,), voters.bits[p], cost[p], i) for i, p in reversed(list(enumerate(items)))]
    while stack:
        t, bits, c, at = stack.pop()
        steps += 1
        if steps % STEPS_BETWEEN_CLOCK_READS == 0 and time.monotonic() > deadline:
            raise OutOfTime
        grown: list[tuple[tuple[int, ...], int, int, int]] = []
        for j in range(at + 1, len(items)):
            q = items[j]
            joint = bits & voters.bits[q]
            if cohesive(joint, c + cost[q]):
                grown.append(((*t, q), joint, c + cost[q], j))
        for entry in grown:
            yield entry[:3]
        stack.extend(reversed(grown))


def unsatisfied(voters: Voters, t: tuple[int, ...], bits: int, c: int, measure: str, any_project: bool) -> int:
    """The bits of T's supporters left unsatisfied: s(A_i ∩ W) < s(T), and s(A_i ∩ W) +
    s({p}) <= s(T) for the project p of T outside W that helps most (any_project: least)."""
    missing = [p for p in t if p not in voters.won]
    if not missing:
        return 0
    if measure == COST:
        size = c
        worth = [voters.profile.cost[p] for p in missing]
    else:
        size, worth = len(t), [1]
    most = min(worth) if any_project else max(worth)
    return bits & voters.satisfied_at_most(measure, min(size - most, size - 1))


def is_cohesive(profile: Profile, size: int, c: int) -> bool:
    return size > 0 and size * profile.budget >= profile.voters * c


def search_ejr(profile: Profile, voters: Voters, measure: str, any_project: bool, deadline: float) -> Decided:
    for t, bits, c in cohesive_sets(profile, voters, deadline):
        left = unsatisfied(voters, t, bits, c, measure, any_project)
        if left and is_cohesive(profile, left.bit_count(), c):
            return Decided(Found(t, voters.voter_indices(left)))
    return Decided(None)


class Undecided(Exception):
    """A solver could not settle a case within its tolerance or time."""


# The largest group of winner sets (A_i ∩ W of voters left unsatisfied) whose union is
# worth at most a limit: (winner sets with their voters, each project's worth, the
# limit, the group size needed, the deadline) -> (the chosen winner sets, or None where
# no choice reaches the size; "exact" or "solver"). Undecided where neither is shown.
Packer = Callable[[dict[frozenset[int], int], list[int], int, int, float], tuple[list[frozenset[int]] | None, str]]


def search_pjr(profile: Profile, voters: Voters, measure: str, deadline: float, pack: Packer) -> Decided:
    """PJR up to one: a cohesive group among T's supporters whose approved winners
    together are worth at most s(T) minus the most a missing project of T is worth (and
    less than s(T)). Each member is then unsatisfied in the EJR sense, so only those
    voters are considered; `pack` chooses among their winner sets."""
    by = "exact"
    worth = profile.cost if measure == COST else [1] * len(profile.projects)
    won = voters.won
    for t, bits, c in cohesive_sets(profile, voters, deadline):
        left = unsatisfied(voters, t, bits, c, measure, False)
        if not left or not is_cohesive(profile, left.bit_count(), c):
            continue
        size = sum(worth[p] for p in t)
        limit = min(size - max(worth[p] for p in t if p not in won), size - 1)
        groups = voters.groups_of(left)
        winners = [frozenset(p for p in profile.ballots[voters.order[k]] if p in won) for k, _ in groups]
        sets: dict[frozenset[int], int] = {}
        for key, (_, count) in zip(winners, groups):
            sets[key] = sets.get(key, 0) + count
        need = max(1, -(-profile.voters * c // profile.budget)) if profile.budget > 0 else 1
        chosen, how = pack(sets, worth, limit, need, deadline)
        if how == "solver":
            by = "solver"
        if chosen is None:
            continue
        union = frozenset().union(*chosen)
        members = sorted(v for key, (k, count) in zip(winners, groups) if key <= union
                         for v in voters.members[k][:count])
        return Decided(Found(t, members))
    return Decided(None, by)
