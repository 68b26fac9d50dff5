"""Why each project was funded or not: the explanation document of one election, built
from the record equal shares keeps of its own rounds (quorix.rules.record), so that every
figure in it is one the rule used.

The document is plain JSON data (see `explain_election`); the command line prints it
or its sentences."""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from ..election import Election
from ..rules import COMPARED, COMPLETIONS, PASSED_OVER, UNPRICED, UTILITIES, Record, Round, cost_of, \
    equal_shares_args, fill_greedy, greedy_order, record_equal_shares, vote_counts
from .figures import figure, money

EQUAL_SHARES, GREEDY = "equal shares", "greedy"


def explain_election(election: Election, utility: str = "cost", completion: str = "add1") -> dict[str, Any]:
    """The explanation document: what the rule did and, per project, why it was funded
    or not. Keys: file, utility, completion, budget, virtual_budget (of the run whose
    outcome is returned), runs (how many runs of equal shares were made), returned_run
    (the index of the returned one in completion_runs), completion_runs (one entry per run:
    budget, outcome, cost, adopted), outcome (ids in purchase order; with
    add1-greedy, the add-one outcome and then what greedy by votes bought), rounds (of the
    returned run), projects (id -> funded, step, round, name, cost, votes, in_play, price,
    supporters, paid_all, effective_votes, best_effective_votes, money_behind,
    explanation) and summary (the sentence for the whole election).

    A float that is not finite is null; every other float is the rule's double itself."""
    if utility not in UTILITIES:
        raise ValueError(f"unknown utility {utility!r}")
    if completion not in COMPLETIONS:
        raise ValueError(f"unknown completion {completion!r}")
    args = equal_shares_args(election, utility)
    record = record_equal_shares(*args, completion="none" if completion == "none" else "add1")
    return _Explainer(election, record, utility, completion).document()


def explanation_lines(document: dict[str, Any], projects: Sequence[str] | None = None) -> list[str]:
    """The document as text: the line for the whole election, then per project (all, or
    those named, in the order named) its id, cost, votes and name, and its sentence."""
    lines = [document["summary"], ""]
    for p in document["projects"] if projects is None else projects:
        entry = document["projects"][p]
        figures = f"(cost {money(entry['cost'])}, {_plural(entry['votes'], 'vote')})"
        lines.append(f"{p}  {entry['name']}".rstrip() + f" {figures}")
        lines.append(f"    {entry['explanation']}")
    return lines


def _plural(n: int, word: str) -> str:
    return f"{n:,} {word}" if n == 1 else f"{n:,} {word}s"


def _num(x: float) -> float | None:
    return x if math.isfinite(x) else None


@dataclass
class _Seen:
    """One project in one round of the returned run."""

    round: int  # 1-based; the closing round (no winner) is len(rounds) + 1
    status: int
    count: float
    money: float
    winner: int  # -1 in the closing round


class _Explainer:
    def __init__(self, election: Election, record: Record, utility: str, completion: str) -> None:
        self.election, self.record, self.utility, self.completion = election, record, utility, completion
        self.run = record.runs[record.returned]
        self.names = record.projects
        self.index = {p: i for i, p in enumerate(self.names)}
        self.votes = vote_counts(election)
        self.rule_outcome = [self.names[p] for p in self.run.outcome]
        self.outcome = fill_greedy(election, self.rule_outcome) if completion == "add1-greedy" else self.rule_outcome
        self.seen: list[list[_Seen]] = [[] for _ in self.names]
        rounds: list[Round] = list(self.run.rounds) + ([self.run.last] if self.run.last is not None else [])
        for r, rnd in enumerate(rounds, start=1):
            for p, status, count, held in zip(rnd.open, rnd.status, rnd.counts, rnd.money_behind):
                self.seen[p].append(_Seen(r, status, count, held, rnd.winner))
        # What greedy by votes had left when it reached each project (add1-greedy).
        self.greedy_left: dict[str, float] = {}
        if completion == "add1-greedy":
            self._walk_greedy()

    def _walk_greedy(self) -> None:
        bought = set(self.outcome[len(self.rule_outcome):])
        funded = set(self.rule_outcome)
        left = self.election.budget - cost_of(self.election, self.rule_outcome)
        for p in greedy_order(self.election):
            if p not in funded:
                self.greedy_left[p] = left
                if p in bought:
                    left -= self.election.projects[p].cost

    def document(self) -> dict[str, Any]:
        budget = self.election.budget
        runs = [{"budget": run.budget, "outcome": [self.names[p] for p in run.outcome], "cost": run.cost,
                 "adopted": run.adopted} for run in self.record.runs]
        return {
            "file": self.election.path,
            "utility": self.utility,
            "completion": self.completion,
            "budget": budget,
            "virtual_budget": self.run.budget,
            "runs": len(runs),
            "returned_run": self.record.returned,
            "completion_runs": runs,
            "outcome": self.outcome,
            "rounds": [self._round(rnd) for rnd in self.run.rounds],
            "projects": {p: self._project(p) for p in self.election.projects},
            "summary": self._summary(),
        }

    def _round(self, rnd: Round) -> dict[str, Any]:
        return {
            "winner": self.names[rnd.winner],
            "effective_votes": _num(rnd.effective_votes),
            "price": _num(rnd.price),
            "supporters": len(rnd.payers),
            "paid_all": sum(1 for x in rnd.paid_all if x),
            "counts": {self.names[p]: _num(c) for p, c in zip(rnd.open, rnd.counts)},
            "passed_over": [self.names[p] for p, s in zip(rnd.open, rnd.status) if s == PASSED_OVER],
        }

    def _summary(self) -> str:
        budget, run = self.election.budget, self.run
        spent = cost_of(self.election, self.rule_outcome)
        bought = f"{_plural(len(self.rule_outcome), 'project')} bought for {money(spent)} of {money(budget)}"
        if self.completion == "none":
            text = f"Equal shares with the budget of {money(budget)}, one run: {bought}."
        else:
            n, k = len(self.record.runs), self.record.returned
            text = (f"Add-one completion: {_plural(n, 'run')} of equal shares; the outcome is that of run {k + 1}, "
                    f"with the virtual budget of {money(run.budget)}: {bought}")
            later = self.record.runs[k + 1] if k + 1 < n else None
            if later is not None and not later.adopted:
                text += (f"; the next run, with {money(later.budget)}, would have cost {money(later.cost)}, "
                         "more than the budget")
            elif not any(budget >= spent + pr.cost for p, pr in self.election.projects.items()
                         if p not in self.rule_outcome):
                text += f"; no other project fits into the {money(budget - spent)} left"
            text += "."
        extra = self.outcome[len(self.rule_outcome):]
        if self.completion == "add1-greedy":
            text += (f" Greedy by votes then bought {_plural(len(extra), 'more project')} for "
                     f"{money(cost_of(self.election, extra))}.")
        return text

    def _project(self, p: str) -> dict[str, Any]:
        project = self.election.projects[p]
        i = self.index.get(p)
        seen = self.seen[i] if i is not None else []
        counts = [s for s in seen if not math.isnan(s.count)]
        best = max(counts, key=lambda s: s.count, default=None)
        entry: dict[str, Any] = {
            "name": project.name,
            "cost": project.cost,
            "votes": self.votes[p],
            "in_play": i is not None,
            "funded": p in self.outcome,
            "step": None,
            "round": None,
            "price": None,
            "supporters": None,
            "paid_all": None,
            "effective_votes": _num(counts[-1].count) if counts else None,
            "best_effective_votes": _num(best.count) if best is not None else None,
            "money_behind": self.run.money_behind[i] if i is not None else None,
        }
        if i is not None and i in self.run.outcome:
            r = list(self.run.outcome).index(i)
            rnd = self.run.rounds[r]
            paid_all = sum(1 for x in rnd.paid_all if x)
            entry.update(step=EQUAL_SHARES, round=r + 1, price=_num(rnd.price), supporters=len(rnd.payers),
                         paid_all=paid_all)
            low, high = min(rnd.payments, default=0.0), max(rnd.payments, default=0.0)
            each = f"{money(high)} each" if low == high else f"from {money(low)} to {money(high)} each"
            entry["explanation"] = (
                f"Funded in round {r + 1} with {figure(rnd.effective_votes)} effective votes, the most in that "
                f"round: its {_plural(len(rnd.payers), 'supporter')} paid {figure(rnd.price)} per unit of "
                f"utility ({each}), {'none' if paid_all == 0 else f'{paid_all:,}'} of them all they had left.")
        elif p in self.outcome:
            entry["step"] = GREEDY
            entry["explanation"] = (
                f"Funded by greedy by votes after the add-one completion: its turn came when "
                f"{money(self.greedy_left[p])} was left, enough for its cost.")
        else:
            entry["explanation"] = self._unfunded(p, seen, best)
        return entry

    def _unfunded(self, p: str, seen: list[_Seen], best: _Seen | None) -> str:
        project, budget = self.election.projects[p], self.election.budget
        cost = project.cost
        if p not in self.index:
            if self.votes[p] == 0:
                text = "Not funded: nobody voted for it."
            elif not cost > 0:
                text = f"Not funded: its cost, {money(cost)}, is not above 0, so equal shares leaves it out."
            else:
                text = "Not funded: no voter gave it points."
            return text + self._greedy_note(p)
        if cost > budget:
            return f"Not funded: it costs {money(cost)}, more than the whole budget of {money(budget)}."
        payable = [s for s in seen if s.status in (COMPARED, UNPRICED) or (s.status == PASSED_OVER and s.money >= cost)]
        held = self.run.money_behind[self.index[p]]
        if not payable:
            first = money(seen[0].money) if seen else money(held)
            text = (f"Not funded: its supporters never held its cost: {first} in the first round, "
                    f"{money(held)} at the end")
        else:
            text = "Not funded: " + self._last_chance(p, payable[-1])
            if best is not None and best.count > payable[-1].count:
                text += f" Its best count was {figure(best.count)}, in round {best.round}."
            text += f" At the end its supporters held {money(held)}"
        text += f" against its cost of {money(cost)}"
        text += f": short by {money(cost - held)}." if held < cost else "."
        return text + self._greedy_note(p)

    def _last_chance(self, p: str, s: _Seen) -> str:
        if s.winner < 0:
            return (f"in round {s.round}, which ended the run, its supporters held {money(s.money)} but "
                    "no price let each pay its share.")
        w = self.names[s.winner]
        wcount = self.run.rounds[s.round - 1].effective_votes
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
            wcost, cost = self.election.projects[w].cost, self.election.projects[p].cost
            why = "as the cheaper project" if wcost < cost else "on the tie rule (larger total utility, then order)"
            return text + f"; it reached {figure(s.count)} effective votes, as many as {w}, which won the tie {why}."
        return text + (f"; it reached {figure(s.count)} effective votes against {figure(wcount)} for {w}, "
                       "which was bought.")

    def _greedy_note(self, p: str) -> str:
        if p not in self.greedy_left:
            return ""
        return (f" Greedy by votes after the add-one completion had {money(self.greedy_left[p])} left when its "
                "turn came, less than its cost.")
