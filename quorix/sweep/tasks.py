"""One file's task in a batch: reading it and running the rules on each of its
elections, one row per election (or one for a file that cannot be read), whatever
happens; what a worker process runs."""

from __future__ import annotations

import json
import os
import signal
import time
from pathlib import Path
from typing import Any

from ..analysis import DEFAULT_CHOICES, FileResult, evaluate, row_values
from ..election import Election, PabulibError, read_elections
from ..explain import explain_election, rule_outcomes
from ..proportionality.document import audit_values
from ..rules import Choices, utility_of
from ..rules.exact import Certificate, certify_election, not_checked
from .workers import Lost


class BatchError(Exception):
    """A batch that cannot run at all (as opposed to a file that fails, which is a result)."""


# A test-only hook (see _test_hook).
TEST_HOOK = "QUORIX_TEST_WORKER_HOOK"


def page_name(row: str) -> str:
    """The file name of a row's page under the pages' folder: file#2 gives file-2.html."""
    return row.replace("#", "-") + ".html"


def analyse(path: str, name: str, utility: str | None = None, shown: str | None = None, completion: str = "add1",
            json_dir: str | None = None, pages: str | None = None,
            choices: Choices = DEFAULT_CHOICES, exact: float | None = None) -> list[FileResult]:
    """Reads one file and runs the rules on each of its elections; never raises. One row
    per election (`name`, or `name#1`, `name#2`, ... for several), or one row for a file
    that cannot be read. utility: None for each election's default (by its kind of vote),
    which its row names. shown: the file's name in messages (default: path); json_dir:
    write each election's explanation document to json_dir/<row name>.json as well;
    pages: the folder to write each election's page into (FileResult.page); choices: the
    tie-break chain, the add-one step, the comparison and the outcomes shown when asked; exact:
    certify each equal-shares outcome in exact arithmetic (FileResult.exact), the exact
    engine given at most that many seconds (0: no limit)."""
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
                       json_dir, pages, choices, exact)
        row.seconds = time.perf_counter() - start  # the first one includes the reading
        row.election = election.meta.get("description") or election.meta.get("subunit") or ""
        rows.append(row)
        start = time.perf_counter()
    return rows


def _run_one(election: Election, name: str, utility: str | None, shown: str, completion: str,
             json_dir: str | None, pages: str | None, choices: Choices,
             exact: float | None = None) -> FileResult:
    page = ""
    certificate = None
    try:
        utility = utility_of(election, utility)
        # One explanation serves the document and the page, and its runs' outcomes the row.
        explained = None
        if json_dir is not None or pages is not None:
            explained = explain_election(election, utility, completion, choices)
        evaluation = evaluate(election, utility, completion=completion, choices=choices,
                              known=None if explained is None else rule_outcomes(explained))
        if exact is not None:
            certificate = _certificate(election, utility, completion, exact)
        if json_dir is not None and explained is not None:
            _write_explanation(explained, name, Path(json_dir) / f"{name}.json")
        if pages is not None:
            from ..present.pages import write_election_page

            page = page_name(name)
            write_election_page(election, Path(pages) / page, utility=utility, completion=completion,
                                evaluation=evaluation, choices=choices, certificate=certificate,
                                explained=explained)
    except PabulibError as exc:
        return FileResult(name, "error", str(exc))
    except Exception as exc:
        return FileResult(name, "failed", f"{shown}: {type(exc).__name__}: {exc}")
    values = row_values(evaluation, completion, choices)
    if choices.audit:
        try:
            values |= audit_values(election, utility, completion, choices)
        except Exception as exc:
            return FileResult(name, "failed", f"{shown}: audit: {type(exc).__name__}: {exc}")
    return FileResult(name, "ok", "", " | ".join(str(w) for w in election.warnings), election.vote_type,
                      election.voter_count, len(election.projects), election.budget, values, page=page,
                      exact=certificate.status() if certificate is not None else "", utility=utility)


def _certificate(election: Election, utility: str, completion: str, seconds: float) -> Certificate:
    try:
        return certify_election(election, utility, completion, max_seconds=seconds)
    except TimeoutError:
        return not_checked([], f"timeout after {seconds:g} s", completion)


def _write_explanation(explained: dict[str, Any], name: str, out: Path) -> None:
    document = explained | {"file": name}
    out.parent.mkdir(parents=True, exist_ok=True)
    text = json.dumps(document, ensure_ascii=False, allow_nan=False)
    # Written whole or not at all: a reader never finds half a document.
    part = out.with_name(out.name + ".part")
    part.write_text(text, encoding="utf-8")
    part.replace(out)


# A file's task: path, row name, utility (None: each election's default), name in messages, completion, json_dir, pages,
# choices, exact (the certificate's time limit, or None for no certificate).
Task = tuple[str, str, str | None, str, str, str | None, str | None, Choices, float | None]


def run_task(path: str, name: str, utility: str | None, shown: str, completion: str = "add1",
             json_dir: str | None = None, pages: str | None = None,
             choices: Choices = DEFAULT_CHOICES, exact: float | None = None) -> list[FileResult]:
    """What a worker runs for one file."""
    _test_hook(path)
    return analyse(path, name, utility, shown, completion, json_dir, pages, choices, exact)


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


def rows_of(result: list[FileResult] | Lost, shown: str, name: str) -> list[FileResult]:
    if isinstance(result, Lost):
        return [FileResult(name, "failed", f"{shown}: {result.reason}")]
    return result
