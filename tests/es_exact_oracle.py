"""The equal-shares rule and its add-one completion in exact arithmetic, transcribed
plainly in fractions.Fraction: the shape of es_oracle (the same steps, the same order
of examination, truncation, pruning, capping test and tie-breaks), no operation
rounding. For finite inputs and utilities of 1 or more, where no step divides by zero.
Costs and budget are taken exactly (a float as its binary value)."""

from fractions import Fraction

I64 = 2**63


def _remembered(count):
    whole = int(count)  # toward zero
    return max(-I64, min(I64 - 1, whole))


def equal_shares(voters, projects, cost, supporters, total_utility, budget):
    budget = Fraction(budget)
    n = len(voters)
    money = {v: budget / n for v in voters}
    order, open_projects = [], {}
    for p in projects:
        c = Fraction(cost[p])
        if not c > 0 or not supporters[p]:
            continue
        if p not in open_projects:
            order.append(p)
        open_projects[p] = total_utility[p]
    position = {p: i for i, p in enumerate(order)}
    outcome = []
    while open_projects:
        best = Fraction(0)
        ties, unaffordable = [], []
        for p in sorted(open_projects, key=lambda q: (-open_projects[q], position[q])):
            if best > open_projects[p]:
                break
            c = Fraction(cost[p])
            entries = supporters[p]
            available = sum((money.setdefault(v, Fraction(0)) for v, _ in entries), Fraction(0))
            if c > available:
                unaffordable.append(p)
                continue
            ranked = sorted((money[v] / u, i) for i, (v, u) in enumerate(entries))
            paid, open_utility = Fraction(0), total_utility[p]
            for _, i in ranked:
                v, u = entries[i]
                price = (c - paid) / open_utility
                if u * price > money[v]:
                    paid += money[v]
                    open_utility -= u
                    continue
                count = c / price
                open_projects[p] = _remembered(count)
                if count > best:
                    best, ties = count, [p]
                elif count == best:
                    ties.append(p)
                break
        for p in unaffordable:
            del open_projects[p]
        if not ties:
            break
        lowest = min(Fraction(cost[p]) for p in ties)
        ties = [p for p in ties if Fraction(cost[p]) == lowest]
        highest = max(total_utility[p] for p in ties)
        w = [p for p in ties if total_utility[p] == highest][0]
        outcome.append(w)
        del open_projects[w]
        price = Fraction(cost[w]) / best
        for v, u in supporters[w]:
            money[v] -= min(money[v], u * price)
    return outcome


def equal_shares_add1(voters, projects, cost, supporters, total_utility, budget, max_reruns=500):
    """The completion loop; None when it has not ended after `max_reruns` reruns."""
    budget = Fraction(budget)
    current = equal_shares(voters, projects, cost, supporters, total_utility, budget)
    spent = sum((Fraction(cost[p]) for p in current), Fraction(0))
    n = len(voters)
    virtual = n * _remembered(budget / n) if n else Fraction(0)
    for _ in range(max_reruns + 1):
        if all(p in current or not budget >= spent + Fraction(cost[p]) for p in projects):
            return current
        virtual += n
        candidate = equal_shares(voters, projects, cost, supporters, total_utility, virtual)
        candidate_cost = sum((Fraction(cost[p]) for p in candidate), Fraction(0))
        if not budget >= candidate_cost:
            return current
        current, spent = candidate, candidate_cost
    return None
