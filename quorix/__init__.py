"""Participatory budgets in the Pabulib `.pb` format, read robustly and run through the
rules of the compiled module `quorixbindings`; the command line `quorix`."""

# The compiled quorix._record of a development build lives in <build>/quorix/: with
# <build> on sys.path, that directory joins the package's path.
from pkgutil import extend_path

__path__ = extend_path(__path__, __name__)

from .explain import explain_election
from .pabulib import Election, PabulibError, Project, ReadWarning, Vote, read_elections, read_pb
from .run import Metrics, Outcomes, equal_shares_args, fill_greedy, run_outcomes, voter_metrics

__all__ = [
    "Election", "Metrics", "Outcomes", "PabulibError", "Project", "ReadWarning", "Vote",
    "equal_shares_args", "explain_election", "fill_greedy", "read_elections", "read_pb", "run_outcomes", "voter_metrics",
]
