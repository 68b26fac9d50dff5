"""The batch table as CSV: its columns, the text of each cell, and reading a table
written earlier back into rows."""

from __future__ import annotations

import csv
from collections.abc import Iterable
from typing import TextIO

from ..analysis import METRICS, FileResult, csv_columns


def csv_header() -> list[str]:
    """The batch table's columns: the election's facts, the first outcome columns,
    `seconds`, then the columns added since: `election` and the newer outcome columns."""
    first, rest = csv_columns()
    return [*FACTS, *(c for c, _, _ in first), "seconds", "election", *(c for c, _, _ in rest)]


FACTS = ("file", "status", "message", "warnings", "vote_type", "voters", "projects", "budget")
FORMS = {m.key: m.form for m in METRICS}


def write_csv(results: Iterable[FileResult], out: TextIO) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(csv_header())
    for result in results:
        writer.writerow(csv_cells(result))


def csv_cells(result: FileResult) -> list[str]:
    """One row of the batch table, as the text of its cells."""
    first, rest = csv_columns()
    forms = {c: FORMS[m] for c, _, m in first + rest} | {"seconds": "seconds", "budget": "money"}
    row = {name: getattr(result, name) for name in FACTS} | result.values | {
        "seconds": result.seconds, "election": result.election}
    return [_cell(forms.get(name, ""), row.get(name)) for name in csv_header()]


def read_csv(source: TextIO) -> list[FileResult]:
    """The rows of a batch table written by write_csv (columns it does not have are empty)."""
    first, rest = csv_columns()
    results = []
    for row in csv.DictReader(source):
        facts = {name: row.get(name) or "" for name in FACTS}
        results.append(FileResult(
            facts["file"], facts["status"], facts["message"], facts["warnings"], facts["vote_type"],
            _int(facts["voters"]), _int(facts["projects"]), _number(facts["budget"]),
            {c: _number(row.get(c) or "") for c, _, _ in first + rest},
            float(row.get("seconds") or 0.0), election=row.get("election") or ""))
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
