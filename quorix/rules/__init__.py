"""The rules' Python side: the arguments of the equal-shares functions, the completions,
greedy by votes and the city's selection, the record equal shares keeps of its rounds,
and the choices around the rule (tie-break chains, the comparison with greedy by votes)
with sequential Phragmén."""

from .arguments import UTILITIES, UTILITY_MEANING, EqualSharesArgs, default_utility, equal_shares_args, utility_of
from .completions import COMPLETION_OUTCOME, COMPLETIONS, adds_one
from .exact import Certificate, certify_election, certify_equal_shares, exact_args, exact_election_outcome, \
    exact_equal_shares
from .greedy import city_selection, cost_of, fill_greedy, greedy_by_votes, greedy_order, vote_counts
from .record import COMPARED, PASSED_OVER, UNAFFORDABLE, UNPRICED, Record, Round, Run, record_election, \
    record_equal_shares
from .choices import COMPARISONS, Choices, Comparison, compare_outcomes, equal_shares_outcome
from .phragmen import PhragmenRun, phragmen_run, sequential_phragmen
from .tiebreak import DEFAULT_TIE_BREAK, TieBreak, parse_tie_break

__all__ = ["COMPARED", "COMPARISONS", "COMPLETIONS", "COMPLETION_OUTCOME", "DEFAULT_TIE_BREAK", "PASSED_OVER",
           "UNAFFORDABLE", "UNPRICED", "UTILITIES", "UTILITY_MEANING", "Certificate", "Choices", "Comparison",
           "EqualSharesArgs", "PhragmenRun", "Record", "Round", "Run", "TieBreak", "adds_one", "certify_election",
           "certify_equal_shares", "city_selection", "compare_outcomes", "cost_of", "default_utility",
           "equal_shares_args", "equal_shares_outcome", "exact_args", "exact_election_outcome", "exact_equal_shares",
           "fill_greedy", "greedy_by_votes", "greedy_order", "parse_tie_break", "phragmen_run", "record_election",
           "record_equal_shares", "sequential_phragmen", "utility_of", "vote_counts"]
