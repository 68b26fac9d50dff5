"""A file's row: what a batch run found for one election (or for a file that could not
be read), shared by the sweep that makes the rows and the tables and pages that show
them."""

from __future__ import annotations

from dataclasses import dataclass, field

from ..rules import COMPLETION_OUTCOME
from .metrics import Evaluation, csv_columns


@dataclass
class FileResult:
    """One row of the batch table: the election's facts, then `values`, every metric of
    every outcome by its CSV column (see quorix.analysis): `selected`, `spent` and
    `satisfied` belong to equal shares with the completion chosen (by default the add-one
    completion), `es_*` to equal shares alone, `city_*` to the projects the file marks as
    selected (empty when it marks none), `greedy_*` to greedy by votes, ..."""

    file: str  # the file's path under the folder; file#1, file#2, ... for a file of several elections
    status: str  # "ok", "error" (the input refused) or "failed" (anything else went wrong)
    message: str = ""  # file:line: reason, for an error; file: reason, for a failure
    warnings: str = ""  # the reader's warnings, " | " between them
    vote_type: str = ""
    voters: int | None = None
    projects: int | None = None
    budget: float | None = None
    values: dict[str, float | int | None] = field(default_factory=dict)
    seconds: float = 0.0
    election: str = ""  # the election's description (or subunit) in the file
    page: str = ""  # the election's page, relative to the pages' folder, where one was written


def row_values(evaluation: Evaluation, completion: str = "add1") -> dict[str, float | int | None]:
    """The outcome columns of a row, from an election's evaluation; the columns of the
    add-one outcome (`selected`, `spent`, `satisfied`, ...) follow the completion chosen."""
    first, rest = csv_columns()
    chosen = COMPLETION_OUTCOME[completion]
    return {column: evaluation.metrics.get(chosen if outcome == "add1" else outcome, {}).get(metric)
            for column, outcome, metric in first + rest}
