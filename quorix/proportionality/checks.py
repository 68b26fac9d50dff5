"""Whether an outcome is proportional: the seven checks of `quorix.audit`, each decided
exactly where it can be, by a solver where it cannot, or left undecided within its time.

Axioms, by key: `priceable`, and for each measure of a voter's satisfaction (`cost`: the
money of its approved winners; `cardinality`: their number) `ejr-up-to-one:M`,
`ejr-up-to-any:M` and `pjr-up-to-one:M`."""

from __future__ import annotations

import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from fractions import Fraction

from ..election import Election
from .justified import CARDINALITY, COST, Decided, Found, OutOfTime, Undecided, Voters, search_ejr, search_pjr
from .packing import pack
from .priceable import PricedRun, Unpriced, alike_prices, lp_prices, run_prices, unpriced
from .profile import Profile, check_outcome, make_profile

PRICEABLE = "priceable"
AXIOMS = (PRICEABLE, "ejr-up-to-one:cost", "ejr-up-to-one:cardinality", "ejr-up-to-any:cost",
          "ejr-up-to-any:cardinality", "pjr-up-to-one:cost", "pjr-up-to-one:cardinality")
DEFAULT_TIME_LIMIT = 60.0


@dataclass(frozen=True)
class Group:
    """The witness of a failed EJR or PJR check: a set of projects every member named,
    and the group, large enough for its share of the budget to pay for them."""

    projects: list[str]
    voters: list[str]
    cost: Fraction  # of the projects
    share: Fraction  # the group's share of the budget: its size × B / n
    best: Fraction  # the most any member gets from the outcome, in the check's measure
    union: Fraction  # what the members' approved winners together are worth


@dataclass(frozen=True)
class Prices:
    """The witness of priceability: the voter budget (exact for an equal-shares run)."""

    voter_budget: Fraction | float


@dataclass(frozen=True)
class Verdict:
    axiom: str
    holds: bool | None  # None: undecided within the time limit or the solver's tolerance
    by: str  # "exact" or "solver"
    seconds: float
    witness: Group | Prices | None = None
    note: str | None = None

    @property
    def measure(self) -> str | None:
        return self.axiom.partition(":")[2] or None


@dataclass(frozen=True)
class Audit:
    outcome: list[str]
    verdicts: dict[str, Verdict] = field(default_factory=dict)

    def __getitem__(self, axiom: str) -> Verdict:
        return self.verdicts[axiom]


def audit(election: Election, outcome: Sequence[str], axioms: Sequence[str] = AXIOMS,
          time_limit: float = DEFAULT_TIME_LIMIT, *, run: PricedRun | None = None,
          progress: Callable[[str], None] | None = None) -> Audit:
    """The checks named in `axioms` (AXIOMS' keys) of an outcome (project ids), each
    given time_limit seconds. run: the equal-shares run that bought the outcome, whose
    payments then show priceability (quorix audit makes it for its equal-shares outcome).
    progress: called with each axiom's key as its check starts. ValueError for an
    unknown axiom or project, or a project named twice."""
    return audit_profile(make_profile(election), outcome, axioms, time_limit, run=run, progress=progress)


def audit_profile(profile: Profile, outcome: Sequence[str], axioms: Sequence[str] = AXIOMS,
                  time_limit: float = DEFAULT_TIME_LIMIT, *, run: PricedRun | None = None,
                  progress: Callable[[str], None] | None = None) -> Audit:
    """audit on an election's profile (quorix.proportionality.make_profile), made once
    for several outcomes."""
    unknown = [a for a in axioms if a not in AXIOMS]
    if unknown:
        raise ValueError(f"unknown axiom {', '.join(unknown)} (choose from {', '.join(AXIOMS)})")
    if not time_limit > 0:
        raise ValueError(f"time_limit must be above 0, not {time_limit!r}")
    won = check_outcome(profile, outcome)
    voters: Voters | None = None
    verdicts: dict[str, Verdict] = {}
    for axiom in AXIOMS:
        if axiom not in axioms:
            continue
        if progress is not None:
            progress(axiom)
        start = time.monotonic()
        if profile.voters == 0:
            verdicts[axiom] = Verdict(axiom, True, "exact", 0.0, note="no voters")
            continue
        if voters is None and axiom != PRICEABLE:
            voters = Voters(profile, frozenset(won))
        deadline = start + time_limit
        try:
            if axiom == PRICEABLE:
                verdict = _priceable(profile, won, run, deadline)
            else:
                assert voters is not None
                verdict = _justified(profile, voters, axiom, verdicts, deadline)
        except (OutOfTime, Undecided) as exc:
            verdict = Verdict(axiom, None, "exact", 0.0, note=str(exc) or f"not decided within {time_limit:g} s")
        verdicts[axiom] = Verdict(verdict.axiom, verdict.holds, verdict.by, time.monotonic() - start,
                                  verdict.witness, verdict.note)
    return Audit(list(outcome), verdicts)


def _priceable(profile: Profile, won: list[int], run: PricedRun | None, deadline: float) -> Verdict:
    if run is not None and sorted(run.order) == sorted(won):
        b = run_prices(profile, run)
        if b is not None:
            return Verdict(PRICEABLE, True, "exact", 0.0, Prices(b), note="the run's own payments")
    shown = unpriced(profile, won)
    if shown is not None:
        return Verdict(PRICEABLE, False, "exact", 0.0, note=_unpriced_note(profile, shown))
    # The small program of voters alike first, given half the time left; the whole one after.
    half = time.monotonic() + (deadline - time.monotonic()) / 2
    answer = alike_prices(profile, won, half) or lp_prices(profile, won, deadline)
    witness = Prices(answer.voter_budget) if answer.voter_budget is not None else None
    return Verdict(PRICEABLE, answer.holds, "solver", 0.0, witness)


def _unpriced_note(profile: Profile, shown: Unpriced) -> str:
    worth = Fraction(sum(profile.cost[p] for p in shown.winners), profile.unit)
    winners = "none of the winners" if not worth else f"winners worth {_amount(worth)} at most"
    return (f"{shown.voters:,} voters named {profile.projects[shown.project]}, which is left out, and "
            f"{winners}: whatever the prices, they keep more than its cost")


def _amount(x: Fraction) -> str:
    return f"{x.numerator:,}" if x.denominator == 1 else f"{float(x):,.2f}"


def _justified(profile: Profile, voters: Voters, axiom: str, done: dict[str, Verdict], deadline: float) -> Verdict:
    kind, _, measure = axiom.partition(":")
    if kind == "pjr-up-to-one":
        ejr = done.get(f"ejr-up-to-one:{measure}")
        if ejr is not None and ejr.holds:
            # Every member of a group PJR finds let down is itself let down in EJR's sense.
            return Verdict(axiom, True, ejr.by, 0.0, note="follows from EJR up to one")
        decided = search_pjr(profile, voters, measure, deadline, pack)
    else:
        decided = search_ejr(profile, voters, measure, kind == "ejr-up-to-any", deadline)
    return _verdict(profile, voters, axiom, measure, decided)


def _verdict(profile: Profile, voters: Voters, axiom: str, measure: str, decided: Decided) -> Verdict:
    if decided.found is None:
        return Verdict(axiom, True, decided.by, 0.0)
    group = witness_group(profile, sorted(voters.won), decided.found, measure)
    if not confirms(profile, sorted(voters.won), decided.found, axiom):
        raise AssertionError(f"{axiom}: the group found does not let the check fail")
    return Verdict(axiom, False, "exact", 0.0, group)


def _worth(profile: Profile, projects: Sequence[int] | frozenset[int], measure: str) -> Fraction:
    if measure == COST:
        return Fraction(sum(profile.cost[p] for p in projects), profile.unit)
    return Fraction(len(projects))


def witness_group(profile: Profile, won: Sequence[int], found: Found, measure: str) -> Group:
    ballots = _ballot_of(profile)
    won_set = set(won)
    gets = [frozenset(p for p in ballots[v] if p in won_set) for v in found.voters]
    return Group(projects=[profile.projects[p] for p in found.projects],
                 voters=[profile.voter_ids[v] for v in found.voters],
                 cost=_worth(profile, found.projects, COST),
                 share=Fraction(len(found.voters) * profile.budget, profile.voters * profile.unit),
                 best=max((_worth(profile, g, measure) for g in gets), default=Fraction(0)),
                 union=_worth(profile, frozenset().union(*gets), measure))


def _ballot_of(profile: Profile) -> dict[int, tuple[int, ...]]:
    return {v: ballot for ballot, members in zip(profile.ballots, profile.members) for v in members}


def confirms(profile: Profile, won: Sequence[int], found: Found, axiom: str) -> bool:
    """The witness checked from the definitions, in fractions: every member named all of
    T, the group's share of the budget pays for T, and the outcome leaves it unsatisfied
    in the axiom's sense."""
    kind, _, measure = axiom.partition(":")
    ballots, won_set, t = _ballot_of(profile), set(won), found.projects
    if not found.voters or any(not set(t) <= set(ballots[v]) for v in found.voters):
        return False
    if len(found.voters) * Fraction(profile.budget, profile.voters) < sum(profile.cost[p] for p in t):
        return False
    missing = [p for p in t if p not in won_set]
    if not missing:
        return False
    size = _worth(profile, t, measure)
    one = [_worth(profile, [p], measure) for p in missing]
    gets = [_worth(profile, [p for p in ballots[v] if p in won_set], measure) for v in found.voters]
    if kind == "pjr-up-to-one":
        union = _worth(profile, frozenset(p for v in found.voters for p in ballots[v] if p in won_set), measure)
        return union < size and all(union + x <= size for x in one)
    if kind == "ejr-up-to-any":
        return all(s < size and any(s + x <= size for x in one) for s in gets)
    return all(s < size and all(s + x <= size for x in one) for s in gets)
