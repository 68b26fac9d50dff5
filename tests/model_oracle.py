"""Slow, plain Python transcriptions of the three committee rules, used to check the
module on random elections (examples/models.py builds the model objects).

Doubles are Python floats (IEEE binary64, each operation rounded on its own). The
rules take the election as plain lists: utilities[v][c], one weight per voter and
the committee size k. Choices where the rules leave room: a committee size of 0
(either sign) elects nobody; a pending candidate that has already left the count is
skipped; only candidates still in the count can be eliminated; a payment ends with
the pile; a refinement pass with nothing to move to ends the rule; the passes are
the committee size truncated, none when it is negative or NaN, and they stop once
every candidate is elected.
"""

import math


def total_weight(weights):
    total = 0.0
    for w in weights:
        total += w
    return total


def fmt(x):
    """A double as the module prints it, for the values used in the tests."""
    if math.isinf(x) or math.isnan(x):
        return repr(x)
    return str(int(x)) if x == int(x) and abs(x) < 1e15 else repr(x)


def strict_rankings(utilities):
    rankings = []
    for i, row in enumerate(utilities):
        ranking = sorted((c for c, u in enumerate(row) if u > 0), key=lambda c: row[c], reverse=True)
        for a, b in zip(ranking, ranking[1:]):
            if not row[a] > row[b]:
                raise ValueError(
                    f"Objective {i} does not create a strict ranking "
                    f"(candidates {a} and {b} are tied with utility {fmt(row[a])})"
                )
        rankings.append(ranking)
    return rankings


def expanding_approvals(utilities, weights, k, C):
    if k == 0:
        return []
    q = total_weight(weights) / k
    entries = sorted(
        ((u, v, c) for v, row in enumerate(utilities) for c, u in enumerate(row) if u > 0),
        reverse=True,
    )
    remaining = list(weights)
    support = [0.0] * C
    supporters = [[] for _ in range(C)]
    reached = [[] for _ in remaining]
    committee = []
    for _, v, c in entries:
        support[c] += remaining[v]
        supporters[c].append(v)
        reached[v].append(c)
        if c not in committee and q <= support[c]:
            committee.append(c)
            due = q
            for s in supporters[c]:
                pay = remaining[s] if remaining[s] < due else due
                remaining[s] -= pay
                for d in reached[s]:
                    support[d] -= pay
                due -= pay
    return committee


def single_transferable_vote(utilities, weights, k, C):
    rankings = strict_rankings(utilities)
    if k == 0:
        return []
    q = total_weight(weights) / k
    remaining = list(weights)
    ballots = [ranking[::-1] for ranking in rankings]
    tally = [0.0] * C
    piles = [[] for _ in range(C)]
    hopeful = [True] * C
    pending = []
    committee = []

    def assign(v):
        ballot = ballots[v]
        while ballot and not hopeful[ballot[-1]]:
            ballot.pop()
        if not ballot:
            return
        c = ballot[-1]
        if tally[c] < q and q <= tally[c] + remaining[v]:
            pending.append(c)
        tally[c] += remaining[v]
        piles[c].append(v)

    for v in range(len(rankings)):
        assign(v)
    for _ in range(C):
        while pending and not hopeful[pending[-1]]:
            pending.pop()
        if pending:
            c = pending.pop()
            committee.append(c)
            due = q
            pile = piles[c]
            while due > 0 and pile:
                v = pile[-1]
                if remaining[v] > due:
                    remaining[v] -= due
                    break
                due -= remaining[v]
                remaining[v] = 0.0
                pile.pop()
        else:
            c = None
            for x in range(C):
                if hopeful[x] and (c is None or tally[x] < tally[c]):
                    c = x
        hopeful[c] = False
        tally[c] = math.inf
        pile, piles[c] = piles[c], []
        for v in pile:
            assign(v)
    return committee


def collect_coalitions(rankings, weights):
    coalitions = []
    for i, ranking in enumerate(rankings):
        for m in range(1, len(ranking) + 1):
            top = set(ranking[:m])
            total = 0.0
            for v, other in enumerate(rankings):
                if len(other) >= m and all(c in top for c in other[:m]):
                    if v < i:
                        break
                    total += weights[v]
            else:
                if total > 0:
                    coalitions.append((total, sorted(top)))
    return coalitions


def pass_count(k):
    if not k >= 1:
        return 0
    if k >= 2.0**64:
        return 2**64 - 1
    return int(k)


def solid_coalition_refinement(utilities, weights, k, C):
    rankings = strict_rankings(utilities)
    coalitions = collect_coalitions(rankings, weights)
    committee = []
    passes = pass_count(k)
    while passes > 0 and len(committee) < C:
        passes -= 1
        current = list(range(C))
        while True:
            n = len(current)
            if n - sum(c in committee for c in current) <= 1:
                break
            best, best_score = None, 0.0
            for weight, members in coalitions:
                if len(members) >= n or not all(c in current for c in members):
                    continue
                t = sum(c in committee for c in members)
                if t == len(members):
                    continue
                score = weight / (t + 1)
                if score > best_score:
                    best, best_score = members, score
            if best is None:
                return committee
            current = best
        committee += [c for c in current if c not in committee]
    return committee


RULES = {
    "expanding_approvals": expanding_approvals,
    "single_transferable_vote": single_transferable_vote,
    "solid_coalition_refinement": solid_coalition_refinement,
}
