"""Equal shares, the tallies of greedy by votes and the voters' preferences between two
outcomes, run natively on an election's ballots (quorix._record.Ballots): the same dense
election and the same rule as the equal-shares functions on equal_shares_args, without
the per-voter Python arguments (native_arguments is also what the rule's record is made
from, quorix.rules.record.record_election).

What the native arguments cannot carry goes to the equal-shares functions on
equal_shares_args instead, with the same outcome or error as ever: votes that are not
held as ballots, voter ids that repeat (the functions merge their money by name), and
numbers outside what the native arguments hold (a cost or budget that is not an int or
a float, or beyond the double range; a utility or a total utility beyond int64)."""

from __future__ import annotations

from collections.abc import Callable, Sequence

# the compiled module, in the package's own folder
from .._record import Ballots, ballot_add_one, ballot_equal_shares, ballot_preferences, ballot_tallies
from ..election import POINT_VOTES, Election
from .arguments import EqualSharesArgs, equal_shares_args, utility_of
from .completions import check_step, rerun_threads
from .tiebreak import TieBreak, native_chain

_INT64 = range(-(2**63), 2**63)
_NativeProjects = tuple[list[str], list[float], list[int], float]
# What the native calls take: the ballots, then _NativeProjects, then the utility kind.
NativeArguments = tuple[Ballots, list[str], list[float], list[int], float, str]


def native_equal_shares(election: Election, utility: str | None, add_one: bool, chain: TieBreak, add1_step: int,
                        fallback: Callable[[EqualSharesArgs], list[str]]) -> list[str]:
    """The bought project ids in order of purchase, alone or with the add-one completion
    and its step, under the chain (utility None: the election's default); `fallback`
    runs the rule on equal_shares_args where the ballots cannot."""
    ran = _on_ballots(election, utility, add_one, chain, add1_step)
    return ran[0] if ran is not None else fallback(equal_shares_args(election, utility))


def native_add_one(election: Election, utility: str | None, chain: TieBreak, add1_step: int,
                   fallback: Callable[[EqualSharesArgs], list[str]]) -> tuple[list[str], list[str] | None]:
    """native_equal_shares with the add-one completion, and beside its outcome equal
    shares' alone, which is its first run (None where `fallback` ran instead)."""
    ran = _on_ballots(election, utility, True, chain, add1_step)
    return ran if ran is not None else (fallback(equal_shares_args(election, utility)), None)


def _on_ballots(election: Election, utility: str | None, add_one: bool, chain: TieBreak,
                add1_step: int) -> tuple[list[str], list[str]] | None:
    """The outcome on the ballots and that of equal shares alone, or None where the
    ballots cannot take the election."""
    utility = utility_of(election, utility)
    add1_step = check_step(add1_step)
    native = native_arguments(election, utility)
    if native is None:
        return None
    ballots, ids, cost, units, budget, kind = native
    try:
        if add_one:
            bought, alone = ballot_add_one(ballots, ids, cost, units, budget, kind, add1_step=add1_step,
                                           threads=rerun_threads(), **native_chain(chain))
        else:
            bought = alone = ballot_equal_shares(ballots, ids, cost, units, budget, kind, **native_chain(chain))
    except OverflowError:  # a total utility beyond int64
        return None
    named = [ids[i] for i in bought]
    return named, named if alone is bought else [ids[i] for i in alone]


def native_arguments(election: Election, utility: str) -> NativeArguments | None:
    """The ballots, project ids, costs, cost utilities, budget and utility kind as the
    native calls take them (ballot_equal_shares, ballot_record), or None where the
    ballots cannot carry the election: no ballots, repeated voter ids, or a number
    that does not convert exactly as the equal-shares functions convert it."""
    ballots = election.ballots
    if ballots is None or not election.distinct_voters:
        return None
    projects = _native_projects(election, utility)
    if projects is None:
        return None
    return (ballots, *projects, _utility_kind(election, utility))


def _utility_kind(election: Election, utility: str) -> str:
    """What an entry is worth: "cost", "points" (the entry's points) or "approval" (1)."""
    if utility == "points":
        return "points" if election.vote_type in POINT_VOTES else "approval"
    return utility


def _native_projects(election: Election, utility: str) -> _NativeProjects | None:
    """The project ids, costs and cost utilities (0 unless the utility is "cost") and the
    budget as the native call takes them, or None where one does not convert exactly as
    the equal-shares functions convert it."""
    ids = list(election.projects)
    cost: list[float] = []
    units: list[int] = []
    try:
        for project in election.projects.values():
            if type(project.cost) not in (int, float):
                return None
            cost.append(float(project.cost))
            unit = project.cost_utility if utility == "cost" else 0
            if type(unit) is not int or unit not in _INT64:
                return None
            units.append(unit)
        if type(election.budget) not in (int, float):
            return None
        budget = float(election.budget)
    except OverflowError:  # an int beyond the double range
        return None
    return ids, cost, units, budget


def tallies(election: Election) -> tuple[Sequence[int], Sequence[int]] | None:
    """Per project, in the projects' order: the votes that name it and its score for
    greedy by votes (its points for point votes, else its votes); None where the votes
    are not held as ballots or a score leaves the int64 range."""
    ballots = election.ballots
    if ballots is None:
        return None
    try:
        return ballot_tallies(ballots, len(election.projects))
    except OverflowError:
        return None


def preferences(election: Election, first: Sequence[str], second: Sequence[str],
                exclusion: bool) -> tuple[int, int] | None:
    """How many voters prefer each of two outcomes, counted on the ballots (see
    quorix.rules.choices.compare_outcomes); None where the votes are not held as ballots."""
    ballots = election.ballots
    if ballots is None:
        return None
    index = {p: i for i, p in enumerate(election.projects)}
    return ballot_preferences(ballots, [index[p] for p in first if p in index],
                              [index[p] for p in second if p in index], exclusion)
