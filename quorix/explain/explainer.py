"""Why each project was funded or not: the explanation document of one election, built
from the record equal shares keeps of its own rounds (quorix.rules.record), so that every
figure in it is one the rule used.

The document is plain JSON data (see `explain_election`); the command line prints it
or its sentences."""

from __future__ import annotations

import math
from collections.abc import Sequence
from fractions import Fraction
from typing import Any

from ..election import Election
from ..rules import COMPLETIONS, PASSED_OVER, Choices, Round, adds_one, equal_shares_args, record_election, utility_of
from ..rules.exact import exact_args
from ..rules.record import record_exact_equal_shares
from .facts import Facts, gather
from .figures import money, plural
from .sentences import adopted_note, bought_by_greedy, funded, summary, tie_note, unfunded

EQUAL_SHARES, GREEDY = "equal shares", "greedy"


def explain_election(election: Election, utility: str | None = None, completion: str = "add1",
                     choices: Choices | None = None, *, exact: bool = False) -> dict[str, Any]:
    """The explanation document: what the rule did and, per project, why it was funded
    or not. utility: as for quorix.equal_shares_args (None: the election's default,
    quorix.default_utility). Keys: file, utility (the one used), completion, budget,
    virtual_budget (of the run whose outcome is returned), runs (how many runs of equal
    shares were made), returned_run (the index of the returned one in completion_runs),
    completion_runs (one entry per run: budget, outcome, cost, adopted), outcome (ids in purchase order; with
    add1-greedy, the add-one outcome and then what greedy by votes bought), rounds (of the
    returned run), projects (id -> funded, step, round, name, cost, votes, in_play, price,
    supporters, paid_all, effective_votes, best_effective_votes, money_behind,
    explanation) and summary (the sentence for the whole election).

    With choices other than the defaults, also: tie_break (the chain, and in each round
    tie_decided_by: the link that broke its tie, "examination order", or null where there
    was no tie), add1_step, and comparison (setting, prefer_equal_shares, prefer_greedy,
    adopted: "equal shares" or "greedy"; outcome and funded are then the adopted outcome's).

    A float that is not finite is null; every other float is the rule's double itself.

    exact: the document of the exact run (quorix.rules.exact: the file's decimals, no
    operation rounding): each float the nearest double of the exact number, the key
    arithmetic ("exact"), and the section exact with the exact numbers as strings "p/q"
    beside them: per round effective_votes_exact, price_exact and counts_exact, per project
    effective_votes_exact, best_effective_votes_exact and price_exact, per completion run
    budget_exact and cost_exact."""
    utility = utility_of(election, utility)
    if completion not in COMPLETIONS:
        raise ValueError(f"unknown completion {completion!r}")
    choices = Choices() if choices is None else choices
    run = "add1" if adds_one(completion) else "none"
    if exact:
        if not choices.rule_default:
            raise ValueError("the exact run takes the rule's own tie-break chain and add-one step")
        args, exact_values = equal_shares_args(election, utility), exact_args(election, utility)
        record = record_exact_equal_shares(*args, completion=run, exact_cost=exact_values[2],
                                           exact_budget=exact_values[5])
        facts = gather(election, record, utility, completion, choices)
        return {"arithmetic": "exact"} | _document(facts) | _exact_figures(facts)
    if choices.rule_default:
        record = record_election(election, utility, completion=run)
    else:
        record = record_election(election, utility, completion=run, tie_break=choices.tie_break,
                                 add1_step=choices.add1_step)
    return _document(gather(election, record, utility, completion, choices))


def rule_outcomes(document: dict[str, Any]) -> dict[str, list[str]]:
    """The equal-shares outcomes an explanation's runs gave, under the keys the outcomes
    shown are listed by (quorix.analysis.OUTCOMES), so that they need not be computed
    again: "es", the run at the budget itself, and with the add-one completion "add1",
    the run it returned. For a document of the double run (an exact one's runs need not
    be the rule's)."""
    if document.get("arithmetic") == "exact":
        raise ValueError("the outcomes of the exact run are not the rule's")
    runs = document["completion_runs"]
    known = {"es": list(runs[0]["outcome"])}
    if adds_one(document["completion"]):
        known["add1"] = list(runs[document["returned_run"]]["outcome"])
    return known


def _exact_figures(f: Facts) -> dict[str, Any]:
    """The exact numbers of the exact run's document, beside the nearest doubles."""
    rounds = [{"effective_votes_exact": rnd.effective_votes_exact, "price_exact": rnd.price_exact,
               "counts_exact": {f.names[p]: c for p, c in zip(rnd.open, rnd.counts_exact or [])}}
              for rnd in f.run.rounds]
    every = list(f.run.rounds) + ([f.run.last] if f.run.last is not None else [])
    projects = {}
    for p in f.election.projects:
        i = f.index.get(p)
        exact: dict[str, str | None] = {"effective_votes_exact": None, "best_effective_votes_exact": None,
                                        "price_exact": None}
        if i is not None:
            counts = [(s.count, _count_exact(every[s.round - 1], i)) for s in f.seen[i] if not math.isnan(s.count)]
            if counts:
                exact["effective_votes_exact"] = counts[-1][1]
                exact["best_effective_votes_exact"] = max(counts, key=lambda c: _value(c[1]))[1]
            if i in f.run.outcome:
                exact["price_exact"] = f.run.rounds[list(f.run.outcome).index(i)].price_exact
        projects[p] = exact
    runs = [{"budget_exact": run.budget_exact, "cost_exact": run.cost_exact} for run in f.record.runs]
    return {"exact": {"rounds": rounds, "projects": projects, "completion_runs": runs}}


def _value(text: str) -> Fraction | float:
    return float(text) if text in ("inf", "-inf") else Fraction(text)


def _count_exact(rnd: Round, i: int) -> str:
    return (rnd.counts_exact or [])[list(rnd.open).index(i)]


def explanation_lines(document: dict[str, Any], projects: Sequence[str] | None = None) -> list[str]:
    """The document as text: the line for the whole election, then per project (all, or
    those named, in the order named) its id, cost, votes and name, and its sentence."""
    lines = [document["summary"], ""]
    for p in document["projects"] if projects is None else projects:
        entry = document["projects"][p]
        figures = f"(cost {money(entry['cost'])}, {plural(entry['votes'], 'vote')})"
        lines.append(f"{p}  {entry['name']}".rstrip() + f" {figures}")
        lines.append(f"    {entry['explanation']}")
    return lines


def _document(f: Facts) -> dict[str, Any]:
    runs = [{"budget": run.budget, "outcome": [f.names[p] for p in run.outcome], "cost": run.cost,
             "adopted": run.adopted} for run in f.record.runs]
    document: dict[str, Any] = {
        "file": f.election.path,
        "utility": f.utility,
        "completion": f.completion,
        "budget": f.election.budget,
        "virtual_budget": f.run.budget,
        "runs": len(runs),
        "returned_run": f.record.returned,
        "completion_runs": runs,
        "outcome": f.adopted,
        "rounds": [_round(f, rnd) for rnd in f.run.rounds],
        "projects": {p: _project(f, p) for p in f.election.projects},
        "summary": summary(f),
    }
    if not f.choices.tie_break.is_default:
        document["tie_break"] = f.choices.tie_break.text
    if f.choices.add1_step != 1:
        document["add1_step"] = f.choices.add1_step
    if f.comparison is not None:
        c = f.comparison
        document["comparison"] = {"setting": c.setting, "prefer_equal_shares": c.prefer_equal_shares,
                                  "prefer_greedy": c.prefer_greedy, "adopted": c.adopted}
    return document


def _round(f: Facts, rnd: Round) -> dict[str, Any]:
    entry = {
        "winner": f.names[rnd.winner],
        "effective_votes": _num(rnd.effective_votes),
        "price": _num(rnd.price),
        "supporters": len(rnd.payers),
        "paid_all": sum(1 for x in rnd.paid_all if x),
        "counts": {f.names[p]: _num(c) for p, c in zip(rnd.open, rnd.counts)},
        "passed_over": [f.names[p] for p, s in zip(rnd.open, rnd.status) if s == PASSED_OVER],
    }
    if not f.choices.tie_break.is_default:
        entry["tie_decided_by"] = f.choices.tie_break.link(rnd.tie_link)
    return entry


def _project(f: Facts, p: str) -> dict[str, Any]:
    """A project's figures, then the step that funded it and how, and its sentence."""
    project = f.election.projects[p]
    i = f.index.get(p)
    seen = f.seen[i] if i is not None else []
    counts = [s for s in seen if not math.isnan(s.count)]
    best = max(counts, key=lambda s: s.count, default=None)
    entry: dict[str, Any] = {
        "name": project.name,
        "cost": project.cost,
        "votes": f.votes[p],
        "in_play": i is not None,
        "funded": p in f.adopted,
        "step": None,
        "round": None,
        "price": None,
        "supporters": None,
        "paid_all": None,
        "effective_votes": _num(counts[-1].count) if counts else None,
        "best_effective_votes": _num(best.count) if best is not None else None,
        "money_behind": f.run.money_behind[i] if i is not None else None,
    }
    if i is not None and i in f.run.outcome:
        r = list(f.run.outcome).index(i)
        rnd = f.run.rounds[r]
        entry.update(step=EQUAL_SHARES, round=r + 1, price=_num(rnd.price), supporters=len(rnd.payers),
                     paid_all=sum(1 for x in rnd.paid_all if x), explanation=funded(rnd, r + 1) + tie_note(f, rnd))
    elif p in f.outcome:
        entry.update(step=GREEDY, explanation=bought_by_greedy(f, p))
    else:
        entry["explanation"] = unfunded(f, p, seen, best)
    entry["explanation"] += adopted_note(f, p)
    return entry


def _num(x: float) -> float | None:
    return x if math.isfinite(x) else None
