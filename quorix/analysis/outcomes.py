"""The outcomes shown for an election, each defined once: the terminal tables, the batch
CSV and the pages all take them from the list here (their metrics from the list in
quorix.analysis.metrics), so that a new outcome is one more entry."""

from __future__ import annotations

from collections.abc import Callable, Mapping
from dataclasses import dataclass

import quorixbindings

from ..election import Election
from ..rules import COMPLETION_OUTCOME, Choices, EqualSharesArgs, city_selection, equal_shares_args, fill_greedy, \
    greedy_by_votes, utility_of
from ..rules.choices import run_equal_shares
from ..rules.native import native_add_one, native_equal_shares
from ..rules.phragmen import phragmen_outcome

Computed = Mapping[str, list[str] | None]
DEFAULT_CHOICES = Choices()


@dataclass(frozen=True)
class OutcomeKind:
    key: str
    label: str
    column: str  # the prefix of its batch CSV columns
    # In the batch table's first columns, before `seconds` (the columns it has always had).
    first: bool
    # The outcome (None where the election has none), from the election, its inputs to
    # the rules (the election under the utility), the outcomes listed before it and the
    # run's choices.
    compute: Callable[[Election, RuleInputs, Computed, Choices], list[str] | None]
    # Whether a run with this completion and these choices shows it (and its columns).
    shown: Callable[[str, Choices], bool] = lambda completion, choices: True


class RuleInputs:
    """An election under a utility (None: the election's default), with the arguments of
    the equal-shares functions made only when an outcome asks for them."""

    def __init__(self, election: Election, utility: str | None) -> None:
        self.election, self.utility = election, utility_of(election, utility)
        self._args: EqualSharesArgs | None = None
        # Equal shares alone, where the add-one completion's first run gave it.
        self.alone: list[str] | None = None

    @property
    def args(self) -> EqualSharesArgs:
        if self._args is None:
            self._args = equal_shares_args(self.election, self.utility)
        return self._args


def _equal_shares(inputs: RuleInputs, add_one: bool, choices: Choices) -> list[str]:
    """Natively on the ballots; where they cannot take the election, through
    quorixbindings under the rule's own tie-break and step, else through quorix._record
    with the choices'. Equal shares alone is the add-one completion's first run, taken
    from it where it was made."""
    def on_args(args: EqualSharesArgs) -> list[str]:
        if choices.rule_default:
            outcome: list[str] = (quorixbindings.equal_shares_add1 if add_one
                                  else quorixbindings.equal_shares_utils)(*args)
            return outcome
        return run_equal_shares(args, add_one, choices)

    if add_one:
        completed, inputs.alone = native_add_one(inputs.election, inputs.utility, choices.tie_break,
                                                 choices.add1_step, on_args)
        return completed
    if inputs.alone is not None:
        return inputs.alone
    return native_equal_shares(inputs.election, inputs.utility, False, choices.tie_break, choices.add1_step, on_args)


OUTCOMES: tuple[OutcomeKind, ...] = (
    OutcomeKind("add1", "equal shares (add-one)", "", True,
                lambda e, inputs, done, ch: _equal_shares(inputs, True, ch)),
    OutcomeKind("add1-greedy", "equal shares (add-one, greedy)", "add1g_", False,
                lambda e, inputs, done, ch: fill_greedy(e, done["add1"] or [])),
    OutcomeKind("es", "equal shares", "es_", True,
                lambda e, inputs, done, ch: _equal_shares(inputs, False, ch)),
    OutcomeKind("city", "city's selection", "city_", True,
                lambda e, inputs, done, ch: city_selection(e) if e.has_selection else None),
    OutcomeKind("greedy", "greedy by votes", "greedy_", True,
                lambda e, inputs, done, ch: greedy_by_votes(e)),
    # Shown only when asked: equal shares alone, then greedy by votes (completion
    # "greedy"), and sequential Phragmén (Choices.phragmen).
    OutcomeKind("es-greedy", "equal shares (greedy)", "esg_", False,
                lambda e, inputs, done, ch: fill_greedy(e, done["es"] or []),
                lambda completion, ch: completion == "greedy"),
    OutcomeKind("phragmen", "sequential Phragmén", "phragmen_", False,
                lambda e, inputs, done, ch: phragmen_outcome(inputs.args, ch.tie_break),
                lambda completion, ch: ch.phragmen),
)
OUTCOME = {o.key: o for o in OUTCOMES}

__all__ = ["COMPLETION_OUTCOME", "DEFAULT_CHOICES", "OUTCOME", "OUTCOMES", "Computed", "OutcomeKind", "Outcomes",
           "RuleInputs", "compute_outcomes", "outcome_label", "reference_key", "run_outcomes", "shown_outcomes"]


def shown_outcomes(completion: str = "add1", choices: Choices = DEFAULT_CHOICES) -> list[OutcomeKind]:
    """The outcomes a run with this completion and these choices shows, in OUTCOMES' order."""
    return [kind for kind in OUTCOMES if kind.shown(completion, choices)]


def compute_outcomes(election: Election, utility: str | None = None, completion: str = "add1",
                     choices: Choices = DEFAULT_CHOICES, known: Computed | None = None) -> dict[str, list[str] | None]:
    """Every outcome shown (OUTCOMES) by key, in purchase order (the city's in file order).
    known: outcomes already made for the same election, utility and choices (such as those
    of its explanation, quorix.explain.rule_outcomes), taken as they are."""
    inputs = RuleInputs(election, utility)
    done: dict[str, list[str] | None] = {}
    for kind in shown_outcomes(completion, choices):
        if known is not None and kind.key in known:
            done[kind.key] = known[kind.key]
        else:
            done[kind.key] = kind.compute(election, inputs, done, choices)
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


def run_outcomes(election: Election, utility: str | None = None) -> Outcomes:
    done = compute_outcomes(election, utility)
    return Outcomes(equal_shares=done["es"] or [], add_one=done["add1"] or [], city=done["city"],
                    greedy=done["greedy"] or [], add_one_greedy=done["add1-greedy"] or [])
