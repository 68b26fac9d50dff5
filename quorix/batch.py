"""Running many `.pb` files: one task per file, on a local pool of worker processes or a
Dask cluster, with one result record per election (a file that cannot be read or run:
one record) whatever happens to the file or its worker."""

from __future__ import annotations

import importlib
import json
import os
import signal
import sys
import time
from collections.abc import Callable, Generator, Iterator, Sequence
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from .explain import explain_election
from .pabulib import Election, PabulibError, read_elections
from .outcomes import COMPLETION_OUTCOME, Evaluation, csv_columns, evaluate
from .workers import Lost, run_tasks

DASK_MISSING = ("--dask needs Dask's distributed scheduler, which is not installed: on Debian or Ubuntu "
                "install the package python3-distributed (elsewhere, the Python package 'distributed')")


class BatchError(Exception):
    """A batch that cannot run at all (as opposed to a file that fails, which is a result)."""


@dataclass
class FileResult:
    """One row of the batch table: the election's facts, then `values`, every metric of
    every outcome by its CSV column (see quorix.outcomes): `selected`, `spent` and
    `satisfied` belong to equal shares with the completion chosen (by default the add-one
    completion), `es_*` to equal shares alone, `city_*` to the projects the file marks as
    selected (empty when it marks none), `greedy_*` to greedy by votes, ..."""

    file: str  # the file's path under the folder; file#1, file#2, ... for a file of several elections
    status: str  # "ok", "error" (the input refused) or "failed" (anything else went wrong)
    message: str = ""  # file:line: reason, for an error; file: reason, for a failure
    warnings: str = ""  # the reader's warnings, " | " between them
    vote_type: str = ""
    voters: int | None = None
    projects: int | None = None
    budget: float | None = None
    values: dict[str, float | int | None] = field(default_factory=dict)
    seconds: float = 0.0
    election: str = ""  # the election's description (or subunit) in the file
    page: str = ""  # the election's page, relative to the pages' folder, where one was written


def row_values(evaluation: Evaluation, completion: str = "add1") -> dict[str, float | int | None]:
    """The outcome columns of a row, from an election's evaluation; the columns of the
    add-one outcome (`selected`, `spent`, `satisfied`, ...) follow the completion chosen."""
    first, rest = csv_columns()
    chosen = COMPLETION_OUTCOME[completion]
    return {column: evaluation.metrics.get(chosen if outcome == "add1" else outcome, {}).get(metric)
            for column, outcome, metric in first + rest}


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
            from .page import write_election_page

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
def _progress(total: int, enabled: bool) -> Iterator[Callable[[], None]]:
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
    with _progress(len(files), progress) as tick:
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
