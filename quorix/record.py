"""What equal shares did, as the rule's own loop recorded it: every run of the rule (the
first, and each rerun of the add-one completion), every round of each run, and the
numbers that decided it. Nothing here is computed again: the figures are those the rule
used, so an explanation built on them matches the outcome to the last bit.

Indices: a project is a position in `Record.projects` (the projects in play: a cost
above 0 and some supporter, in the order given); a voter is a position in
`Record.voters` (the distinct voter names, then the supporters who are not voters,
who hold nothing)."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

# What happened to a project open at the start of a round (Round.status).
COMPARED = 0  # priced, and its count compared with the round's best
UNAFFORDABLE = 1  # its supporters' money was below its cost: it left play
UNPRICED = 2  # affordable, but no supporter could pay its full share at any price
PASSED_OVER = 3  # the round stopped before it (its remembered count was below the best)


@dataclass(frozen=True)
class Round:
    winner: int  # the project bought
    effective_votes: float  # the winner's count, the round's best
    price: float  # what the winner's supporters paid per unit of utility: cost / effective_votes
    # The projects open at the round's start, in examination order, and per entry:
    open: Sequence[int]
    status: Sequence[int]  # COMPARED, UNAFFORDABLE, UNPRICED or PASSED_OVER
    # its effective vote count (for PASSED_OVER priced for the record only); NaN
    # where its supporters could not pay its cost or it was not priced
    counts: Sequence[float]
    money_behind: Sequence[float]  # what its supporters held at the round's start
    # The winner's supporter entries, in their given order.
    payers: Sequence[int]  # voter indices
    payments: Sequence[float]
    paid_all: Sequence[bool]  # the payment was all the voter held


@dataclass(frozen=True)
class Run:
    budget: float  # the budget dealt out (the virtual budget for a rerun)
    outcome: Sequence[int]  # projects, in order of purchase
    cost: float  # the outcome's cost, added up in purchase order
    adopted: bool  # the completion adopted the outcome (the first run always is)
    rounds: Sequence[Round]  # the rounds that bought a project; the closing round is in `last`
    last: Round | None  # the round that bought nothing and ended the run (winner -1), if any project was open
    money_left: Sequence[float]  # per voter, at the end
    money_behind: Sequence[float]  # per project, at the end: what its supporters held


@dataclass(frozen=True)
class Record:
    projects: Sequence[str]
    voters: Sequence[str]
    runs: Sequence[Run]
    returned: int  # the index of the run whose outcome is returned

    @property
    def outcome(self) -> list[str]:
        return [self.projects[p] for p in self.runs[self.returned].outcome]


def record_equal_shares(voters: Sequence[str], projects: Sequence[str], cost: dict[str, float],
                        supporters: dict[str, list[tuple[str, int]]], total_utility: dict[str, int],
                        budget: float, *, completion: str = "add1") -> Record:
    """Runs equal shares (completion "none") or equal shares with the add-one completion
    ("add1") on the six arguments of quorixbindings.equal_shares_utils, and returns the
    record; its outcome equals what quorixbindings returns for the same arguments."""
    raise NotImplementedError
