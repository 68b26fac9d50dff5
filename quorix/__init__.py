"""Participatory budgets in the Pabulib `.pb` format, read robustly and run through the
rules of the compiled module `quorixbindings`; the command line `quorix`.

The package by floor, each building only on those below it: `election` (the records and
the reader), `rules` (the rules' arguments, greedy by votes, the completions and the
rule's record), `analysis` (the outcomes, their metrics, a file's row), `proportionality`
(the audit of an outcome's proportionality), `explain` (why
each project was funded or not), `present` (tables, charts, pages), `sweep` (batch runs
on a pool of workers or Dask), and `cli` on top."""

# The compiled quorix._record of a development build lives in <build>/quorix/: with
# <build> on sys.path, that directory joins the package's path.
from pkgutil import extend_path

__path__ = extend_path(__path__, __name__)

from .analysis import Evaluation, FileResult, Metrics, Outcomes, Satisfaction, evaluate, run_outcomes, voter_metrics
from .election import Election, PabulibError, Project, ReadWarning, Vote, read_elections, read_pb
from .explain import explain_election, explanation_lines
from .proportionality import Audit, Group, Prices, PricedRun, Verdict, audit
from .rules import Certificate, Choices, Comparison, Record, Round, Run, TieBreak, certify_election, \
    certify_equal_shares, default_utility, equal_shares_args, exact_election_outcome, exact_equal_shares, \
    fill_greedy, record_equal_shares, sequential_phragmen
from .rules.ees import ees, maximin_support

__all__ = [
    "Audit", "Group", "Prices", "PricedRun", "Verdict", "audit",
    "Certificate", "Choices", "Comparison", "Election", "Evaluation", "FileResult", "Metrics", "Outcomes",
    "PabulibError", "Project", "ReadWarning", "Record", "Round", "Run", "Satisfaction", "TieBreak", "Vote",
    "certify_election", "certify_equal_shares", "default_utility", "ees", "equal_shares_args", "evaluate",
    "exact_election_outcome", "exact_equal_shares", "explain_election", "explanation_lines", "fill_greedy",
    "maximin_support", "read_elections", "read_pb", "record_equal_shares", "run_outcomes", "sequential_phragmen",
    "voter_metrics",
]
