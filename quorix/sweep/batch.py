"""Running many `.pb` files: one task per file, on a local pool of worker processes or a
Dask cluster, with one result record per election (a file that cannot be read or run:
one record) whatever happens to the file or its worker."""

from __future__ import annotations

import contextlib
import csv
import importlib
import json
import os
import signal
import sys
import threading
import time
from collections.abc import Callable, Generator, Iterator, Sequence
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from types import FrameType
from typing import Any, TextIO

from ..analysis import FileResult, evaluate, row_values
from ..election import Election, PabulibError, read_elections
from ..explain import explain_election
from ..present.table import csv_cells, read_csv, write_csv
from .workers import Lost, run_tasks

DASK_MISSING = ("--dask needs Dask's distributed scheduler, which is not installed: on Debian or Ubuntu "
                "install the package python3-distributed (elsewhere, the Python package 'distributed')")


class BatchError(Exception):
    """A batch that cannot run at all (as opposed to a file that fails, which is a result)."""


# A test-only hook (see _test_hook).
TEST_HOOK = "QUORIX_TEST_WORKER_HOOK"


def page_name(row: str) -> str:
    """The file name of a row's page under the pages' folder: file#2 gives file-2.html."""
    return row.replace("#", "-") + ".html"


def find_files(root: str | Path) -> list[Path]:
    """Every `.pb` and `.pb.gz` file under root, at any depth, sorted by path."""
    root = Path(root)
    if not root.is_dir():
        raise BatchError(f"{root}: not a directory")
    found = [p for p in root.rglob("*") if p.name.lower().endswith((".pb", ".pb.gz")) and p.is_file()]
    return sorted(found, key=lambda p: p.relative_to(root).as_posix())


def analyse(path: str, name: str, utility: str = "cost", shown: str | None = None, completion: str = "add1",
            json_dir: str | None = None, pages: str | None = None) -> list[FileResult]:
    """Reads one file and runs the rules on each of its elections; never raises. One row
    per election (`name`, or `name#1`, `name#2`, ... for several), or one row for a file
    that cannot be read. shown: the file's name in messages (default: path); json_dir:
    write each election's explanation document to json_dir/<row name>.json as well;
    pages: the folder to write each election's page into (FileResult.page)."""
    start = time.perf_counter()
    shown = path if shown is None else shown
    try:
        elections = read_elections(path, name=shown)
    except PabulibError as exc:
        return [FileResult(name, "error", str(exc), seconds=time.perf_counter() - start)]
    except Exception as exc:  # a failing file is a row of the table, never the end of the run
        return [FileResult(name, "failed", f"{shown}: {type(exc).__name__}: {exc}",
                           seconds=time.perf_counter() - start)]
    rows = []
    for k, election in enumerate(elections, 1):
        row = _run_one(election, name if len(elections) == 1 else f"{name}#{k}", utility, shown, completion,
                       json_dir, pages)
        row.seconds = time.perf_counter() - start  # the first one includes the reading
        row.election = election.meta.get("description") or election.meta.get("subunit") or ""
        rows.append(row)
        start = time.perf_counter()
    return rows


def _run_one(election: Election, name: str, utility: str, shown: str, completion: str,
             json_dir: str | None, pages: str | None) -> FileResult:
    page = ""
    try:
        evaluation = evaluate(election, utility)
        if json_dir is not None:
            _write_explanation(election, utility, completion, name, Path(json_dir) / f"{name}.json")
        if pages is not None:
            from ..present.pages import write_election_page

            page = page_name(name)
            write_election_page(election, Path(pages) / page, utility=utility, completion=completion,
                                evaluation=evaluation)
    except PabulibError as exc:
        return FileResult(name, "error", str(exc))
    except Exception as exc:
        return FileResult(name, "failed", f"{shown}: {type(exc).__name__}: {exc}")
    return FileResult(name, "ok", "", " | ".join(str(w) for w in election.warnings), election.vote_type,
                      len(election.votes), len(election.projects), election.budget,
                      row_values(evaluation, completion), page=page)


def _write_explanation(election: Election, utility: str, completion: str, name: str, out: Path) -> None:
    document = explain_election(election, utility, completion)
    document["file"] = name
    out.parent.mkdir(parents=True, exist_ok=True)
    text = json.dumps(document, ensure_ascii=False, allow_nan=False)
    # Written whole or not at all: a reader never finds half a document.
    part = out.with_name(out.name + ".part")
    part.write_text(text, encoding="utf-8")
    part.replace(out)


# A file's task: path, row name, utility, name in messages, completion, json_dir, pages.
Task = tuple[str, str, str, str, str, str | None, str | None]


def _task(path: str, name: str, utility: str, shown: str, completion: str = "add1",
          json_dir: str | None = None, pages: str | None = None) -> list[FileResult]:
    """What a worker runs for one file."""
    _test_hook(path)
    return analyse(path, name, utility, shown, completion, json_dir, pages)


def _test_hook(path: str) -> None:
    """For the tests only, QUORIX_TEST_WORKER_HOOK set to `crash:PATH` makes the worker that
    runs PATH kill itself; `stall:PATH` makes it write its process id to PATH.stall and
    sleep, the first time only (when PATH.stall does not exist yet)."""
    hook = os.environ.get(TEST_HOOK)
    if not hook:
        return
    action, _, target = hook.partition(":")
    if target != path:
        return
    if action == "crash":
        os.kill(os.getpid(), signal.SIGKILL)
    elif action == "stall" and not os.path.exists(path + ".stall"):
        with open(path + ".stall.tmp", "w") as marker:
            marker.write(str(os.getpid()))
        os.replace(path + ".stall.tmp", path + ".stall")
        time.sleep(600)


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
              utility: str = "cost", completion: str = "add1", json_dir: str | Path | None = None,
              pages: str | Path | None = None, timeout: float | None = None,
              progress: bool = False) -> list[FileResult]:
    """The rows of every file, in the order of `files` (see iter_batch). progress: show a
    progress bar on stderr."""
    results: list[list[FileResult]] = [[] for _ in files]
    with progress_bar(len(files), progress) as tick:
        for i, rows in iter_batch(files, root, jobs=jobs, dask=dask, utility=utility, completion=completion,
                                  json_dir=json_dir, pages=pages, timeout=timeout):
            results[i] = rows
            tick()
    return [row for rows in results for row in rows]


def row_name(path: Path, root: str | Path) -> str:
    return Path(path).relative_to(root).as_posix()


def iter_batch(files: Sequence[Path], root: str | Path, *, jobs: int | None = None, dask: str | None = None,
               utility: str = "cost", completion: str = "add1", json_dir: str | Path | None = None,
               pages: str | Path | None = None,
               timeout: float | None = None) -> Generator[tuple[int, list[FileResult]]]:
    """(i, the rows of files[i]) as each file finishes. jobs: worker processes of the local
    pool (default: the usable cores); dask: the address of a Dask scheduler to send the
    tasks to instead. completion: the one `selected`, `spent` and `satisfied` follow;
    json_dir: where the task of each file writes its explanation documents; pages: where
    it writes each election's page. timeout: seconds a file may take (a file that takes longer is a
    `failed` row). A file whose worker dies is run again on a fresh worker; if that one dies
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
    tasks: list[Task] = [(paths[i], names[i], utility, shown[i], completion, out, to) for i in order]
    if dask is not None:
        for k, rows in _on_dask(dask, tasks, timeout):
            yield order[k], rows
        return
    if not files:
        return
    processes = min(jobs or _cores(), len(files))
    for k, result in run_tasks(_task, tasks, processes=processes, timeout=timeout):
        yield order[k], _rows(result, shown[order[k]], names[order[k]])


def _rows(result: list[FileResult] | Lost, shown: str, name: str) -> list[FileResult]:
    if isinstance(result, Lost):
        return [FileResult(name, "failed", f"{shown}: {result.reason}")]
    return result


def _on_dask(address: str, tasks: list[Task],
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
            futures = client.map(_task, *columns, pure=False)
        else:
            futures = client.map(_task_alone, *columns, [timeout] * len(tasks), pure=False)
        where = {f.key: k for k, f in enumerate(futures)}
        for future in distributed.as_completed(futures, loop=client.loop):
            k = where[future.key]
            _, name, _, shown, _, _, _ = tasks[k]
            yield k, _dask_rows(future, shown, name)
    finally:
        client.close()


def _task_alone(path: str, name: str, utility: str, shown: str, completion: str, json_dir: str | None,
                pages: str | None, timeout: float) -> list[FileResult]:
    [(_, result)] = run_tasks(_task, [(path, name, utility, shown, completion, json_dir, pages)], processes=1,
                              timeout=timeout)
    return _rows(result, shown, name)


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
          utility: str = "cost", completion: str = "add1", json_dir: str | Path | None = None,
          pages: str | Path | None = None, timeout: float | None = None) -> Sweep:
    """Runs the files (see iter_batch) and writes the batch table: to the CSV file `table`,
    each file's rows as it finishes and the whole table in file order at the end, or else
    to `out` at the end. resume: keep the ok and error rows of the files that `table`
    already holds and run the others. On SIGINT or SIGTERM the workers are stopped and the
    rows finished so far written (Sweep.stopped). Raises BatchError when the run cannot
    start."""
    with _signals_raise():
        return _sweep(files, root, table, out, resume, progress, dict(
            jobs=jobs, dask=dask, utility=utility, completion=completion, json_dir=json_dir, pages=pages,
            timeout=timeout))


def _sweep(files: Sequence[Path], root: str | Path, table: str | None, out: TextIO | None, resume: bool,
           progress: bool, options: dict[str, Any]) -> Sweep:
    done: dict[int, list[FileResult]] = {}
    if resume and table is not None:
        try:
            done = _finished_rows(table, [row_name(f, root) for f in files])
        except (OSError, ValueError, TypeError) as exc:
            raise BatchError(f"cannot resume from {table}: {exc}") from None
    kept = len(done)
    todo = [i for i in range(len(files)) if i not in done]
    stopped = 0
    try:
        with contextlib.ExitStack() as stack:
            written: TextIO | None = None
            if table is not None:
                _replace(table, [row for i in sorted(done) for row in done[i]])
                written = stack.enter_context(open(table, "a", encoding="utf-8", newline=""))
            tick = stack.enter_context(progress_bar(len(todo), progress))
            batch = stack.enter_context(contextlib.closing(iter_batch([files[i] for i in todo], root, **options)))
            # Each file's rows go to the table as it finishes: an interrupt, even a SIGKILL,
            # loses none of them.
            for k, rows in batch:
                done[todo[k]] = rows
                if written is not None:
                    csv.writer(written, lineterminator="\n").writerows(csv_cells(row) for row in rows)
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
        _replace(table, results)
    elif out is not None:
        write_csv(results, out)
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


def _replace(path: str, results: list[FileResult]) -> None:
    """Writes the table to a file beside `path`, then renames it over `path`: a reader of
    `path` sees the old table or the new one, never half of one."""
    target = Path(path)
    temporary = target.with_name(f".{target.name}.{os.getpid()}.tmp")
    try:
        with open(temporary, "w", encoding="utf-8", newline="") as out:
            write_csv(results, out)
        os.replace(temporary, target)
    finally:
        temporary.unlink(missing_ok=True)
