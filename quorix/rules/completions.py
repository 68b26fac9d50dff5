"""How the equal-shares outcome is completed, which of the outcomes shown each
completion gives, and how many of the add-one completion's reruns are made at once."""

import os
from collections.abc import Iterator
from contextlib import contextmanager
from contextvars import ContextVar

# Not at all, by the add-one completion, by the add-one completion and then greedy by
# votes over what it leaves, or by greedy by votes over what equal shares alone leaves.
COMPLETIONS = ("none", "add1", "add1-greedy", "greedy")

# The outcome of each completion, by its key among the outcomes shown
# (quorix.analysis.outcomes.OUTCOMES).
COMPLETION_OUTCOME = {"none": "es", "add1": "add1", "add1-greedy": "add1-greedy", "greedy": "es-greedy"}


def adds_one(completion: str) -> bool:
    """Whether the completion runs the add-one completion (before any greedy fill)."""
    return completion in ("add1", "add1-greedy")


def check_step(step: int) -> int:
    """The add-one completion's step, its raise of the virtual budget per voter and rerun:
    a whole number of units, at least 1."""
    if isinstance(step, bool) or not isinstance(step, int) or step < 1:
        raise ValueError(f"add1_step must be a whole number of at least 1, not {step!r}")
    if step >= 2**64:
        raise ValueError(f"add1_step must be below 2**64, not {step}")
    return step


# The environment variable that sets how many reruns of the add-one completion are made
# at once (a batch sets it for its worker processes).
THREADS_VARIABLE = "QUORIX_THREADS"


# The processors the calling context may use (see processor_share); None: all of them.
_SHARE: ContextVar[int | None] = ContextVar("quorix_processor_share", default=None)


@contextmanager
def processor_share(threads: int) -> Iterator[None]:
    """Within it, the code running in this context (a task of a Dask worker, which runs
    several tasks at once on its threads) makes at most `threads` reruns at once, where
    QUORIX_THREADS does not say otherwise."""
    token = _SHARE.set(max(1, threads))
    try:
        yield
    finally:
        _SHARE.reset(token)


def rerun_threads() -> int:
    """How many reruns of the add-one completion are made at once, each on a thread of
    its own (the outcome is the same however many): QUORIX_THREADS when set, a whole
    number of at least 1, else the share of the processors given to the calling context
    (processor_share), else the processors this process may run on."""
    text = os.environ.get(THREADS_VARIABLE, "").strip()
    if not text:
        share = _SHARE.get()
        return share if share is not None else os.process_cpu_count() or 1
    if not text.isdecimal() or int(text) < 1:
        raise ValueError(f"{THREADS_VARIABLE} must be a whole number of at least 1, not {text!r}")
    return min(int(text), 1024)  # the native side makes no more than the machine runs at once
