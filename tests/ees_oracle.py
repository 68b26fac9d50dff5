"""Exact equal shares (with its completions) and maximin support, written plainly in
Fractions: the oracles the compiled rules are checked against. An election here is a
list of costs, a list of ballots (sets of project indices) and a budget; ties go to the
cheapest, then the largest total utility (`utility`, per project), then the first."""

from __future__ import annotations

from fractions import Fraction
from itertools import combinations
from math import lcm


def _winner(tied: list[int], costs: list[Fraction], utility: list[int]) -> int:
    return min(tied, key=lambda p: (costs[p], -utility[p], p))


def _group(p: int, costs: list[Fraction], ballots: list[set[int]], money: list[Fraction]) -> list[int]:
    """The largest k richest supporters of p who each hold at least cost ÷ k."""
    supporters = sorted((i for i, b in enumerate(ballots) if p in b), key=lambda i: -money[i])
    best: list[int] = []
    for k in range(1, len(supporters) + 1):
        if money[supporters[k - 1]] * k >= costs[p]:
            best = supporters[:k]
    return best


def ees_run(costs: list[Fraction], ballots: list[set[int]], per_voter: Fraction, measure: str,
            utility: list[int]) -> list[int]:
    money = [Fraction(per_voter)] * len(ballots)
    bought: list[int] = []
    while True:
        scored: dict[int, tuple[Fraction, list[int]]] = {}
        for p in range(len(costs)):
            if p in bought or costs[p] <= 0:
                continue
            group = _group(p, costs, ballots, money)
            if group:
                scored[p] = (Fraction(len(group)) if measure == "cost" else Fraction(len(group)) / costs[p], group)
        if not scored:
            return bought
        top = max(s for s, _ in scored.values())
        w = _winner([p for p, (s, _) in scored.items() if s == top], costs, utility)
        for i in scored[w][1]:
            money[i] -= costs[w] / len(scored[w][1])
        bought.append(w)


def _spent(costs: list[Fraction], outcome: list[int]) -> Fraction:
    return sum((costs[p] for p in outcome), Fraction(0))


def settled_beyond(costs: list[Fraction]) -> Fraction:
    """Above this, every test of every run passes for whole supporter lists: runs agree."""
    return 2 * sum(abs(c) for c in costs) + 1


def ees_add_one(costs, ballots, budget, measure, utility, unit=Fraction(1)) -> list[int]:
    start = Fraction(budget) / len(ballots)
    adopted = ees_run(costs, ballots, start, measure, utility)
    i = 1
    while start + (i - 1) * unit <= settled_beyond(costs) + start:
        if all(p in adopted or c > budget - _spent(costs, adopted) for p, c in enumerate(costs)):
            break
        outcome = ees_run(costs, ballots, start + i * unit, measure, utility)
        if _spent(costs, outcome) > budget:
            break
        adopted, i = outcome, i + 1
    return adopted


def ees_add_opt_on_grid(costs, ballots, budget, measure, utility) -> list[int]:
    """The add-opt outcome from a walk over every b = budget ÷ n + j ÷ lcm(1..n): with
    whole costs, every change point is on that grid."""
    n = len(ballots)
    start, step = Fraction(budget) / n, Fraction(1, lcm(*range(1, n + 1)))
    best, most = ees_run(costs, ballots, start, measure, utility), None
    b = start
    while b <= settled_beyond(costs) + start:
        outcome = ees_run(costs, ballots, b, measure, utility)
        spent = _spent(costs, outcome)
        if spent <= budget and (most is None or spent > most):
            best, most = outcome, spent
        b += step
    return best


def support_value(costs: list[Fraction], ballots: list[set[int]], projects: list[int]) -> Fraction:
    """max over nonempty S of cost(S) ÷ (voters naming some project of S)."""
    best = Fraction(0)
    for size in range(1, len(projects) + 1):
        for subset in combinations(projects, size):
            named = sum(1 for b in ballots if b & set(subset))
            best = max(best, _spent(costs, list(subset)) / named)
    return best


def maximin(costs: list[Fraction], ballots: list[set[int]], budget, utility: list[int]) -> list[int]:
    chosen: list[int] = []
    while True:
        left = budget - _spent(costs, chosen)
        open_ = [p for p in range(len(costs)) if p not in chosen and 0 < costs[p] <= left
                 and any(p in b for b in ballots)]
        if not open_:
            return chosen
        values = {p: support_value(costs, ballots, chosen + [p]) for p in open_}
        least = min(values.values())
        chosen.append(_winner([p for p in open_ if values[p] == least], costs, utility))
