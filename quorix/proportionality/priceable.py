"""Priceability: a voter budget b with n·b >= B and payments, each voter paying at most b
and only for winners it named, that pay every winner's cost exactly, while for every
project outside the outcome that someone named its supporters keep at most its cost.

An equal-shares outcome is shown priceable by its own run: the projects bought in the
run's order, each paid by its supporters at one price per unit of utility, capped by
what they hold, all in exact fractions; the checks above are then made on those
payments. Any other outcome: first a check in integers that some project left out has
supporters who could not spend their share on the winners they named (then no prices
exist); then linear programs (HiGHS) that maximise the margin by which the supporters
of the projects left out stay below their costs, a small one where voters naming the
same winners pay alike, then the whole one: a margin clearly above zero shows a price
system, one clearly below shows none, one within the solver's tolerance of zero
decides nothing."""

from __future__ import annotations

import math
import time
from collections.abc import Sequence
from dataclasses import dataclass
from fractions import Fraction

from .justified import Undecided
from .profile import Profile
from .solver import INF, solve

# The margin, in budgets, that the linear program's answer must clear.
MARGIN = 1e-6


@dataclass(frozen=True)
class PricedRun:
    """A run of equal shares: the projects (indices) in purchase order, the budget it
    dealt out (the virtual budget of an add-one rerun), and per voter its utilities
    for the projects it named (None: every supporter's the same, as with cost and
    approval utilities, where one price per project is one payment per supporter)."""

    order: list[int]
    budget: Fraction
    points: list[dict[int, int]] | None = None


Key = tuple[tuple[int, int], ...]  # a class of voters: (winner, utility) for the winners it named


def run_prices(profile: Profile, run: PricedRun) -> Fraction | None:
    """The voter budget of the run's price system, checked exactly; None where the run,
    replayed exactly, is not one (the double run parted from exact arithmetic)."""
    n = profile.voters
    if n == 0 or run.budget * profile.unit < profile.budget:
        return None
    b = run.budget / n
    won = set(run.order)
    # Voters with the same winners (and, with points, the same points on them) pay alike.
    classes: dict[Key, int] = {}
    of_ballot: list[tuple[tuple[int, ...], Key, int]] = []
    for g, ballot in enumerate(profile.ballots):
        if run.points is None:
            keys = {tuple((p, 1) for p in ballot if p in won): len(profile.members[g])}
        else:
            keys = {}
            for v in profile.members[g]:
                key = tuple((p, run.points[v].get(p, 0)) for p in ballot if p in won)
                keys[key] = keys.get(key, 0) + 1
        for key, count in keys.items():
            classes[key] = classes.get(key, 0) + count
            of_ballot.append((ballot, key, count))
    # Each class's money is an index into `amounts`: classes that hold the same amount
    # share it, so each round computes once per amount held. Amounts are whole numbers
    # of 1/scale, the scale growing as prices need: integers, not fractions.
    ledger = Ledger(b, profile.unit)
    held = dict.fromkeys(classes, 0)
    payers_of: dict[int, list[tuple[Key, int]]] = {p: [] for p in run.order}
    for key in classes:
        for p, u in key:
            if u > 0 and p in payers_of:
                payers_of[p].append((key, u))
    for p in run.order:
        alike: dict[tuple[int, int], int] = {}
        for k, u in payers_of[p]:
            alike[held[k], u] = alike.get((held[k], u), 0) + classes[k]
        after = ledger.pay(profile.cost[p], alike)
        if after is None:
            return None
        for k, u in payers_of[p]:
            held[k] = after[held[k], u]
    amounts, scale = ledger.amounts, ledger.scale
    spent = sum(w * (amounts[0] - amounts[held[k]]) for k, w in classes.items())
    if spent * profile.unit != sum(profile.cost[p] for p in run.order) * scale:
        return None
    left: dict[int, dict[int, int]] = {}
    for ballot, key, count in of_ballot:
        for q in ballot:
            if q not in won:
                per = left.setdefault(q, {})
                per[held[key]] = per.get(held[key], 0) + count
    for q, per in left.items():
        if sum(amounts[a] * w for a, w in per.items()) * profile.unit > profile.cost[q] * scale:
            return None
    return b


class Ledger:
    """Amounts of money as whole numbers of 1/scale (amounts[0] the voter budget)."""

    def __init__(self, b: Fraction, unit: int) -> None:
        self.scale = b.denominator * unit
        self.amounts = [b.numerator * unit]
        self.unit = unit

    def pay(self, cost: int, alike: dict[tuple[int, int], int]) -> dict[tuple[int, int], int] | None:
        """Payers pay a project's cost (in the profile's units) at one price per unit of
        utility, each at most what it holds. alike: (amount index, utility) -> voters.
        Returns each (amount index, utility)'s amount index after paying; None where all
        they hold is less than the cost."""
        amounts = self.amounts
        c = cost * (self.scale // self.unit)
        if sum(amounts[a] * w for (a, _), w in alike.items()) < c:
            return None
        if all(u == 1 for _, u in alike):
            entries = sorted(alike.items(), key=lambda e: amounts[e[0][0]])
        else:
            entries = sorted(alike.items(), key=lambda e: Fraction(amounts[e[0][0]], e[0][1]))
        paid, weight = 0, sum(u * w for (_, u), w in entries)
        for (a, u), w in entries:  # those who hold less than the price pay all they hold
            if not amounts[a] * weight < (c - paid) * u:
                break
            paid += amounts[a] * w
            weight -= u * w
        price = 0
        if weight:
            rest = c - paid
            factor = weight // math.gcd(rest, weight)
            if factor != 1:
                self.scale *= factor
                self.amounts = [x * factor for x in self.amounts]
            price = rest * factor // weight
        after = {}
        for a, u in alike:
            m = self.amounts[a]
            self.amounts.append(m - min(m, price * u))
            after[a, u] = len(self.amounts) - 1
        return after


@dataclass(frozen=True)
class Unpriced:
    """Why no price system exists: the voters who named `project`, outside the outcome,
    and whose named winners all lie within `winners`; with any voter budget b >= B/n
    they keep at least their number times b less the cost of those winners, which
    is more than the project's cost."""

    project: int
    winners: frozenset[int]
    voters: int


CANDIDATE_SETS = 20  # per project, the winner sets (most voters first) tried as bounds


def unpriced(profile: Profile, outcome: Sequence[int]) -> Unpriced | None:
    """A group that keeps too much whatever the prices, found in integers; None where
    none of the sets tried shows one (which proves nothing)."""
    won = set(outcome)
    n, budget = profile.voters, profile.budget
    by_project: dict[int, dict[frozenset[int], int]] = {}
    for g, ballot in enumerate(profile.ballots):
        winners = frozenset(p for p in ballot if p in won)
        for q in ballot:
            if q not in won:
                sets = by_project.setdefault(q, {})
                sets[winners] = sets.get(winners, 0) + len(profile.members[g])
    # Voters who got no winner at all first, for every project; then the winner sets
    # held by most of a project's supporters.
    for q in sorted(by_project):
        count = by_project[q].get(frozenset(), 0)
        if count * budget > n * profile.cost[q]:
            return Unpriced(q, frozenset(), count)
    for q in sorted(by_project):
        sets = by_project[q]
        for y in sorted(sets, key=lambda v: (-sets[v], sorted(v)))[:CANDIDATE_SETS]:
            count = sum(w for v, w in sets.items() if v <= y)
            if count * budget > n * (profile.cost[q] + sum(profile.cost[p] for p in y)):
                return Unpriced(q, y, count)
    return None


@dataclass(frozen=True)
class LpAnswer:
    holds: bool
    voter_budget: float | None


def alike_prices(profile: Profile, outcome: Sequence[int], deadline: float) -> LpAnswer | None:
    """Prices under which voters who name the same winners pay and keep alike: a linear
    program of one row per such class, much smaller than lp_prices', whose feasible
    answers are price systems. A margin clearly above zero shows priceability; None
    where it does not (which proves nothing)."""
    n, won = profile.voters, set(outcome)
    scale = max(profile.budget // max(n, 1), 1)  # money in voters' shares: b near 1
    classes: dict[tuple[int, ...], int] = {}
    named_by: dict[int, dict[tuple[int, ...], int]] = {}
    for g, ballot in enumerate(profile.ballots):
        w = len(profile.members[g])
        winners = tuple(p for p in ballot if p in won)
        classes[winners] = classes.get(winners, 0) + w
        for q in ballot:
            if q not in won:
                per = named_by.setdefault(q, {})
                per[winners] = per.get(winners, 0) + w
    # Columns: 0 is b, 1 the margin, then each class's payment to each of its winners.
    column: dict[tuple[tuple[int, ...], int], int] = {}
    for k in classes:
        for p in k:
            column[k, p] = 2 + len(column)
    rows: list[tuple[float, float, list[tuple[int, float]]]] = []
    for k, w in classes.items():
        if k:
            rows.append((-INF, 0.0, [(column[k, p], 1.0) for p in k] + [(0, -float(w))]))
    for p in outcome:
        amount = profile.cost[p] / scale
        rows.append((amount, amount, [(column[k, p], 1.0) for k in classes if p in k]))
    for q in sorted(named_by):
        per = named_by[q]
        # What its supporters keep: each class's share of what the class keeps.
        entries = [(0, float(sum(per.values()))), (1, 1.0)]
        entries += [(column[k, p], -count / classes[k]) for k, count in per.items() for p in k]
        rows.append((-INF, profile.cost[q] / scale, entries))
    width = 2 + len(column)
    seconds = deadline - time.monotonic()
    if seconds <= 0:
        return None
    answer = solve([0.0, 1.0] + [0.0] * (width - 2), [profile.budget / scale / n, -INF] + [0.0] * (width - 2),
                   [INF, 1.0] + [INF] * (width - 2), rows, maximize=True, seconds=seconds)
    if answer.status == "optimal" and answer.objective > MARGIN:
        return LpAnswer(True, answer.values[0] * scale / profile.unit)
    return None


def lp_prices(profile: Profile, outcome: Sequence[int], deadline: float) -> LpAnswer:
    """The linear program's verdict; Undecided where its margin is within tolerance of
    zero or it did not finish.

    Voters pay alike where they name the same winners, so payments are flows from each
    set of winners named (a class) to its winners; what a voter keeps matters only to
    the projects outside the outcome it named, so it is one amount per ballot group
    that names such a project, and one per class for the rest."""
    n, won = profile.voters, set(outcome)
    scale = max(profile.budget // max(n, 1), 1)  # money in voters' shares: b near 1
    for p in outcome:  # a winner with a cost and no supporter cannot be paid for
        if profile.cost[p] > 0 and not any(p in ballot for ballot in profile.ballots):
            return LpAnswer(False, None)
    named = sorted({q for ballot in profile.ballots for q in ballot if q not in won})
    # Columns: 0 is b, 1 the margin; then per class its flows to its winners and its
    # voters' keeping; then per ballot group naming a project outside, its keeping.
    classes: dict[tuple[int, ...], list[int]] = {}
    for g, ballot in enumerate(profile.ballots):
        winners = tuple(p for p in ballot if p in won)
        if winners:
            classes.setdefault(winners, []).append(g)
    cost_row: dict[int, list[tuple[int, float]]] = {p: [] for p in outcome}
    left_rows: dict[int, list[tuple[int, float]]] = {q: [] for q in named}
    left_b: dict[int, float] = dict.fromkeys(named, 0.0)
    rows: list[tuple[float, float, list[tuple[int, float]]]] = []
    upper_b: list[int] = []  # per keeping column, its voters (it holds at most that many times b)
    keeping: list[int] = []
    column = 2
    for g, ballot in enumerate(profile.ballots):
        if not any(p in won for p in ballot):
            for q in ballot:
                left_b[q] += len(profile.members[g])
    for winners, groups in classes.items():
        flows = list(range(column, column + len(winners)))
        column += len(winners)
        for p, c in zip(winners, flows):
            cost_row[p].append((c, 1.0))
        # Σ flows = Σ over its voters of (b - kept): flows + kept - voters·b = 0.
        balance = [(c, 1.0) for c in flows]
        voters = 0
        rest = 0
        for g in groups:
            w = len(profile.members[g])
            voters += w
            outside = [q for q in profile.ballots[g] if q not in won]
            if outside:
                balance.append((column, 1.0))
                for q in outside:
                    left_rows[q].append((column, 1.0))
                upper_b.append(w)
                keeping.append(column)
                column += 1
            else:
                rest += w
        if rest:
            balance.append((column, 1.0))
            upper_b.append(rest)
            keeping.append(column)
            column += 1
        balance.append((0, -float(voters)))
        rows.append((0.0, 0.0, balance))
    for p in outcome:
        amount = profile.cost[p] / scale
        rows.append((amount, amount, cost_row[p]))
    for q in named:
        rows.append((-INF, profile.cost[q] / scale, [(0, left_b[q]), (1, 1.0)] + left_rows[q]))
    # A keeping column holds at most its voters times b: kept - voters·b <= 0.
    for c, w in zip(keeping, upper_b):
        rows.append((-INF, 0.0, [(c, 1.0), (0, -float(w))]))
    lower = [profile.budget / scale / n, -INF] + [0.0] * (column - 2)
    upper = [INF, 1.0] + [INF] * (column - 2)
    objective = [0.0, 1.0] + [0.0] * (column - 2)
    seconds = deadline - time.monotonic()
    if seconds <= 0:
        raise Undecided
    answer = solve(objective, lower, upper, rows, maximize=True, seconds=seconds)
    if answer.status == "optimal" and answer.objective > MARGIN:
        return LpAnswer(True, answer.values[0] * scale / profile.unit)
    if answer.status == "optimal" and answer.objective < -MARGIN:
        return LpAnswer(False, None)
    if answer.status == "optimal":
        raise Undecided("the linear program's answer lies within its tolerance of the boundary")
    raise Undecided
