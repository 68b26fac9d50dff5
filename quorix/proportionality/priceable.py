"""Priceability: a voter budget b with n·b >= B and payments, each voter paying at most b
and only for winners it named, that pay every winner's cost exactly, while for every
project outside the outcome that someone named its supporters keep at most its cost.

An equal-shares outcome is shown priceable by its own run: the projects bought in the
run's order, each paid by its supporters at one price per unit of utility, capped by
what they hold, all in exact fractions; the checks above are then made on those
payments. Any other outcome goes to a linear program (HiGHS) that maximises the margin
by which the supporters of the projects left out stay below their costs: a margin
clearly above zero shows a price system, one clearly below shows none, one within the
solver's tolerance of zero decides nothing."""

from __future__ import annotations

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


def run_prices(profile: Profile, run: PricedRun) -> Fraction | None:
    """The voter budget of the run's price system, checked exactly; None where the run,
    replayed exactly, is not one (the double run parted from exact arithmetic)."""
    n = profile.voters
    if n == 0 or run.budget * profile.unit < profile.budget:
        return None
    b = run.budget / n
    won = set(run.order)
    # Voters with the same winners (and, with points, the same points on them) pay alike.
    classes: dict[tuple[tuple[int, int], ...], int] = {}
    of_ballot: list[tuple[tuple[int, ...], tuple[tuple[int, int], ...], int]] = []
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
    money = {key: b for key in classes}
    utility = {key: dict(key) for key in classes}
    for p in run.order:
        payers = [(key, u[p]) for key, u in utility.items() if u.get(p, 0) > 0]
        cost = Fraction(profile.cost[p], profile.unit)
        if sum(classes[k] * money[k] for k, _ in payers) < cost:
            return None
        payers.sort(key=lambda e: money[e[0]] / e[1])
        paid, weight, at = Fraction(0), sum(classes[k] * u for k, u in payers), 0
        while at < len(payers) and weight and money[payers[at][0]] / payers[at][1] * weight < cost - paid:
            k, u = payers[at]
            paid += classes[k] * money[k]
            weight -= classes[k] * u
            at += 1
        price = (cost - paid) / weight if weight else Fraction(0)
        for k, u in payers:
            money[k] -= min(money[k], price * u)
    if not _pays_exactly(profile, run, classes, money, b):
        return None
    left: dict[int, Fraction] = {}
    for ballot, key, count in of_ballot:
        for q in ballot:
            if q not in won:
                left[q] = left.get(q, Fraction(0)) + count * money[key]
    if all(amount * profile.unit <= profile.cost[q] for q, amount in left.items()):
        return b
    return None


def _pays_exactly(profile: Profile, run: PricedRun, classes: dict[tuple[tuple[int, int], ...], int],
                  money: dict[tuple[tuple[int, int], ...], Fraction], b: Fraction) -> bool:
    """What the voters paid in all is the winners' cost and nobody holds less than 0."""
    spent = sum((classes[k] * (b - money[k]) for k in classes), Fraction(0))
    return all(m >= 0 for m in money.values()) and spent * profile.unit == sum(profile.cost[p] for p in run.order)


@dataclass(frozen=True)
class LpAnswer:
    holds: bool
    voter_budget: float | None


def lp_prices(profile: Profile, outcome: Sequence[int], deadline: float) -> LpAnswer:
    """The linear program's verdict; Undecided where its margin is within tolerance of
    zero or it did not finish."""
    n, won = profile.voters, set(outcome)
    scale = max(profile.budget, max(profile.cost, default=0), 1)
    for p in outcome:  # a winner with a cost and no supporter cannot be paid for
        if profile.cost[p] > 0 and not any(p in ballot for ballot in profile.ballots):
            return LpAnswer(False, None)
    named = sorted({q for ballot in profile.ballots for q in ballot if q not in won})
    # Columns: 0 is b, 1 the margin, then one payment per ballot group and winner it names.
    cost_row: dict[int, list[tuple[int, float]]] = {p: [] for p in outcome}
    left_rows: dict[int, list[tuple[int, float]]] = {q: [] for q in named}
    left_b: dict[int, float] = dict.fromkeys(named, 0.0)
    rows: list[tuple[float, float, list[tuple[int, float]]]] = []
    column = 2
    for g, ballot in enumerate(profile.ballots):
        w = float(len(profile.members[g]))
        pays = [p for p in ballot if p in won]
        cols = list(range(column, column + len(pays)))
        column += len(pays)
        for p, c in zip(pays, cols):
            cost_row[p].append((c, 1.0))
        if pays:
            rows.append((-INF, 0.0, [(c, 1.0) for c in cols] + [(0, -w)]))
        for q in ballot:
            if q not in won:
                left_b[q] += w
                left_rows[q].extend((c, -1.0) for c in cols)
    for p in outcome:
        amount = profile.cost[p] / scale
        rows.append((amount, amount, cost_row[p]))
    for q in named:
        rows.append((-INF, profile.cost[q] / scale, [(0, left_b[q]), (1, 1.0)] + left_rows[q]))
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
    raise Undecided
