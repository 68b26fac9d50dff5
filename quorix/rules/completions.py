"""How the equal-shares outcome is completed, and which of the outcomes shown each
completion gives."""

# Not at all, by the add-one completion, by the add-one completion and then greedy by
# votes over what it leaves, or by greedy by votes over what equal shares alone leaves.
COMPLETIONS = ("none", "add1", "add1-greedy", "greedy")

# The outcome of each completion, by its key among the outcomes shown
# (quorix.analysis.outcomes.OUTCOMES).
COMPLETION_OUTCOME = {"none": "es", "add1": "add1", "add1-greedy": "add1-greedy", "greedy": "es-greedy"}


def check_step(step: int) -> int:
    """The add-one completion's step, its raise of the virtual budget per voter and rerun:
    a whole number of units, at least 1."""
    if isinstance(step, bool) or not isinstance(step, int) or step < 1:
        raise ValueError(f"add1_step must be a whole number of at least 1, not {step!r}")
    if step >= 2**64:
        raise ValueError(f"add1_step must be below 2**64, not {step}")
    return step
