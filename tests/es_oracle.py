"""A slow, plain Python transcription of the equal-shares rule and its add-one
completion, used to check the module on random elections.

Doubles are Python floats (IEEE binary64, each operation rounded on its own);
integers are unbounded. Choices where the rule leaves room: projects with equal
remembered counts are examined in the order of `projects`; an undefined ratio
(NaN) sorts after every number, equal ratios keep the given order; a count is
remembered truncated toward zero, NaN as 0, saturating at the int64 range.
"""

import math

MISSING = "invalid unordered_map<K, T> key"
I64 = 2**63


def _lookup(mapping, key):
    if key not in mapping:
        raise IndexError(MISSING)
    return mapping[key]


def _remembered(count):
    if math.isnan(count):
        return 0
    if count >= 2.0**63:
        return I64 - 1
    if count < -(2.0**63):
        return -I64
    return int(count)


def _ratio_key(item):
    ratio, position = item
    return (math.isnan(ratio), 0.0 if math.isnan(ratio) else ratio, position)


def _div(a, b):
    """IEEE division of floats, as C++ does it (Python raises on division by zero)."""
    if b == 0:
        if math.isnan(a) or a == 0:
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def equal_shares(voters, projects, cost, supporters, total_utility, budget):
    budget = float(budget)
    money = {}
    n = len(voters)
    for v in voters:
        money[v] = _div(budget, float(n))
    order = []
    open_projects = {}
    for p in projects:
        c = float(_lookup(cost, p))
        if not c > 0:
            continue
        if len(_lookup(supporters, p)) == 0:
            continue
        t = _lookup(total_utility, p)
        if p not in open_projects:
            order.append(p)
        open_projects[p] = t
    position = {p: i for i, p in enumerate(order)}
    outcome = []
    while open_projects:
        best = 0.0
        ties = []
        unaffordable = []
        for p in sorted(open_projects, key=lambda q: (-open_projects[q], position[q])):
            if best > float(open_projects[p]):
                break
            c = float(cost[p])
            entries = supporters[p]
            available = 0.0
            for v, _ in entries:
                available += money.setdefault(v, 0.0)
            if c > available:
                unaffordable.append(p)
                continue
            ranked = sorted(
                ((_div(money[v], float(u)), i) for i, (v, u) in enumerate(entries)),
                key=_ratio_key,
            )
            paid = 0.0
            open_utility = total_utility[p]
            for _, i in ranked:
                v, u = entries[i]
                price = _div(c - paid, float(open_utility))
                count = _div(c, price)
                if float(u) * price > money[v]:
                    paid += money[v]
                    open_utility -= u
                    continue
                open_projects[p] = _remembered(count)
                if count > best:
                    best = count
                    ties = [p]
                elif count == best:
                    ties.append(p)
                break
        for p in unaffordable:
            del open_projects[p]
        if not ties:
            break
        lowest = min(float(cost[p]) for p in ties)
        ties = [p for p in ties if float(cost[p]) == lowest]
        highest = max(total_utility[p] for p in ties)
        w = [p for p in ties if total_utility[p] == highest][0]
        outcome.append(w)
        del open_projects[w]
        price = _div(float(cost[w]), best)
        for v, u in supporters[w]:
            share = float(u) * price
            m = money[v]
            money[v] = m - (m if m < share else share)
    return outcome


def equal_shares_add1(voters, projects, cost, supporters, total_utility, budget, max_reruns=2000):
    """The completion loop as written. Returns None when it has not ended after
    `max_reruns` reruns (the written loop need not end)."""
    budget = float(budget)
    current = equal_shares(voters, projects, cost, supporters, total_utility, budget)
    spent = 0.0
    for p in current:
        spent += float(cost[p])
    n = len(voters)
    share = _div(budget, float(n))
    t = 0 if math.isnan(share) else max(-I64, min(I64 - 1, int(share))) if math.isfinite(share) else (I64 - 1 if share > 0 else -I64)
    virtual = float(n * t)
    for _ in range(max_reruns + 1):
        if all(p in current or not budget >= spent + float(cost[p]) for p in projects):
            return current
        virtual += float(n)
        candidate = equal_shares(voters, projects, cost, supporters, total_utility, virtual)
        candidate_cost = 0.0
        for p in candidate:
            candidate_cost += float(cost[p])
        if not budget >= candidate_cost:
            return current
        current, spent = candidate, candidate_cost
    return None


def settled_add1(voters, projects, cost, supporters, total_utility, budget, reruns=1000, stable=300):
    """What the completion loop as written returns, or, where it has not ended after
    `reruns` reruns, the outcome it adopted at each of the last `stable` of them (the
    outcome it settles on). None when neither is seen."""
    budget = float(budget)
    n = len(voters)
    current = equal_shares(voters, projects, cost, supporters, total_utility, budget)
    spent = sum_in_order(cost, current)
    share = _div(budget, float(n))
    t = 0 if math.isnan(share) else max(-I64, min(I64 - 1, int(share))) if math.isfinite(share) else (I64 - 1 if share > 0 else -I64)
    virtual = float(n * t)
    same_since = 0
    for k in range(reruns):
        if all(p in current or not budget >= spent + float(cost[p]) for p in projects):
            return current
        virtual += float(n)
        candidate = equal_shares(voters, projects, cost, supporters, total_utility, virtual)
        candidate_cost = sum_in_order(cost, candidate)
        if not budget >= candidate_cost:
            return current
        if candidate != current:
            same_since = k
        current, spent = candidate, candidate_cost
    return current if reruns - same_since >= stable else None


def far_budgets(voters, budget):
    """Virtual budgets far along the completion's grid, n × trunc(budget ÷ n) + 2^j × n
    for j from 11, up to where adding n no longer changes it."""
    n = len(voters)
    share = _div(float(budget), float(n))
    t = 0 if math.isnan(share) else max(-I64, min(I64 - 1, int(share))) if math.isfinite(share) else (I64 - 1 if share > 0 else -I64)
    start, step, far = float(n * t), float(2**11 * n), []
    while n and math.isfinite(start + step):
        far.append(start + step)
        if far[-1] + n == far[-1]:
            break
        step *= 2
    return far


def sum_in_order(cost, outcome):
    total = 0.0
    for p in outcome:
        total += float(cost[p])
    return total
