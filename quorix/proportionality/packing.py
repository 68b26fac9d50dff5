"""The largest group of voters whose approved winners together stay within a worth: which
winner sets to take so that their union is worth at most a limit and as many voters as
possible hold one of them. Tried in order: all of them; the largest first, each taken
while the union still fits; then an integer program (HiGHS), whose answer is checked in
integers before it is used, and whose "none" is taken only with its bound clear of the
size needed."""

from __future__ import annotations

import time

from .justified import Undecided
from .solver import solve

# A bound within this of the size needed does not rule the size out.
BOUND_MARGIN = 0.5


def pack(sets: dict[frozenset[int], int], worth: list[int], limit: int, need: int,
         deadline: float) -> tuple[list[frozenset[int]] | None, str]:
    usable = {key: count for key, count in sets.items() if sum(worth[p] for p in key) <= limit}
    if sum(usable.values()) < need:
        return None, "exact"
    if _fits(list(usable), worth, limit):
        return list(usable), "exact"
    chosen: list[frozenset[int]] = []
    union: frozenset[int] = frozenset()
    held = 0
    for key, count in sorted(usable.items(), key=lambda kv: (-kv[1], sorted(kv[0]))):
        if _worth(union | key, worth) <= limit:
            chosen.append(key)
            union |= key
            held += count
            if held >= need:
                return _all_within(usable, union), "exact"
    return _by_solver(usable, worth, limit, need, deadline)


def _worth(projects: frozenset[int], worth: list[int]) -> int:
    return sum(worth[p] for p in projects)


def _fits(keys: list[frozenset[int]], worth: list[int], limit: int) -> bool:
    return _worth(frozenset().union(*keys), worth) <= limit


def _all_within(usable: dict[frozenset[int], int], union: frozenset[int]) -> list[frozenset[int]]:
    return [key for key in usable if key <= union]


def _by_solver(usable: dict[frozenset[int], int], worth: list[int], limit: int, need: int,
               deadline: float) -> tuple[list[frozenset[int]] | None, str]:
    """max Σ count·x_S subject to x_S <= y_p (p in S), Σ worth_p·y_p <= limit; y binary."""
    keys = list(usable)
    projects = sorted(frozenset().union(*keys))
    column = {p: i for i, p in enumerate(projects)}
    first = len(projects)
    scale = max(limit, 1)
    cost = [0.0] * first + [float(usable[key]) for key in keys]
    rows: list[tuple[float, float, list[tuple[int, float]]]] = [
        (-float("inf"), 0.0, [(first + s, 1.0), (column[p], -1.0)]) for s, key in enumerate(keys) for p in key]
    rows.append((-float("inf"), limit / scale, [(column[p], worth[p] / scale) for p in projects]))
    seconds = deadline - time.monotonic()
    if seconds <= 0:
        raise Undecided
    answer = solve(cost, [0.0] * len(cost), [1.0] * len(cost), rows, maximize=True, integer=list(range(first)),
                   seconds=seconds)
    if answer.status != "optimal":
        raise Undecided
    if answer.values:
        union = frozenset(p for p in projects if answer.values[column[p]] > 0.5)
        within = _all_within(usable, union)
        if _worth(union, worth) <= limit and sum(usable[k] for k in within) >= need:
            return within, "exact"  # checked in integers just above
    if answer.bound < need - BOUND_MARGIN:
        return None, "solver"
    raise Undecided
