"""An audit for people: the table of verdicts (one line per axiom, one column per
outcome) and one sentence per failure naming the group let down. Plain data for the
page, lines for the terminal."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from fractions import Fraction

from ..election import Election
from ..proportionality import AXIOMS, Group, Verdict
from ..proportionality.document import OutcomeAudit, verdict_word

VOTERS_NAMED = 3  # project ids named in a sentence before "and N more"

LABELS = {
    "priceable": "priceable",
    "ejr-up-to-one:cost": "EJR up to one (cost)",
    "ejr-up-to-one:cardinality": "EJR up to one (cardinality)",
    "ejr-up-to-any:cost": "EJR up to any (cost)",
    "ejr-up-to-any:cardinality": "EJR up to any (cardinality)",
    "pjr-up-to-one:cost": "PJR up to one (cost)",
    "pjr-up-to-one:cardinality": "PJR up to one (cardinality)",
}


def cell(verdict: Verdict | None) -> str:
    return "-" if verdict is None else verdict_word(verdict)


@dataclass(frozen=True)
class Row:
    axiom: str
    label: str
    cells: list[str]


def table_rows(audits: Sequence[OutcomeAudit]) -> list[Row]:
    axioms = [a for a in AXIOMS if any(a in x.audit.verdicts for x in audits)]
    return [Row(a, LABELS[a], [cell(x.audit.verdicts.get(a)) for x in audits]) for a in axioms]


def _money(x: Fraction) -> str:
    return f"{x.numerator:,}" if x.denominator == 1 else f"{float(x):,.2f}"


def _projects(election: Election, ids: Sequence[str]) -> str:
    shown = ", ".join(ids[:VOTERS_NAMED])
    more = len(ids) - VOTERS_NAMED
    return f"{shown} and {more} more" if more > 0 else shown


def _amount(value: Fraction, cardinality: bool) -> str:
    if cardinality:
        return f"{int(value)} project{'s' if value != 1 else ''}"
    return f"projects worth {_money(value)}"


def failure_sentence(election: Election, name: str, verdicts: Sequence[Verdict]) -> str:
    """One sentence naming the group that the failed checks (EJR or PJR, with one
    witness) found."""
    g = verdicts[0].witness
    assert isinstance(g, Group)
    count = len(g.voters)
    one = len(g.projects) == 1
    checks = ", ".join(LABELS[v.axiom] for v in verdicts)
    head = (f"{name} fails {checks}: {count:,} voter{'s' if count != 1 else ''} named "
            f"{'the project' if one else 'all of the projects'} {_projects(election, g.projects)} "
            f"(cost {_money(g.cost)}), and their share of the budget, {_money(g.share)}, would pay for "
            f"{'it' if one else 'them'}")
    v = verdicts[0]
    cardinality = v.measure == "cardinality"
    if (g.union if v.axiom.startswith("pjr") else g.best) == 0:
        return f"{head}; yet {name} funds none of the projects any of them named."
    if v.axiom.startswith("pjr"):
        return f"{head}; yet what {name} funds of all they named is {_amount(g.union, cardinality)}."
    return f"{head}; yet {name} funds none of them more than {_amount(g.best, cardinality)} of those they named."


def failure_sentences(election: Election, audits: Sequence[OutcomeAudit]) -> list[str]:
    """One sentence per outcome and group let down (checks that found the same group share it)."""
    out: list[str] = []
    for a in audits:
        by_group: dict[tuple[tuple[str, ...], tuple[str, ...]], list[Verdict]] = {}
        for v in a.audit.verdicts.values():
            if v.holds is False and isinstance(v.witness, Group):
                by_group.setdefault((tuple(v.witness.projects), tuple(v.witness.voters)), []).append(v)
        out.extend(failure_sentence(election, a.name, vs) for vs in by_group.values())
        priced = a.audit.verdicts.get("priceable")
        if priced is not None and priced.holds is False and priced.note:
            out.append(f"{a.name} is not priceable: {priced.note}.")
    return out


def audit_lines(election: Election, audits: Sequence[OutcomeAudit]) -> list[str]:
    """The table and, under it, the sentences; the notes of undecided checks last."""
    rows = table_rows(audits)
    names = [a.name for a in audits]
    first = max([len("axiom")] + [len(r.label) for r in rows])
    widths = [max([len(n)] + [len(r.cells[k]) for r in rows]) for k, n in enumerate(names)]
    lines = ["  ".join(["axiom".ljust(first)] + [n.ljust(w) for n, w in zip(names, widths)]).rstrip()]
    for r in rows:
        lines.append("  ".join([r.label.ljust(first)] + [c.ljust(w) for c, w in zip(r.cells, widths)]).rstrip())
    sentences = failure_sentences(election, audits)
    if sentences:
        lines.append("")
        lines.extend(sentences)
    lines.extend(undecided_notes(audits))
    return lines


def undecided_notes(audits: Sequence[OutcomeAudit]) -> list[str]:
    return [f"{a.name}: {LABELS[k]} undecided: {v.note}." for a in audits for k, v in a.audit.verdicts.items()
            if v.holds is None]


def audit_context(election: Election, audits: Sequence[OutcomeAudit]) -> dict[str, object]:
    """The results page's proportionality section, as plain data."""
    return {"names": [a.name for a in audits],
            "rows": [{"label": r.label, "cells": r.cells} for r in table_rows(audits)],
            "sentences": failure_sentences(election, audits),
            "warnings": [f"{a.name}: {a.warning}; audited as it is" for a in audits if a.warning]
            + undecided_notes(audits)}
