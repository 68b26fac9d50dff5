"""A process pool of our own: each worker is a fresh interpreter that takes one task at a
time over a pipe, so the parent always knows which task a worker was running when it died
or ran out of time, replaces that worker and goes on with the others."""

from __future__ import annotations

import ctypes
import os
import signal
import subprocess
import sys
import time
from collections import deque
from collections.abc import Callable, Generator, Mapping, Sequence
from dataclasses import dataclass
from multiprocessing.connection import Connection, wait
from typing import Any

PR_SET_PDEATHSIG = 1


@dataclass
class Lost:
    """A task without a result: why (its worker died, it ran out of time, it raised)."""

    reason: str


def death(returncode: int) -> str:
    """How a process ended, from its return code: `killed by signal 9 (SIGKILL)`."""
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = "unknown signal"
        return f"killed by signal {-returncode} ({name})"
    return f"exited with status {returncode}"


# Seconds a fresh worker may take to start (an interpreter, the imports of the task)
# before a task's own time counts.
STARTING = 60.0


class _Worker:
    def __init__(self, env: dict[str, str]) -> None:
        # Two pipes of our own are the worker's standard input and output (its tasks and
        # results); its standard error is /dev/null: it holds none of the parent's streams.
        task_r, task_w = os.pipe()
        result_r, result_w = os.pipe()
        try:
            self.proc = subprocess.Popen(
                [sys.executable, "-c", "from quorix.sweep.workers import serve; serve()", str(os.getpid())],
                stdin=task_r, stdout=result_w, stderr=subprocess.DEVNULL, env=env)
        except BaseException:
            for fd in (task_w, result_r):
                os.close(fd)
            raise
        finally:
            os.close(task_r)
            os.close(result_w)
        self.tasks = Connection(task_w, readable=False)
        self.results = Connection(result_r, writable=False)
        self.task: int | None = None
        self.sent = 0.0
        self.started: float | None = None

    def start(self, i: int, function: Callable[..., Any], args: tuple[Any, ...]) -> None:
        self.task, self.sent, self.started = i, time.monotonic(), None
        try:
            self.tasks.send((function, args))
        except OSError:  # it died before: the end of its results says so
            pass

    def deadline(self, timeout: float) -> float:
        return (self.sent + STARTING if self.started is None else self.started) + timeout

    def end(self) -> int:
        """Waits for a worker whose results ended (it died), killing it if it lingers."""
        try:
            return self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            return self.kill()

    def kill(self) -> int:
        self.proc.kill()
        return self.proc.wait()

    def close(self) -> None:
        self.tasks.close()
        self.results.close()


def run_tasks(function: Callable[..., Any], tasks: Sequence[tuple[Any, ...]], *, processes: int,
              timeout: float | None = None, env: Mapping[str, str] | None = None) -> Generator[tuple[int, Any]]:
    """`function(*tasks[i])` for every i, on up to `processes` worker processes, as
    (i, result) in the order they finish; the result is a `Lost` for a task that raised,
    ran longer than `timeout` seconds (its worker is killed), or killed its worker twice (a
    task whose worker died once runs again on a fresh one). The function and its results
    must pickle; it runs in a fresh interpreter that imports it by name, with `env` added
    to this process's environment. However the iteration ends, no worker outlives it."""
    env = dict(os.environ, **(env or {}), PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    pending = deque(range(len(tasks)))
    deaths = [0] * len(tasks)
    workers: list[_Worker] = []
    try:
        while pending or any(w.task is not None for w in workers):
            for w in workers:
                if w.task is None and pending:
                    i = pending.popleft()
                    w.start(i, function, tasks[i])
            while pending and len(workers) < processes:
                workers.append(_Worker(env))
                i = pending.popleft()
                workers[-1].start(i, function, tasks[i])
            busy = [w for w in workers if w.task is not None]
            wait_for = None
            if timeout is not None:
                wait_for = max(0.0, min(w.deadline(timeout) for w in busy) - time.monotonic())
            ready = wait([w.results for w in busy], wait_for)
            now = time.monotonic()
            for w in busy:
                task = w.task
                assert task is not None
                if w.results in ready:
                    try:
                        message = w.results.recv()
                    except Exception:  # EOFError: it died (or its result did not arrive whole)
                        code = w.end()
                        w.close()
                        workers.remove(w)
                        deaths[task] += 1
                        if deaths[task] < 2:
                            pending.appendleft(task)
                            continue
                        message = (True, Lost(f"worker died twice running this file: {death(code)}"))
                    if message is None:  # it has the task and starts it
                        w.started = now
                        continue
                    ok, value = message
                    w.task = None
                    yield task, value if ok else Lost(value)
                elif timeout is not None and now >= w.deadline(timeout):
                    w.kill()
                    w.close()
                    workers.remove(w)
                    yield task, Lost(f"took longer than {timeout:g} s")
    finally:
        # Busy workers are killed; idle ones see the end of their tasks and exit.
        for w in workers:
            if w.task is not None:
                w.proc.kill()
            w.tasks.close()
        for w in workers:
            try:
                w.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                w.kill()
            w.results.close()


def serve() -> None:
    """A worker's loop: (function, args) in on standard input; None (started), then
    (True, result) or (False, reason) out; until the input ends."""
    parent = int(sys.argv[1])
    _die_with(parent)
    # Ctrl-C reaches the whole process group: the parent decides what stops.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    tasks = Connection(os.dup(0), writable=False)
    results = Connection(os.dup(1), readable=False)
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1):  # whatever a task prints goes nowhere, not into the results
        os.dup2(null, fd)
    os.close(null)
    while True:
        try:
            function, args = tasks.recv()
        except EOFError:
            return
        results.send(None)
        try:
            reply = (True, function(*args))
            results.send(reply)
        except Exception as exc:
            results.send((False, f"{type(exc).__name__}: {exc}"))


def _die_with(parent: int) -> None:
    """Linux: the kernel kills this process when its parent ends, even by SIGKILL. (On any
    system an idle worker ends when its input does.)"""
    if sys.platform.startswith("linux"):
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        except (OSError, AttributeError):
            pass
    if os.getppid() != parent:  # it ended before the line above took effect
        os._exit(0)
