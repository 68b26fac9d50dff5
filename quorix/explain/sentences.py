"""The sentences of an explanation: the one for the whole election, and per project why
it was funded or not, each figure the one the rule used."""

from __future__ import annotations

import math

from ..rules import COMPARED, PASSED_OVER, UNPRICED, Round, cost_of
from .facts import Facts, Seen
from .figures import figure, money, plural


def summary(f: Facts) -> str:
    """What the rule did with the budget, and what greedy by votes bought after it."""
    budget, run = f.election.budget, f.run
    spent = cost_of(f.election, f.rule_outcome)
    bought = f"{plural(len(f.rule_outcome), 'project')} bought for {money(spent)} of {money(budget)}"
    if f.completion == "none":
        text = f"Equal shares with the budget of {money(budget)}, one run: {bought}."
    else:
        n, k = len(f.record.runs), f.record.returned
        text = (f"Add-one completion: {plural(n, 'run')} of equal shares; the outcome is that of run {k + 1}, "
                f"with the virtual budget of {money(run.budget)}: {bought}")
        later = f.record.runs[k + 1] if k + 1 < n else None
        if later is not None and not later.adopted:
            text += (f"; the next run, with {money(later.budget)}, would have cost {money(later.cost)}, "
                     "more than the budget")
        elif not any(budget >= spent + pr.cost for p, pr in f.election.projects.items()
                     if p not in f.rule_outcome):
            text += f"; no other project fits into the {money(budget - spent)} left"
        text += "."
    extra = f.outcome[len(f.rule_outcome):]
    if f.completion == "add1-greedy":
        text += (f" Greedy by votes then bought {plural(len(extra), 'more project')} for "
                 f"{money(cost_of(f.election, extra))}.")
    return text


def funded(rnd: Round, r: int) -> str:
    """A project equal shares bought in round r (1-based)."""
    paid_all = sum(1 for x in rnd.paid_all if x)
    low, high = min(rnd.payments, default=0.0), max(rnd.payments, default=0.0)
    each = f"{money(high)} each" if low == high else f"from {money(low)} to {money(high)} each"
    return (f"Funded in round {r} with {figure(rnd.effective_votes)} effective votes, the most in that "
            f"round: its {plural(len(rnd.payers), 'supporter')} paid {figure(rnd.price)} per unit of "
            f"utility ({each}), {'none' if paid_all == 0 else f'{paid_all:,}'} of them all they had left.")


def bought_by_greedy(f: Facts, p: str) -> str:
    return (f"Funded by greedy by votes after the add-one completion: its turn came when "
            f"{money(f.greedy_left[p])} was left, enough for its cost.")


def unfunded(f: Facts, p: str, seen: list[Seen], best: Seen | None) -> str:
    """Why a project was not funded: it was never in play, it costs more than the
    budget, its supporters never held its cost, or others were bought before it in
    the last round its supporters could pay for it."""
    if p not in f.index:
        return _not_in_play(f, p) + _greedy_note(f, p)
    project, budget = f.election.projects[p], f.election.budget
    cost = project.cost
    if cost > budget:
        return f"Not funded: it costs {money(cost)}, more than the whole budget of {money(budget)}."
    payable = [s for s in seen if s.status in (COMPARED, UNPRICED) or (s.status == PASSED_OVER and s.money >= cost)]
    held = f.run.money_behind[f.index[p]]
    if not payable:
        first = money(seen[0].money) if seen else money(held)
        text = (f"Not funded: its supporters never held its cost: {first} in the first round, "
                f"{money(held)} at the end")
    else:
        text = "Not funded: " + _last_chance(f, p, payable[-1])
        if best is not None and best.count > payable[-1].count:
            text += f" Its best count was {figure(best.count)}, in round {best.round}."
        text += f" At the end its supporters held {money(held)}"
    text += f" against its cost of {money(cost)}"
    text += f": short by {money(cost - held)}." if held < cost else "."
    return text + _greedy_note(f, p)


def _not_in_play(f: Facts, p: str) -> str:
    """A project equal shares left out from the start."""
    if f.votes[p] == 0:
        return "Not funded: nobody voted for it."
    cost = f.election.projects[p].cost
    if not cost > 0:
        return f"Not funded: its cost, {money(cost)}, is not above 0, so equal shares leaves it out."
    return "Not funded: no voter gave it points."


def _last_chance(f: Facts, p: str, s: Seen) -> str:
    """What happened to the project in the last round its supporters could pay for it."""
    if s.winner < 0:
        return (f"in round {s.round}, which ended the run, its supporters held {money(s.money)} but "
                "no price let each pay its share.")
    w = f.names[s.winner]
    wcount = f.run.rounds[s.round - 1].effective_votes
    text = f"round {s.round} was the last in which its supporters could pay for it"
    if s.status == UNPRICED:
        return text + (f", but no price let each pay its share; {w} was bought with {figure(wcount)} "
                       "effective votes.")
    if s.status == PASSED_OVER:
        text += (f"; the rule did not compare it there, as its remembered count was below the "
                 f"{figure(wcount)} effective votes of {w}, which was bought")
        if not math.isnan(s.count):
            text += f" (its own count then: {figure(s.count)})"
        return text + "."
    if s.count == wcount:
        wcost, cost = f.election.projects[w].cost, f.election.projects[p].cost
        why = "as the cheaper project" if wcost < cost else "on the tie rule (larger total utility, then order)"
        return text + f"; it reached {figure(s.count)} effective votes, as many as {w}, which won the tie {why}."
    return text + (f"; it reached {figure(s.count)} effective votes against {figure(wcount)} for {w}, "
                   "which was bought.")


def _greedy_note(f: Facts, p: str) -> str:
    if p not in f.greedy_left:
        return ""
    return (f" Greedy by votes after the add-one completion had {money(f.greedy_left[p])} left when its "
            "turn came, less than its cost.")
