"""The outcomes shown for an election, each defined once: the terminal tables, the batch
CSV and the pages all take them from the list here (their metrics from the list in
quorix.analysis.metrics), so that a new outcome is one more entry."""

from __future__ import annotations

from collections.abc import Callable, Mapping
from dataclasses import dataclass

import quorixbindings

from ..election import Election
from ..rules import COMPLETION_OUTCOME, EqualSharesArgs, city_selection, equal_shares_args, fill_greedy, \
    greedy_by_votes

Computed = Mapping[str, list[str] | None]


@dataclass(frozen=True)
class OutcomeKind:
    key: str
    label: str
    column: str  # the prefix of its batch CSV columns
    # In the batch table's first columns, before `seconds` (the columns it has always had).
    first: bool
    # The outcome (None where the election has none), from the election, the arguments of
    # the equal-shares functions and the outcomes listed before it.
    compute: Callable[[Election, EqualSharesArgs, Computed], list[str] | None]


OUTCOMES: tuple[OutcomeKind, ...] = (
    OutcomeKind("add1", "equal shares (add-one)", "", True,
                lambda e, args, done: quorixbindings.equal_shares_add1(*args)),
    OutcomeKind("add1-greedy", "equal shares (add-one, greedy)", "add1g_", False,
                lambda e, args, done: fill_greedy(e, done["add1"] or [])),
    OutcomeKind("es", "equal shares", "es_", True,
                lambda e, args, done: quorixbindings.equal_shares_utils(*args)),
    OutcomeKind("city", "city's selection", "city_", True,
                lambda e, args, done: city_selection(e) if e.has_selection else None),
    OutcomeKind("greedy", "greedy by votes", "greedy_", True,
                lambda e, args, done: greedy_by_votes(e)),
)
OUTCOME = {o.key: o for o in OUTCOMES}

__all__ = ["COMPLETION_OUTCOME", "OUTCOME", "OUTCOMES", "Computed", "OutcomeKind", "Outcomes", "compute_outcomes",
           "outcome_label", "reference_key", "run_outcomes"]


def compute_outcomes(election: Election, utility: str = "cost") -> dict[str, list[str] | None]:
    """Every outcome of OUTCOMES by key, in purchase order (the city's in file order)."""
    args = equal_shares_args(election, utility)
    done: dict[str, list[str] | None] = {}
    for kind in OUTCOMES:
        done[kind.key] = kind.compute(election, args, done)
    return done


def reference_key(outcomes: Computed) -> str:
    """The outcome others are compared with: the city's selection, or greedy by votes
    where the file marks none."""
    return "city" if outcomes.get("city") is not None else "greedy"


def outcome_label(election: Election, key: str) -> str:
    if key == "city":
        return f"city's selection ({election.meta.get('rule', 'rule not given')})"
    return OUTCOME[key].label


@dataclass(frozen=True)
class Outcomes:
    """The outcomes shown for one election, in purchase order (the city's in file order)."""

    equal_shares: list[str]
    add_one: list[str]
    city: list[str] | None  # None when the file does not mark the selected projects
    greedy: list[str]
    add_one_greedy: list[str]  # add-one, then greedy by votes on what is left


def run_outcomes(election: Election, utility: str = "cost") -> Outcomes:
    done = compute_outcomes(election, utility)
    return Outcomes(equal_shares=done["es"] or [], add_one=done["add1"] or [], city=done["city"],
                    greedy=done["greedy"] or [], add_one_greedy=done["add1-greedy"] or [])
