"""What the rules give an election: the outcomes shown beside each other, the metrics of
each outcome, and a file's row of a batch run."""

from .metrics import METRIC, METRICS, District, Evaluation, Metric, Metrics, Satisfaction, Values, ballots, \
    csv_columns, districts, evaluate, satisfaction, voter_metrics
from .outcomes import COMPLETION_OUTCOME, OUTCOME, OUTCOMES, OutcomeKind, Outcomes, compute_outcomes, \
    outcome_label, reference_key, run_outcomes
from .results import FileResult, row_values

__all__ = ["COMPLETION_OUTCOME", "METRIC", "METRICS", "OUTCOME", "OUTCOMES", "District", "Evaluation", "FileResult",
           "Metric", "Metrics", "OutcomeKind", "Outcomes", "Satisfaction", "Values", "ballots", "compute_outcomes",
           "csv_columns", "districts", "evaluate", "outcome_label", "reference_key", "row_values", "run_outcomes",
           "satisfaction", "voter_metrics"]
