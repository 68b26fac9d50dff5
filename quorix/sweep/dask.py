"""Sending a batch's tasks to a Dask cluster: each file a task, its rows or a failed row
whatever happens to its workers."""

from __future__ import annotations

import importlib
import os
from collections.abc import Iterator
from typing import Any

from ..analysis import FileResult
from ..rules import Choices
from ..rules.completions import THREADS_VARIABLE, processor_share
from .tasks import BatchError, Task, rows_of, run_task
from .workers import run_tasks

DASK_MISSING = ("--dask needs Dask's distributed scheduler, which is not installed: on Debian or Ubuntu "
                "install the package python3-distributed (elsewhere, the Python package 'distributed')")



def on_dask(address: str, tasks: list[Task],
             timeout: float | None) -> Iterator[tuple[int, list[FileResult]]]:
    try:
        distributed: Any = importlib.import_module("distributed")
    except ImportError:
        raise BatchError(DASK_MISSING) from None
    try:
        client = distributed.Client(address, set_as_default=False, timeout=30)
    except (OSError, ValueError, TimeoutError) as exc:
        raise BatchError(f"cannot reach the Dask scheduler at {address}: {exc}") from None
    try:
        # A task whose worker dies is run again by the scheduler itself (up to its
        # allowed-failures setting, then KilledWorker). With a timeout, each file runs in a
        # process of its own under the Dask worker, killed when its time is up, so that the
        # worker is free again.
        columns = [list(column) for column in zip(*tasks)]
        if timeout is None:
            futures = client.map(_task_in_thread, *columns, pure=False)
        else:
            futures = client.map(_task_alone, *columns, [timeout] * len(tasks), pure=False)
        where = {f.key: k for k, f in enumerate(futures)}
        for future in distributed.as_completed(futures, loop=client.loop):
            k = where[future.key]
            _, name, _, shown, *_ = tasks[k]
            yield k, _dask_rows(future, shown, name)
    finally:
        client.close()


def _worker_share() -> int:
    """The processors of this Dask worker's machine that each task it runs at once may
    use for the completion's reruns."""
    distributed: Any = importlib.import_module("distributed")
    try:
        running = int(distributed.get_worker().state.nthreads)
    except (ValueError, AttributeError):
        running = 1
    return max(1, (os.process_cpu_count() or 1) // max(1, running))


def _task_in_thread(*task: Any) -> list[FileResult]:
    with processor_share(_worker_share()):
        return run_task(*task)


def _task_alone(path: str, name: str, utility: str | None, shown: str, completion: str, json_dir: str | None,
                pages: str | None, choices: Choices, exact: float | None, timeout: float) -> list[FileResult]:
    share = None if os.environ.get(THREADS_VARIABLE) else {THREADS_VARIABLE: str(_worker_share())}
    [(_, result)] = run_tasks(run_task, [(path, name, utility, shown, completion, json_dir, pages, choices, exact)],
                              processes=1, timeout=timeout, env=share)
    return rows_of(result, shown, name)


def _dask_rows(future: Any, shown: str, name: str) -> list[FileResult]:
    try:
        result = future.result()
    except Exception as exc:
        if type(exc).__name__ == "KilledWorker":
            reason = f"Dask gave up on this file, its workers died running it ({exc})"
        else:
            reason = f"the task failed: {type(exc).__name__}: {exc}"
        return [FileResult(name, "failed", f"{shown}: {reason}")]
    assert isinstance(result, list)
    return result
