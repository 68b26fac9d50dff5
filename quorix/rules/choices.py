"""Equal shares with the choices a city states around it: the tie-break chain, how the
leftover budget is completed (and the add-one completion's step), and whether the
outcome is compared with greedy by votes before it is adopted.

Completions: `none` (equal shares alone), `add1` (the add-one completion: reruns with a
virtual budget raised by `add1_step` units per voter each time, while the outcome stays
within the budget), `add1-greedy` (add-one, then greedy by votes over what it leaves),
`greedy` (equal shares alone, then greedy by votes over what it leaves). Greedy by votes
is quorix.run.fill_greedy's: most votes (points, for point votes) first, equal scores
the cheaper first, then the file's order."""

from __future__ import annotations

from dataclasses import dataclass

from .. import _record
from ..pabulib import Election
from ..run import equal_shares_args, fill_greedy
from .tiebreak import TieBreak, tie_break_of

COMPLETIONS = ("none", "add1", "add1-greedy", "greedy")
COMPARISONS = ("none", "satisfaction", "exclusion")
EQUAL_SHARES, GREEDY = "equal shares", "greedy"


def check_step(step: int) -> int:
    """The add-one completion's step: a whole number of units per voter, at least 1."""
    if isinstance(step, bool) or not isinstance(step, int) or step < 1:
        raise ValueError(f"add1_step must be a whole number of at least 1, not {step!r}")
    if step >= 2**64:
        raise ValueError(f"add1_step must be below 2**64, not {step}")
    return step


def equal_shares_outcome(election: Election, utility: str = "cost", completion: str = "add1",
                         tie_break: str | TieBreak | None = None, add1_step: int = 1) -> list[str]:
    """The equal-shares outcome with the completion chosen, in purchase order (the
    projects greedy by votes adds after the rule's own)."""
    if completion not in COMPLETIONS:
        raise ValueError(f"unknown completion {completion!r} (choose from {', '.join(COMPLETIONS)})")
    chain = tie_break_of(tie_break)
    add_one = completion in ("add1", "add1-greedy")
    outcome = _record.equal_shares(*equal_shares_args(election, utility), add_one=add_one,
                                   add1_step=check_step(add1_step), **chain.native())
    return fill_greedy(election, outcome) if completion in ("greedy", "add1-greedy") else outcome


@dataclass(frozen=True)
class Comparison:
    """The equal-shares outcome set against greedy by votes over the whole budget."""

    setting: str  # "satisfaction" or "exclusion"
    prefer_equal_shares: int  # voters who prefer the equal-shares outcome
    prefer_greedy: int  # voters who prefer the greedy outcome
    adopted: str  # EQUAL_SHARES or GREEDY: greedy where more voters prefer it
    outcome: list[str]  # the adopted outcome


def own_projects(election: Election) -> list[set[str]]:
    """Per voter, the projects it named (those it gave points to, for point votes)."""
    return [set(v.projects) if v.points is None else {p for p, pts in zip(v.projects, v.points) if pts > 0}
            for v in election.votes]


def compare_outcomes(election: Election, equal_shares: list[str], greedy: list[str], setting: str) -> Comparison:
    """With `satisfaction` a voter prefers the outcome that funds more of the projects it
    named; with `exclusion`, the one that funds at least one of them when the other funds
    none. If more voters prefer the greedy outcome, it is adopted."""
    if setting not in COMPARISONS[1:]:
        raise ValueError(f"unknown comparison {setting!r} (choose from satisfaction, exclusion)")
    ours, theirs = set(equal_shares), set(greedy)
    prefer_es = prefer_greedy = 0
    for own in own_projects(election):
        a, b = len(own & ours), len(own & theirs)
        if setting == "exclusion":
            a, b = min(a, 1), min(b, 1)
        prefer_es += a > b
        prefer_greedy += b > a
    adopt_greedy = prefer_greedy > prefer_es
    return Comparison(setting, prefer_es, prefer_greedy, GREEDY if adopt_greedy else EQUAL_SHARES,
                      list(greedy if adopt_greedy else equal_shares))
