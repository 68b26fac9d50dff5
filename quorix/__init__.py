"""Participatory budgets in the Pabulib `.pb` format, read robustly and run through the
rules of the compiled module `quorixbindings`; the command line `quorix`."""

from .pabulib import Election, PabulibError, Project, ReadWarning, Vote, read_elections, read_pb
from .run import Metrics, Outcomes, equal_shares_args, run_outcomes, voter_metrics

__all__ = [
    "Election", "Metrics", "Outcomes", "PabulibError", "Project", "ReadWarning", "Vote",
    "equal_shares_args", "read_elections", "read_pb", "run_outcomes", "voter_metrics",
]
