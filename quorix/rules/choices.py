"""Equal shares with the choices a city states around it: the tie-break chain, how the
leftover budget is completed (and the add-one completion's step), and whether the
outcome is compared with greedy by votes before it is adopted.

Completions: `none` (equal shares alone), `add1` (the add-one completion: reruns with a
virtual budget raised by `add1_step` units per voter each time, while the outcome stays
within the budget), `add1-greedy` (add-one, then greedy by votes over what it leaves),
`greedy` (equal shares alone, then greedy by votes over what it leaves). Greedy by votes
is quorix.rules.greedy.fill_greedy's: most votes (points, for point votes) first, equal scores
the cheaper first, then the file's order."""

from __future__ import annotations

from dataclasses import dataclass, field

from .._record import equal_shares as _equal_shares  # the compiled module, in the package's own folder
from ..election import Election
from .arguments import EqualSharesArgs
from .completions import COMPLETIONS, adds_one, check_step
from .greedy import fill_greedy
from .native import native_equal_shares, preferences
from .tiebreak import DEFAULT_TIE_BREAK, TieBreak, native_chain, parse_tie_break, tie_break_of

COMPARISONS = ("none", "satisfaction", "exclusion")
EQUAL_SHARES, GREEDY = "equal shares", "greedy"


@dataclass(frozen=True)
class Choices:
    """What a run of the command line chose beside the utility and the completion."""

    tie_break: TieBreak = field(default_factory=lambda: parse_tie_break(DEFAULT_TIE_BREAK))
    add1_step: int = 1
    compare: str = "none"  # one of COMPARISONS
    phragmen: bool = False  # show sequential Phragmén's outcome beside the others
    audit: bool = False  # audit the proportionality of equal shares and the city's selection (batch columns)
    # Other rules shown beside equal shares (phragmen, ees, ees-add-one, ees-add-opt,
    # maximin), and the satisfaction measure of exact equal shares among them.
    rules: tuple[str, ...] = ()
    satisfaction: str = "cost"

    def shows(self, rule: str) -> bool:
        """Whether the rule's outcome is shown beside equal shares."""
        return rule in self.rules or (rule == "phragmen" and self.phragmen)

    @property
    def rule_default(self) -> bool:
        """Equal shares runs as quorixbindings runs it: the default chain and step 1."""
        return self.tie_break.is_default and self.add1_step == 1


def run_equal_shares(args: EqualSharesArgs, add_one: bool, choices: Choices) -> list[str]:
    """Equal shares on its six arguments, alone or with the add-one completion, under the
    choices' chain and step."""
    return _equal_shares(*args, add_one=add_one, add1_step=check_step(choices.add1_step),
                                **native_chain(choices.tie_break))


def equal_shares_outcome(election: Election, utility: str | None = None, completion: str = "add1",
                         tie_break: str | TieBreak | None = None, add1_step: int = 1) -> list[str]:
    """The equal-shares outcome with the completion chosen, in purchase order (the
    projects greedy by votes adds after the rule's own)."""
    if completion not in COMPLETIONS:
        raise ValueError(f"unknown completion {completion!r} (choose from {', '.join(COMPLETIONS)})")
    chain = tie_break_of(tie_break)
    add_one = adds_one(completion)
    outcome = native_equal_shares(election, utility, add_one, chain, add1_step,
                                  lambda args: _equal_shares(*args, add_one=add_one, add1_step=check_step(add1_step),
                                                             **native_chain(chain)))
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
    counted = preferences(election, equal_shares, greedy, setting == "exclusion")
    if counted is not None:
        prefer_es, prefer_greedy = counted
    else:
        prefer_es, prefer_greedy = count_preferences(own_projects(election), set(equal_shares), set(greedy), setting)
    adopt_greedy = prefer_greedy > prefer_es
    return Comparison(setting, prefer_es, prefer_greedy, GREEDY if adopt_greedy else EQUAL_SHARES,
                      list(greedy if adopt_greedy else equal_shares))


def count_preferences(owns: list[set[str]], ours: set[str], theirs: set[str], setting: str) -> tuple[int, int]:
    """How many voters prefer each outcome, as compare_outcomes counts them, over each
    voter's own projects (own_projects)."""
    prefer_es = prefer_greedy = 0
    for own in owns:
        a, b = len(own & ours), len(own & theirs)
        if setting == "exclusion":
            a, b = min(a, 1), min(b, 1)
        prefer_es += a > b
        prefer_greedy += b > a
    return prefer_es, prefer_greedy
