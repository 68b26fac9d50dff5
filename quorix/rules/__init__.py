"""The rules' Python side: the arguments of the equal-shares functions, the completions,
greedy by votes and the city's selection, and the record equal shares keeps of its
rounds."""

from .arguments import UTILITIES, EqualSharesArgs, equal_shares_args
from .completions import COMPLETION_OUTCOME, COMPLETIONS
from .greedy import city_selection, cost_of, fill_greedy, greedy_by_votes, greedy_order, vote_counts
from .record import COMPARED, PASSED_OVER, UNAFFORDABLE, UNPRICED, Record, Round, Run, record_equal_shares

__all__ = ["COMPARED", "COMPLETIONS", "COMPLETION_OUTCOME", "PASSED_OVER", "UNAFFORDABLE", "UNPRICED", "UTILITIES",
           "EqualSharesArgs", "Record", "Round", "Run", "city_selection", "cost_of", "equal_shares_args",
           "fill_greedy", "greedy_by_votes", "greedy_order", "record_equal_shares", "vote_counts"]
