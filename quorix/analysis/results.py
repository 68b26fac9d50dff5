"""A file's row: what a batch run found for one election (or for a file that could not
be read), shared by the sweep that makes the rows and the tables and pages that show
them."""

from __future__ import annotations

from dataclasses import dataclass, field

from ..rules import Choices
from .metrics import Evaluation, comparison_values, csv_columns
from .outcomes import DEFAULT_CHOICES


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
    values: dict[str, float | int | str | None] = field(default_factory=dict)
    seconds: float = 0.0
    election: str = ""  # the election's description (or subunit) in the file
    page: str = ""  # the election's page, relative to the pages' folder, where one was written
    # With --exact: the certificate of the equal-shares outcome ("same", "differs from
    # round K", "not checked (REASON)"; see quorix.rules.exact.Certificate.status).
    exact: str = ""
    # The utility the election ran under: the one asked for, or its default by its kind of
    # vote (a folder may mix them).
    utility: str = ""


def row_values(evaluation: Evaluation, completion: str = "add1",
               choices: Choices = DEFAULT_CHOICES) -> dict[str, float | int | str | None]:
    """The outcome columns of a row, from an election's evaluation; the columns of the
    add-one outcome (`selected`, `spent`, `satisfied`, ...) follow the completion chosen
    (or greedy by votes, where the comparison adopted it); with a comparison, its columns."""
    first, rest = csv_columns(completion, choices)
    chosen = evaluation.chosen
    values: dict[str, float | int | str | None] = {
        column: evaluation.metrics.get(chosen if outcome == "add1" else outcome, {}).get(metric)
        for column, outcome, metric in first + rest}
    return values | comparison_values(evaluation.comparison)
