"""Running many `.pb` files: one task per file, on a local process pool or a Dask
cluster, with one result record per file whatever happens to it."""

from __future__ import annotations

import importlib
import json
import os
import sys
import time
from collections.abc import Callable, Iterator, Sequence
from concurrent.futures import Future, ProcessPoolExecutor, as_completed
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from .pabulib import Election, PabulibError, read_pb
from .explain import explain_election
from .outcomes import COMPLETION_OUTCOME, Evaluation, csv_columns, evaluate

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

    file: str
    status: str  # "ok" or "error"
    message: str = ""  # file:line: reason, for an error
    warnings: str = ""  # the reader's warnings, " | " between them
    vote_type: str = ""
    voters: int | None = None
    projects: int | None = None
    budget: float | None = None
    values: dict[str, float | int | None] = field(default_factory=dict)
    seconds: float = 0.0
    page: str = ""  # the election's page, relative to the pages' folder, where one was written


def row_values(evaluation: Evaluation, completion: str = "add1") -> dict[str, float | int | None]:
    """The outcome columns of a row, from an election's evaluation; the columns of the
    add-one outcome (`selected`, `spent`, `satisfied`, ...) follow the completion chosen."""
    first, rest = csv_columns()
    chosen = COMPLETION_OUTCOME[completion]
    return {column: evaluation.metrics.get(chosen if outcome == "add1" else outcome, {}).get(metric)
            for column, outcome, metric in first + rest}


def find_files(root: str | Path) -> list[Path]:
    """Every `.pb` and `.pb.gz` file under root, at any depth, sorted by path."""
    root = Path(root)
    if not root.is_dir():
        raise BatchError(f"{root}: not a directory")
    found = [p for p in root.rglob("*") if p.name.lower().endswith((".pb", ".pb.gz")) and p.is_file()]
    return sorted(found, key=lambda p: p.relative_to(root).as_posix())


def analyse(path: str, name: str, utility: str = "cost", shown: str | None = None, completion: str = "add1",
            json_dir: str | None = None, pages: str | None = None) -> FileResult:
    """Reads one file and runs the rules on it; never raises. name: the file's row;
    shown: the file's name in messages (default: path); json_dir: write the election's
    explanation document to json_dir/<name>.json as well; pages: the folder to write the
    election's page into (as name + ".html")."""
    start = time.perf_counter()
    shown = path if shown is None else shown
    page = ""
    try:
        election = read_pb(path, name=shown)
        evaluation = evaluate(election, utility)
        if json_dir is not None:
            _write_explanation(election, utility, completion, name, Path(json_dir) / f"{name}.json")
        if pages is not None:
            from .page import write_election_page

            page = name + ".html"
            write_election_page(election, Path(pages) / page, utility=utility, completion=completion,
                                evaluation=evaluation)
    except PabulibError as exc:
        return FileResult(name, "error", str(exc), seconds=time.perf_counter() - start)
    except Exception as exc:  # a failing file is a row of the table, never the end of the run
        return FileResult(name, "error", f"{shown}: {type(exc).__name__}: {exc}", seconds=time.perf_counter() - start)
    return FileResult(name, "ok", "", " | ".join(str(w) for w in election.warnings), election.vote_type,
                      len(election.votes), len(election.projects), election.budget,
                      row_values(evaluation, completion), time.perf_counter() - start, page)


def _write_explanation(election: Election, utility: str, completion: str, name: str, out: Path) -> None:
    document = explain_election(election, utility, completion)
    document["file"] = name
    out.parent.mkdir(parents=True, exist_ok=True)
    text = json.dumps(document, ensure_ascii=False, allow_nan=False)
    # Written whole or not at all: a reader never finds half a document.
    part = out.with_name(out.name + ".part")
    part.write_text(text, encoding="utf-8")
    part.replace(out)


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
              progress: bool = False, pages: str | Path | None = None) -> list[FileResult]:
    """One result per file, in the order of `files`. jobs: processes of the local pool
    (default: the usable cores; 1 runs in this process); dask: the address of a Dask
    scheduler to send the tasks to instead. completion: the one `selected`, `spent` and
    `satisfied` follow; json_dir: where the task of each file writes its explanation
    document. progress: show a progress bar on stderr. pages: a folder to write each
    election's page into (FileResult.page)."""
    out = None if json_dir is None else str(Path(json_dir).resolve())
    to = None if pages is None else str(Path(pages).resolve())
    # Tasks get absolute paths (a Dask worker has a working directory of its own);
    # messages name the files as they were found.
    paths = [str(Path(f).resolve()) for f in files]
    shown = [str(f) for f in files]
    names = [Path(f).relative_to(root).as_posix() for f in files]
    results: list[FileResult | None] = [None] * len(files)
    # Largest files first, so that the pool is not left waiting on one big file at the end.
    order = sorted(range(len(files)), key=lambda i: -_size(paths[i]))
    with _progress(len(files), progress) as tick:
        if dask is not None:
            for i, result in _on_dask(dask, [(paths[i], names[i], shown[i], i) for i in order], utility,
                                        completion, out, to):
                results[i] = result
                tick()
        elif (jobs or _cores()) <= 1 or len(files) <= 1:
            for i in order:
                results[i] = analyse(paths[i], names[i], utility, shown[i], completion, out, to)
                tick()
        else:
            pool = ProcessPoolExecutor(max_workers=min(jobs or _cores(), len(files)))
            try:
                pending: dict[Future[FileResult], int] = {
                    pool.submit(analyse, paths[i], names[i], utility, shown[i], completion, out, to): i for i in order}
                for future in as_completed(pending):
                    i = pending[future]
                    results[i] = _result(future, shown[i], names[i])
                    tick()
            finally:
                # On an interrupt, the files not yet started are not waited for.
                pool.shutdown(wait=True, cancel_futures=True)
    return [r for r in results if r is not None]


def _on_dask(address: str, tasks: list[tuple[str, str, str, int]], utility: str, completion: str,
             json_dir: str | None, pages: str | None) -> Iterator[tuple[int, FileResult]]:
    try:
        distributed: Any = importlib.import_module("distributed")
    except ImportError:
        raise BatchError(DASK_MISSING) from None
    try:
        client = distributed.Client(address, set_as_default=False, timeout=30)
    except (OSError, ValueError, TimeoutError) as exc:
        raise BatchError(f"cannot reach the Dask scheduler at {address}: {exc}") from None
    try:
        futures = client.map(analyse, [t[0] for t in tasks], [t[1] for t in tasks], [utility] * len(tasks),
                             [t[2] for t in tasks], [completion] * len(tasks), [json_dir] * len(tasks),
                             [pages] * len(tasks), pure=False)
        where = {f.key: t for f, t in zip(futures, tasks)}
        for future in distributed.as_completed(futures, loop=client.loop):
            _, name, shown, i = where[future.key]
            yield i, _result(future, shown, name)
    finally:
        client.close()


def _result(future: Future[FileResult] | Any, path: str, name: str) -> FileResult:
    """The result of a finished task; a task that died (a worker lost) is an error row."""
    try:
        result = future.result()
    except Exception as exc:
        return FileResult(name, "error", f"{path}: the task failed: {type(exc).__name__}: {exc}")
    assert isinstance(result, FileResult)
    return result


def _size(path: str) -> int:
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def _cores() -> int:
    return os.process_cpu_count() or 1
