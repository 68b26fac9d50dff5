"""Why each project was funded or not: the explanation document of one election, built
from the record equal shares keeps of its own rounds (quorix.rules.record), so that every
figure in it is one the rule used.

The document is plain JSON data (see `explain_election`); the command line prints it
or its sentences."""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import Any

from ..election import Election
from ..rules import COMPLETIONS, PASSED_OVER, UTILITIES, Round, equal_shares_args, record_equal_shares
from .facts import Facts, gather
from .figures import money, plural
from .sentences import bought_by_greedy, funded, summary, unfunded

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
    return _document(gather(election, record, utility, completion))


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
    return {
        "file": f.election.path,
        "utility": f.utility,
        "completion": f.completion,
        "budget": f.election.budget,
        "virtual_budget": f.run.budget,
        "runs": len(runs),
        "returned_run": f.record.returned,
        "completion_runs": runs,
        "outcome": f.outcome,
        "rounds": [_round(f, rnd) for rnd in f.run.rounds],
        "projects": {p: _project(f, p) for p in f.election.projects},
        "summary": summary(f),
    }


def _round(f: Facts, rnd: Round) -> dict[str, Any]:
    return {
        "winner": f.names[rnd.winner],
        "effective_votes": _num(rnd.effective_votes),
        "price": _num(rnd.price),
        "supporters": len(rnd.payers),
        "paid_all": sum(1 for x in rnd.paid_all if x),
        "counts": {f.names[p]: _num(c) for p, c in zip(rnd.open, rnd.counts)},
        "passed_over": [f.names[p] for p, s in zip(rnd.open, rnd.status) if s == PASSED_OVER],
    }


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
        "funded": p in f.outcome,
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
                     paid_all=sum(1 for x in rnd.paid_all if x), explanation=funded(rnd, r + 1))
    elif p in f.outcome:
        entry.update(step=GREEDY, explanation=bought_by_greedy(f, p))
    else:
        entry["explanation"] = unfunded(f, p, seen, best)
    return entry


def _num(x: float) -> float | None:
    return x if math.isfinite(x) else None
