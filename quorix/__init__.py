"""Participatory budgets in the Pabulib `.pb` format, read robustly and run through the
rules of the compiled module `quorixbindings`; the command line `quorix`.

The package by floor, each building only on those below it: `election` (the records and
the reader), `rules` (the rules' arguments, greedy by votes, the completions and the
rule's record), `analysis` (the outcomes, their metrics, a file's row), `explain` (why
each project was funded or not), `present` (tables, charts, pages), `sweep` (batch runs
on a pool of workers or Dask), and `cli` on top."""

# The compiled quorix._record of a development build lives in <build>/quorix/: with
# <build> on sys.path, that directory joins the package's path.
from pkgutil import extend_path

__path__ = extend_path(__path__, __name__)

from .analysis import Evaluation, FileResult, Metrics, Outcomes, Satisfaction, evaluate, run_outcomes, voter_metrics
from .election import Election, PabulibError, Project, ReadWarning, Vote, read_elections, read_pb
from .explain import explain_election, explanation_lines
from .rules import Record, Round, Run, equal_shares_args, fill_greedy, record_equal_shares

__all__ = [
    "Election", "Evaluation", "FileResult", "Metrics", "Outcomes", "PabulibError", "Project", "ReadWarning", "Record",
    "Round", "Run", "Satisfaction", "Vote", "equal_shares_args", "evaluate", "explain_election", "explanation_lines", "fill_greedy",
    "read_elections", "read_pb", "record_equal_shares", "run_outcomes", "voter_metrics",
]
