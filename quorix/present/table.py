"""The batch table as CSV: its columns, the text of each cell, and reading a table
written earlier back into rows."""

from __future__ import annotations

import csv
from collections.abc import Iterable
from typing import TextIO

from ..analysis import COMPARISON_COLUMNS, DEFAULT_CHOICES, METRICS, FileResult, csv_columns
from ..proportionality.document import audit_columns
from ..rules import Choices


def csv_header(completion: str = "add1", choices: Choices = DEFAULT_CHOICES, exact: bool = False) -> list[str]:
    """The batch table's columns: the election's facts, the first outcome columns,
    `seconds`, then the columns added since: `election`, `utility` (the one the election
    ran under) and the newer outcome columns (those of the outcomes shown only when asked
    last); with a comparison, its columns; with `exact` (quorix batch --exact), `exact`:
    the certificate of the outcome; with an audit (quorix batch --audit), last, the
    verdict of each axiom (audit_*, city_audit_*)."""
    first, rest = csv_columns(completion, choices)
    compared = COMPARISON_COLUMNS if choices.compare != "none" else ()
    return [*FACTS, *(c for c, _, _ in first), "seconds", "election", "utility", *(c for c, _, _ in rest),
            *compared, *(["exact"] if exact else []), *(audit_columns() if choices.audit else [])]


FACTS = ("file", "status", "message", "warnings", "vote_type", "voters", "projects", "budget")
FORMS = {m.key: m.form for m in METRICS}


def write_csv(results: Iterable[FileResult], out: TextIO, completion: str = "add1",
              choices: Choices = DEFAULT_CHOICES, exact: bool = False) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(csv_header(completion, choices, exact))
    for result in results:
        writer.writerow(csv_cells(result, completion, choices, exact))


def csv_cells(result: FileResult, completion: str = "add1", choices: Choices = DEFAULT_CHOICES,
              exact: bool = False) -> list[str]:
    """One row of the batch table, as the text of its cells."""
    first, rest = csv_columns(completion, choices)
    forms = {c: FORMS[m] for c, _, m in first + rest} | {"seconds": "seconds", "budget": "money"}
    row = {name: getattr(result, name) for name in FACTS} | result.values | {
        "seconds": result.seconds, "election": result.election, "utility": result.utility, "exact": result.exact}
    return [_cell(forms.get(name, ""), row.get(name)) for name in csv_header(completion, choices, exact)]


# The comparison's columns that hold text, and the audit's.
TEXT_COLUMNS = ("compare", "adopted")
AUDIT_COLUMNS = frozenset(audit_columns())


def read_csv(source: TextIO) -> list[FileResult]:
    """The rows of a batch table written by write_csv (columns it does not have are empty;
    the columns of outcomes shown only when asked, and the comparison's, as it has them)."""
    first, rest = csv_columns()
    reader = csv.DictReader(source)
    known = {*FACTS, "seconds", "election", "utility", "exact", *(c for c, _, _ in first + rest)}
    extra = [c for c in reader.fieldnames or () if c not in known]
    results = []
    for row in reader:
        facts = {name: row.get(name) or "" for name in FACTS}
        values: dict[str, float | int | str | None] = {c: _number(row.get(c) or "") for c, _, _ in first + rest}
        values |= {c: (row.get(c) or None) if c in TEXT_COLUMNS or c in AUDIT_COLUMNS else _number(row.get(c) or "")
                   for c in extra}
        results.append(FileResult(
            facts["file"], facts["status"], facts["message"], facts["warnings"], facts["vote_type"],
            _int(facts["voters"]), _int(facts["projects"]), _number(facts["budget"]),
            values, float(row.get("seconds") or 0.0), election=row.get("election") or "",
            exact=row.get("exact") or "", utility=row.get("utility") or ""))
    return results


def _int(text: str) -> int | None:
    return int(text) if text else None


def _number(text: str) -> float | int | None:
    """A cell as write_csv wrote it: empty (None), a whole number (int) or a fraction."""
    if not text:
        return None
    try:
        return int(text)
    except ValueError:
        return float(text)


def _cell(form: str, value: object) -> str:
    """Shares and other fractions with six decimals, seconds with three, amounts as
    written (whole amounts without a decimal point)."""
    if value is None:
        return ""
    if isinstance(value, float):
        if form in ("share", "number"):
            return f"{value:.6f}"
        if form == "seconds":
            return f"{value:.3f}"
        return str(int(value)) if value.is_integer() else repr(round(value, 6))
    return str(value)
