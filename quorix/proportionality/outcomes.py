"""The outcomes an audit is asked about, by the names `quorix audit --outcome` takes:
`equal-shares` (the outcome `quorix FILE` shows, with its run where the rule alone
bought it), `greedy` (greedy by votes), `city` (the projects the file marks as
selected), `phragmen` (sequential Phragmén), `ees`, `ees-add-one`, `ees-add-opt` (the
exact equal shares rule, alone or completed, under the chosen satisfaction measure),
`maximin` (maximin support) and `projects:ID,ID,...`."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from fractions import Fraction

from ..election import POINT_VOTES, Election
from ..rules import Choices, adds_one, city_selection, fill_greedy, greedy_by_votes, record_election, \
    sequential_phragmen
from ..rules.ees import ees, maximin_support
from .priceable import PricedRun
from .profile import Profile, exact_budget

EES_COMPLETION = {"ees": "none", "ees-add-one": "add-one", "ees-add-opt": "add-opt"}
NAMES = ("equal-shares", "greedy", "city", "phragmen", *EES_COMPLETION, "maximin")
DEFAULT_OUTCOMES = ("equal-shares", "greedy", "city")
PROJECTS = "projects:"


class OutcomeError(ValueError):
    """An outcome that cannot be audited: an unknown name or project, or more cost than
    the budget."""


@dataclass(frozen=True)
class NamedOutcome:
    name: str
    projects: list[str]
    run: PricedRun | None = None  # the equal-shares run that bought it
    warning: str | None = None


def check_name(name: str) -> str:
    if name in NAMES or (name.startswith(PROJECTS) and name[len(PROJECTS):].strip(", ")):
        return name
    raise OutcomeError(f"unknown outcome {name!r} (choose from {', '.join(NAMES)} or projects:ID,ID,...)")


def resolve(election: Election, profile: Profile, name: str, utility: str, completion: str,
            choices: Choices) -> NamedOutcome | None:
    """The outcome a name stands for; None for `city` where the file marks no selection."""
    check_name(name)
    if name == "equal-shares":
        return _equal_shares(election, profile, utility, completion, choices)
    if name == "greedy":
        return NamedOutcome(name, greedy_by_votes(election))
    if name == "phragmen":
        return NamedOutcome(name, sequential_phragmen(election, choices.tie_break))
    if name in EES_COMPLETION:
        return NamedOutcome(name, ees(election, choices.satisfaction, EES_COMPLETION[name], choices.tie_break))
    if name == "maximin":
        return NamedOutcome(name, maximin_support(election, choices.tie_break))
    if name == "city":
        if not election.has_selection:
            return None
        chosen = city_selection(election)
        over = _over_budget(profile, chosen)
        return NamedOutcome(name, chosen, warning=f"the city's selection {over}" if over else None)
    ids = [p.strip() for p in name[len(PROJECTS):].split(",") if p.strip()]
    unknown = [p for p in ids if p not in election.projects]
    if unknown:
        raise OutcomeError(f"{name}: no project {', '.join(unknown)} in this election")
    ids = list(dict.fromkeys(ids))
    over = _over_budget(profile, ids)
    if over:
        raise OutcomeError(f"{name}: the projects {over}")
    return NamedOutcome(name, ids)


def _over_budget(profile: Profile, projects: Sequence[str]) -> str | None:
    index = {p: i for i, p in enumerate(profile.projects)}
    total = sum(profile.cost[index[p]] for p in projects)
    if total <= profile.budget:
        return None
    return (f"cost {_money(Fraction(total, profile.unit))}, more than the budget of "
            f"{_money(Fraction(profile.budget, profile.unit))}")


def _money(x: Fraction) -> str:
    return f"{x.numerator:,}" if x.denominator == 1 else f"{float(x):,.2f}"


def _equal_shares(election: Election, profile: Profile, utility: str, completion: str,
                  choices: Choices) -> NamedOutcome:
    record = record_election(election, utility, completion="add1" if adds_one(completion) else "none",
                             tie_break=choices.tie_break, add1_step=choices.add1_step)
    bought = record.outcome
    if completion in ("greedy", "add1-greedy"):
        return NamedOutcome("equal-shares", fill_greedy(election, bought))
    returned = record.runs[record.returned]
    # The first run deals out the budget as the file writes it; a rerun its virtual
    # budget, never less than that (a run with nothing in play may report less).
    budget = exact_budget(election)
    if record.returned:
        budget = max(budget, Fraction(returned.budget))
    points = None
    if utility == "points" and election.vote_type in POINT_VOTES:
        index = {p: i for i, p in enumerate(profile.projects)}
        points = [{index[p]: x for p, x in zip(v.projects, v.points or [1] * len(v.projects))}
                  for v in election.votes]
    return NamedOutcome("equal-shares", bought, PricedRun(profile.indices(bought), budget, points))
