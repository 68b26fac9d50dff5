"""Running many `.pb` files: one task per file (quorix.sweep.tasks), on a local pool of
worker processes or a Dask cluster, with one result record per election (a file that
cannot be read or run: one record) whatever happens to the file or its worker; and the
sweep of the command line, which writes the rows to the batch table as files finish and
stops cleanly on SIGINT or SIGTERM."""

from __future__ import annotations

import contextlib
import csv
import os
import signal
import sys
import threading
from collections.abc import Callable, Generator, Iterator, Sequence
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from types import FrameType
from typing import Any, TextIO

from ..analysis import DEFAULT_CHOICES, FileResult
from ..rules import Choices
from ..rules.completions import THREADS_VARIABLE
from ..present.table import csv_cells, read_csv, write_csv
from .dask import on_dask
from .tasks import TEST_HOOK, BatchError, Task, analyse, page_name, rows_of, run_task
from .workers import run_tasks

__all__ = ["TEST_HOOK", "BatchError", "Sweep", "Terminated", "analyse", "find_files", "iter_batch", "page_name",
           "progress_bar", "row_name", "run_batch", "sweep"]


def find_files(root: str | Path) -> list[Path]:
    """Every `.pb` and `.pb.gz` file under root, at any depth, sorted by path."""
    root = Path(root)
    if not root.is_dir():
        raise BatchError(f"{root}: not a directory")
    found = [p for p in root.rglob("*") if p.name.lower().endswith((".pb", ".pb.gz")) and p.is_file()]
    return sorted(found, key=lambda p: p.relative_to(root).as_posix())


@contextmanager
def progress_bar(total: int, enabled: bool) -> Iterator[Callable[[], None]]:
    """A function to call as each of `total` files finishes: a progress bar on stderr
    where enabled and tqdm is installed, else nothing."""
    if not enabled:
        yield lambda: None
        return
    try:
        from tqdm import tqdm  # type: ignore[import-untyped]
    except ImportError:
        yield lambda: None
        return
    with tqdm(total=total, unit="file", file=sys.stderr, dynamic_ncols=True) as bar:
        yield lambda: bar.update(1)


def run_batch(files: Sequence[Path], root: str | Path, *, jobs: int | None = None, dask: str | None = None,
              utility: str | None = None, completion: str = "add1", json_dir: str | Path | None = None,
              pages: str | Path | None = None, timeout: float | None = None,
              progress: bool = False, choices: Choices = DEFAULT_CHOICES) -> list[FileResult]:
    """The rows of every file, in the order of `files` (see iter_batch). progress: show a
    progress bar on stderr."""
    results: list[list[FileResult]] = [[] for _ in files]
    with progress_bar(len(files), progress) as tick:
        for i, rows in iter_batch(files, root, jobs=jobs, dask=dask, utility=utility, completion=completion,
                                  json_dir=json_dir, pages=pages, timeout=timeout, choices=choices):
            results[i] = rows
            tick()
    return [row for rows in results for row in rows]


def row_name(path: Path, root: str | Path) -> str:
    return Path(path).relative_to(root).as_posix()


def iter_batch(files: Sequence[Path], root: str | Path, *, jobs: int | None = None, dask: str | None = None,
               utility: str | None = None, completion: str = "add1", json_dir: str | Path | None = None,
               pages: str | Path | None = None, timeout: float | None = None,
               choices: Choices = DEFAULT_CHOICES, exact: float | None = None) -> Generator[tuple[int, list[FileResult]]]:
    """(i, the rows of files[i]) as each file finishes. jobs: worker processes of the local
    pool (default: the usable cores); dask: the address of a Dask scheduler to send the
    tasks to instead. utility: the one every election runs under (None: each election's
    default, by its kind of vote). completion: the one `selected`, `spent` and `satisfied` follow;
    json_dir: where the task of each file writes its explanation documents; pages: where
    it writes each election's page; choices: the tie-break chain, the add-one step, the
    comparison and the outcomes shown when asked. timeout: seconds a file may take (a file that takes longer is a
    `failed` row). exact: certify each equal-shares outcome, the exact engine given at most
    that many seconds (0: no limit; None: no certificate). A file whose worker dies is run again on a fresh worker; if that one dies
    too, the file is a `failed` row. When the iteration ends early (an interrupt, an
    exception), the workers are stopped before it returns."""
    # Tasks get absolute paths (a Dask worker has a working directory of its own);
    # messages name the files as they were found.
    paths = [str(Path(f).resolve()) for f in files]
    shown = [str(f) for f in files]
    names = [row_name(f, root) for f in files]
    # Largest files first, so that the pool is not left waiting on one big file at the end.
    order = sorted(range(len(files)), key=lambda i: -_size(paths[i]))
    out = None if json_dir is None else str(Path(json_dir).resolve())
    to = None if pages is None else str(Path(pages).resolve())
    tasks: list[Task] = [(paths[i], names[i], utility, shown[i], completion, out, to, choices, exact) for i in order]
    if dask is not None:
        for k, rows in on_dask(dask, tasks, timeout):
            yield order[k], rows
        return
    if not files:
        return
    processes = min(jobs or _cores(), len(files))
    # The workers share the processors: each makes the completion's reruns on its share.
    threads = {THREADS_VARIABLE: str(max(1, _cores() // processes))}
    for k, result in run_tasks(run_task, tasks, processes=processes, timeout=timeout,
                               env=None if os.environ.get(THREADS_VARIABLE) else threads):
        yield order[k], rows_of(result, shown[order[k]], names[order[k]])


def _size(path: str) -> int:
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def _cores() -> int:
    return os.process_cpu_count() or 1


class Terminated(Exception):
    """SIGTERM, raised wherever the main thread is when it arrives."""


def _terminate(signum: int, frame: FrameType | None) -> None:
    raise Terminated


@contextmanager
def _signals_raise() -> Iterator[None]:
    """Within the block, SIGTERM raises Terminated in the main thread (as SIGINT raises
    KeyboardInterrupt); after it, both signals are handled as before."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    handlers = {s: signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM)}
    signal.signal(signal.SIGTERM, _terminate)
    try:
        yield
    finally:
        for number, handler in handlers.items():
            signal.signal(number, handler)


@dataclass
class Sweep:
    """What a sweep did: every row in file order, and how it ended."""

    results: list[FileResult]
    finished: int  # files with rows, those kept from the table resumed included
    kept: int  # files whose rows were kept from the table resumed
    stopped: int = 0  # 130 after SIGINT, 143 after SIGTERM (the rows finished so far are written)


def sweep(files: Sequence[Path], root: str | Path, *, table: str | None = None, out: TextIO | None = None,
          resume: bool = False, progress: bool = False, jobs: int | None = None, dask: str | None = None,
          utility: str | None = None, completion: str = "add1", json_dir: str | Path | None = None,
          pages: str | Path | None = None, timeout: float | None = None,
          choices: Choices = DEFAULT_CHOICES, exact: float | None = None) -> Sweep:
    """Runs the files (see iter_batch) and writes the batch table: to the CSV file `table`,
    each file's rows as it finishes and the whole table in file order at the end, or else
    to `out` at the end. resume: keep the ok and error rows of the files that `table`
    already holds and run the others. On SIGINT or SIGTERM the workers are stopped and the
    rows finished so far written (Sweep.stopped). Raises BatchError when the run cannot
    start."""
    with _signals_raise():
        return _sweep(files, root, table, out, resume, progress, dict(
            jobs=jobs, dask=dask, utility=utility, completion=completion, json_dir=json_dir, pages=pages,
            timeout=timeout, choices=choices, exact=exact))


def _sweep(files: Sequence[Path], root: str | Path, table: str | None, out: TextIO | None, resume: bool,
           progress: bool, options: dict[str, Any]) -> Sweep:
    # The table's columns follow the completion, the choices and the certificate.
    columns = (options["completion"], options["choices"], options["exact"] is not None)
    done: dict[int, list[FileResult]] = {}
    if resume and table is not None:
        try:
            done = _finished_rows(table, [row_name(f, root) for f in files])
        except (OSError, ValueError, TypeError) as exc:
            raise BatchError(f"cannot resume from {table}: {exc}") from None
    kept = len(done)
    exact = options.get("exact") is not None
    todo = [i for i in range(len(files)) if i not in done]
    stopped = 0
    try:
        with contextlib.ExitStack() as stack:
            written: TextIO | None = None
            if table is not None:
                _replace(table, [row for i in sorted(done) for row in done[i]], *columns)
                written = stack.enter_context(open(table, "a", encoding="utf-8", newline=""))
            tick = stack.enter_context(progress_bar(len(todo), progress))
            batch = stack.enter_context(contextlib.closing(iter_batch([files[i] for i in todo], root, **options)))
            # Each file's rows go to the table as it finishes: an interrupt, even a SIGKILL,
            # loses none of them.
            for k, rows in batch:
                done[todo[k]] = rows
                if written is not None:
                    csv.writer(written, lineterminator="\n").writerows(csv_cells(row, *columns) for row in rows)
                    written.flush()
                tick()
    except KeyboardInterrupt:
        stopped = 130
    except Terminated:
        stopped = 143
    if stopped:  # the workers are stopped; a second signal must not cut the table short
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    results = [row for i in sorted(done) for row in done[i]]
    if table is not None:
        _replace(table, results, *columns)
    elif out is not None:
        write_csv(results, out, *columns)
        out.flush()
    return Sweep(results, len(done), kept, stopped)


def _finished_rows(csv_path: str, names: list[str]) -> dict[int, list[FileResult]]:
    """From an earlier table, the rows of the files that are done: every row of theirs ok
    or error (a file with a failed row runs again)."""
    if not os.path.exists(csv_path):
        return {}
    with open(csv_path, encoding="utf-8", newline="") as f:
        rows = read_csv(f)
    index = {name: i for i, name in enumerate(names)}
    found: dict[int, list[FileResult]] = {}
    for row in rows:
        name = row.file if row.file in index else row.file.rpartition("#")[0]
        if name in index:
            found.setdefault(index[name], []).append(row)
    return {i: rows for i, rows in found.items() if all(r.status in ("ok", "error") for r in rows)}


def _replace(path: str, results: list[FileResult], completion: str = "add1",
             choices: Choices = DEFAULT_CHOICES, exact: bool = False) -> None:
    """Writes the table to a file beside `path`, then renames it over `path`: a reader of
    `path` sees the old table or the new one, never half of one."""
    target = Path(path)
    temporary = target.with_name(f".{target.name}.{os.getpid()}.tmp")
    try:
        with open(temporary, "w", encoding="utf-8", newline="") as out:
            write_csv(results, out, completion, choices, exact)
        os.replace(temporary, target)
    finally:
        temporary.unlink(missing_ok=True)
