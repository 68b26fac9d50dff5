"""How the equal-shares outcome is completed, and which of the outcomes shown each
completion gives."""

# Not at all, by the add-one completion, or by the add-one completion and then greedy by
# votes over what it leaves.
COMPLETIONS = ("none", "add1", "add1-greedy")

# The outcome of each completion, by its key among the outcomes shown
# (quorix.analysis.outcomes.OUTCOMES).
COMPLETION_OUTCOME = {"none": "es", "add1": "add1", "add1-greedy": "add1-greedy"}
