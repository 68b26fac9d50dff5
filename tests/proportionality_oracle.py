"""The proportionality checks straight from their definitions, over every subset: every
set of projects T, and for PJR every set of winners the group's approved winners could
make up. Fractions throughout; for elections of a handful of projects and voters."""

from __future__ import annotations

from fractions import Fraction
from itertools import chain, combinations


def subsets(items, least=0):
    items = list(items)
    return chain.from_iterable(combinations(items, k) for k in range(least, len(items) + 1))


def verdicts(approvals, cost, budget, won):
    """approvals: one set of project ids per voter; cost: id -> Fraction; won: a set of
    ids. The verdict (True: holds) of each EJR and PJR check, by its key."""
    n = len(approvals)
    out = {}
    for measure in ("cost", "cardinality"):
        def s(projects):
            return sum((cost[p] for p in projects), Fraction(0)) if measure == "cost" else Fraction(len(projects))
        ejr_one = ejr_any = pjr = True
        for t in subsets(cost, 1):
            supporters = [i for i in range(n) if set(t) <= approvals[i]]
            if not supporters or len(supporters) * Fraction(budget) < n * s_cost(t, cost):
                continue
            missing = [p for p in t if p not in won]
            if not missing:
                continue
            one = [s([p]) for p in missing]

            def let_down(gets, every):
                test = all if every else any
                return gets < s(t) and test(gets + x <= s(t) for x in one)

            gets = {i: s(approvals[i] & won) for i in supporters}
            for every, key in ((True, "one"), (False, "any")):
                group = [i for i in supporters if let_down(gets[i], every)]
                if group and len(group) * Fraction(budget) >= n * s_cost(t, cost):
                    if key == "one":
                        ejr_one = False
                    else:
                        ejr_any = False
            # PJR: some winners Y, the members those whose approved winners lie within Y.
            for y in subsets(sorted(won)):
                group = [i for i in supporters if approvals[i] & won <= set(y)]
                union = set().union(*(approvals[i] & won for i in group)) if group else set()
                if (group and len(group) * Fraction(budget) >= n * s_cost(t, cost)
                        and let_down(s(union), True)):
                    pjr = False
        out[f"ejr-up-to-one:{measure}"] = ejr_one
        out[f"ejr-up-to-any:{measure}"] = ejr_any
        out[f"pjr-up-to-one:{measure}"] = pjr
    return out


def s_cost(projects, cost):
    return sum((cost[p] for p in projects), Fraction(0))
