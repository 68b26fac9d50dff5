"""An election's audit: the outcomes named, each audited, and the JSON document of it."""

from __future__ import annotations

from collections.abc import Callable, Sequence
from dataclasses import dataclass
from fractions import Fraction
from typing import Any

from ..election import Election
from ..rules import Choices, utility_of
from .checks import AXIOMS, DEFAULT_TIME_LIMIT, Audit, Group, Prices, Verdict, audit_profile
from .outcomes import DEFAULT_OUTCOMES, resolve
from .profile import make_profile


@dataclass(frozen=True)
class OutcomeAudit:
    name: str  # as given to --outcome
    audit: Audit
    warning: str | None = None

    @property
    def projects(self) -> list[str]:
        return self.audit.outcome


def audit_election(election: Election, names: Sequence[str] = DEFAULT_OUTCOMES, utility: str | None = None,
                   completion: str = "add1", choices: Choices | None = None, axioms: Sequence[str] = AXIOMS,
                   time_limit: float = DEFAULT_TIME_LIMIT,
                   progress: Callable[[str, str], None] | None = None) -> list[OutcomeAudit]:
    """Each named outcome audited, in the order named (`city` left out where the file
    marks no selection). utility: equal shares' (None: the election's default, as for
    quorix FILE). progress: called with (outcome name, axiom) as each check starts.
    OutcomeError for an outcome that cannot be audited."""
    choices = Choices() if choices is None else choices
    utility = utility_of(election, utility)
    profile = make_profile(election)
    named = [resolve(election, profile, name, utility, completion, choices) for name in dict.fromkeys(names)]
    out = []
    for outcome in named:
        if outcome is None:
            continue
        tick = None if progress is None else (lambda axiom, name=outcome.name: progress(name, axiom))
        result = audit_profile(profile, outcome.projects, axioms, time_limit, run=outcome.run, progress=tick)
        out.append(OutcomeAudit(outcome.name, result, outcome.warning))
    return out


def fraction_text(x: Fraction) -> str:
    return f"{x.numerator}/{x.denominator}"


def witness_data(witness: Group | Prices | None) -> dict[str, Any] | None:
    if isinstance(witness, Group):
        return {"projects": witness.projects, "voters": witness.voters}
    if isinstance(witness, Prices):
        b = witness.voter_budget
        return {"voter_budget": fraction_text(b) if isinstance(b, Fraction) else b}
    return None


def verdict_data(verdict: Verdict) -> dict[str, Any]:
    data: dict[str, Any] = {"holds": verdict.holds, "by": verdict.by, "seconds": round(verdict.seconds, 3),
                            "witness": witness_data(verdict.witness)}
    if verdict.note:
        data["note"] = verdict.note
    return data


def audit_document(file: str, number: int, audits: Sequence[OutcomeAudit]) -> dict[str, Any]:
    """The JSON document: file, election (its number in the file, from 1), outcomes."""
    outcomes = []
    for a in audits:
        entry: dict[str, Any] = {"name": a.name, "projects": a.projects,
                                 "axioms": {k: verdict_data(v) for k, v in a.audit.verdicts.items()}}
        if a.warning:
            entry["warning"] = a.warning
        outcomes.append(entry)
    return {"file": file, "election": number, "outcomes": outcomes}


# The outcomes a batch row audits, and the prefix of their columns.
ROW_AUDITS = (("equal-shares", "audit_"), ("city", "city_audit_"))


def audit_columns() -> list[str]:
    """The batch table's audit columns (quorix batch --audit): one per axiom and measure
    for the equal-shares outcome, then for the city's selection."""
    return [f"{prefix}{axiom}" for _, prefix in ROW_AUDITS for axiom in AXIOMS]


def verdict_word(verdict: Verdict) -> str:
    if verdict.holds is None:
        return "undecided"
    return ("holds" if verdict.holds else "fails") + (" (solver)" if verdict.by == "solver" and verdict.holds else "")


def audit_values(election: Election, utility: str | None, completion: str, choices: Choices,
                 time_limit: float = DEFAULT_TIME_LIMIT) -> dict[str, str | None]:
    """A batch row's audit columns: holds, holds (solver), fails or undecided; empty for
    the city's where the file marks no selection."""
    audits = audit_election(election, [name for name, _ in ROW_AUDITS], utility, completion, choices,
                            time_limit=time_limit)
    values: dict[str, str | None] = dict.fromkeys(audit_columns())
    prefixes = dict(ROW_AUDITS)
    for a in audits:
        for axiom, verdict in a.audit.verdicts.items():
            values[f"{prefixes[a.name]}{axiom}"] = verdict_word(verdict)
    return values
