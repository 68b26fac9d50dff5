"""Measurement helpers shared by the benchmarks.

Calls that are compared run alternately in one process: one warm-up call of each,
then rounds in which each is called once, the order rotated by one place every
round, so that all of them see the same allocator state and machine load. Each
figure is the median over the rounds of the CPU time of the calling thread (page
faults included): on a machine shared by more processes than it has cores, wall
time mostly measures the wait for a core.
"""

import ctypes
import gc
import statistics
import time
from pathlib import Path

ROUNDS = 7


def alternate(calls, rounds=ROUNDS):
    """calls: {label: (function, args)}. Returns {label: median CPU seconds}."""
    labels = list(calls)
    for label in labels:
        fn, args = calls[label]
        fn(*args)
    times = {label: [] for label in labels}
    for r in range(rounds):
        shift = r % len(labels)
        for label in labels[shift:] + labels[:shift]:
            fn, args = calls[label]
            start = time.thread_time()
            fn(*args)
            times[label].append(time.thread_time() - start)
    return {label: statistics.median(t) for label, t in times.items()}


def _status_kb(field):
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise KeyError(field)


try:
    _malloc_trim = ctypes.CDLL(None).malloc_trim
except (OSError, AttributeError):
    _malloc_trim = None


def peak_added_bytes(fn, args):
    """The resident memory a call adds at its peak: the high-water mark of resident
    memory during the call minus resident memory just before it. Freed heap memory
    is handed back to the system first (malloc_trim), so that memory the call
    reuses counts as added; the high-water mark is reset through
    /proc/self/clear_refs. None where either is unavailable."""
    gc.collect()
    if _malloc_trim is not None:
        _malloc_trim(0)
    try:
        Path("/proc/self/clear_refs").write_text("5")
    except OSError:
        return None
    before = _status_kb("VmRSS")
    fn(*args)
    return (_status_kb("VmHWM") - before) * 1024
