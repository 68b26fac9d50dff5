"""Stand-in for quorix.explain until it lands: the explanation document's shape, with the
outcome and the winners in order, and no recorded figures."""

from __future__ import annotations

from typing import Any

from .outcomes import COMPLETION_OUTCOME, compute_outcomes
from .pabulib import Election
from .run import vote_counts


def explain_election(election: Election, utility: str = "cost", completion: str = "add1") -> dict[str, Any]:
    done = compute_outcomes(election, utility)
    outcome = done[COMPLETION_OUTCOME[completion]] or []
    votes = vote_counts(election)
    where = {p: i for i, p in enumerate(outcome)}
    return {
        "file": election.path, "utility": utility, "completion": completion, "budget": election.budget,
        "virtual_budget": election.budget, "runs": 1, "outcome": outcome,
        "rounds": [{"winner": p, "effective_votes": None, "price": None, "counts": {}, "passed_over": []}
                   for p in outcome],
        "projects": {p: {"funded": p in where, "round": where.get(p), "cost": pr.cost, "votes": votes[p],
                         "effective_votes": None, "money_behind": None, "explanation": ""}
                     for p, pr in election.projects.items()},
    }
