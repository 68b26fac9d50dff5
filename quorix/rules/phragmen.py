"""Sequential Phragmén for participatory budgets, computed by quorix._record.

Approval votes: a voter supports the projects it names. Every voter starts with a load
of 0; in each round, for each project not yet bought, the load its supporters would all
carry if it were bought now is (the sum of their loads + its cost) ÷ the number of its
supporters; the project with the smallest such load is bought and each of its
supporters' loads becomes that value; if it does not fit into what is left of the
budget, the rule stops. Ties go through the tie-break chain (quorix.rules.tiebreak).
Projects without supporters, or of cost 0 or below, are never bought. Loads are doubles,
summed in the order of the file's votes, compared exactly."""

from __future__ import annotations

from dataclasses import dataclass

from .._record import sequential_phragmen as _sequential_phragmen  # the compiled module, in the package's own folder
from ..election import Election
from .arguments import EqualSharesArgs, equal_shares_args
from .tiebreak import TieBreak, native_chain, tie_break_of


@dataclass(frozen=True)
class PhragmenRun:
    outcome: list[str]  # project ids, in purchase order
    load: list[float]  # per purchase: the load its supporters then carry (never decreasing)
    decided_by: list[str | None]  # per purchase: what broke its tie (None: no tie)


def phragmen_run(election: Election, tie_break: str | TieBreak | None = None,
                 utility: str | None = None) -> PhragmenRun:
    """The rule's run: the outcome, the load of each purchase and what broke each tie.
    utility only matters to the tie-break rule max-utility."""
    chain = tie_break_of(tie_break)
    raw = _sequential_phragmen(*equal_shares_args(election, utility), **native_chain(chain))
    return PhragmenRun(raw["outcome"], raw["load"], [chain.link(k) for k in raw["tie_link"]])


def sequential_phragmen(election: Election, tie_break: str | TieBreak | None = None,
                        utility: str | None = None) -> list[str]:
    """The project ids sequential Phragmén buys, in purchase order."""
    return phragmen_run(election, tie_break, utility).outcome


def phragmen_outcome(args: EqualSharesArgs, tie_break: str | TieBreak | None = None) -> list[str]:
    """The outcome on the six arguments of the equal-shares functions (their utilities
    only matter to the tie-break rule max-utility)."""
    outcome: list[str] = _sequential_phragmen(*args, **native_chain(tie_break_of(tie_break)))["outcome"]
    return outcome
