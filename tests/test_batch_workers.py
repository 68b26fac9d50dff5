"""Batch runs that lose nothing: a worker that dies, a file that never ends, an interrupt,
a resumed run, a Dask worker lost."""

import contextlib
import os
import signal
import subprocess
import threading
import time

import psutil
import pytest

from quorix.sweep.batch import TEST_HOOK, analyse
from quorix.cli import main
from test_cli import command, read_csv
from test_pabulib import POINTS_VOTES, pb, write

VICTIM = "c.pb"  # the file the worker hook acts on


@pytest.fixture
def folder(tmp_path):
    """Six small elections and one refused file."""
    root = tmp_path / "elections"
    root.mkdir()
    for name in ("a.pb", "b.pb", VICTIM, "d.pb", "e.pb"):
        write(root, pb(), name)
    write(root, pb("scoring", POINTS_VOTES), "f.pb.gz")
    write(root, pb(votes="VOTES\nvoter_id;vote\n1;a,z\n"), "refused.pb")
    return root


@pytest.fixture
def undisturbed(folder, tmp_path):
    out = tmp_path / "undisturbed.csv"
    assert main(["batch", str(folder), "--csv", str(out), "--jobs", "1"]) == 0
    return read_csv(out)


def hook(monkeypatch, folder, action):
    monkeypatch.setenv(TEST_HOOK, f"{action}:{(folder / VICTIM).resolve()}")


def stalled_worker(folder, timeout=120):
    """The process id of the worker stalled on the victim, once it is there."""
    marker = folder / (VICTIM + ".stall")
    deadline = time.monotonic() + timeout
    while not marker.exists():
        assert time.monotonic() < deadline, "the worker never reached the file"
        time.sleep(0.05)
    return int(marker.read_text())


@contextlib.contextmanager
def killing(folder):
    """Kills the worker stalled on the victim (by SIGKILL) while the block runs."""
    killed = []
    killer = threading.Thread(target=lambda: killed.append(os.kill(stalled_worker(folder), signal.SIGKILL)))
    killer.start()
    yield
    killer.join()
    assert killed == [None]


def test_a_worker_killed_mid_file_costs_nothing(folder, undisturbed, tmp_path, monkeypatch):
    hook(monkeypatch, folder, "stall")
    out = tmp_path / "out.csv"
    with killing(folder):
        assert main(["batch", str(folder), "--csv", str(out), "--jobs", "2"]) == 0
    # The file ran again on a fresh worker (the stall happens once).
    assert read_csv(out) == undisturbed


@pytest.mark.parametrize("action, options, reason", [
    ("crash", [], "worker died twice running this file: killed by signal 9 (SIGKILL)"),
    ("stall", ["--timeout", "1.5"], "took longer than 1.5 s"),
], ids=["kills-its-worker-every-time", "timeout"])
def test_a_file_that_never_finishes_is_one_failed_row(folder, undisturbed, tmp_path, monkeypatch, capsys,
                                                       action, options, reason):
    hook(monkeypatch, folder, action)
    out = tmp_path / "out.csv"
    assert main(["batch", str(folder), "--csv", str(out), "--jobs", "2", *options]) == 1
    expected = [dict(row) for row in undisturbed]
    victim = next(row for row in expected if row["file"] == VICTIM)
    victim.update({k: "" for k in victim if k != "file"},
                  status="failed", message=f"{folder / VICTIM}: {reason}")
    assert read_csv(out) == expected
    err = capsys.readouterr().err.splitlines()
    assert f"{folder / VICTIM}: {reason}" in err
    assert err[-1] == ("quorix batch: 1 failed for a reason other than their input (a worker died, a timeout, "
                       "an internal error); --resume runs them again")


@pytest.mark.parametrize("signum, status", [
    (signal.SIGTERM, 143), (signal.SIGINT, 130), (signal.SIGKILL, -signal.SIGKILL),
], ids=["SIGTERM", "SIGINT", "SIGKILL"])
def test_an_interrupted_run_keeps_its_rows_leaves_no_process_and_resumes(folder, undisturbed, tmp_path, signum,
                                                                          status):
    out = tmp_path / "out.csv"
    env = dict(os.environ, **{TEST_HOOK: f"stall:{(folder / VICTIM).resolve()}"})
    # SIGINT stays ignored in a child of a shell that ignores it (a background job): not here.
    with command("batch", str(folder), "--csv", str(out), "--jobs", "2", env=env, stdout=subprocess.PIPE,
                 stderr=subprocess.PIPE, text=True,
                 preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL)) as proc:
        stalled_worker(folder)
        # Every other file done: the stalled one is the last one running.
        deadline = time.monotonic() + 120
        while not out.exists() or len(out.read_text().splitlines()) < len(undisturbed):
            assert time.monotonic() < deadline
            time.sleep(0.05)
        family = psutil.Process(proc.pid).children(recursive=True)
        assert family
        proc.send_signal(signum)
        stdout, stderr = proc.communicate(timeout=60)
    assert proc.returncode == status
    assert stdout == ""
    _, alive = psutil.wait_procs(family, timeout=10)
    assert alive == []
    rows = read_csv(out)
    if signum != signal.SIGKILL:  # the table is rewritten in file order
        assert stderr.splitlines()[-1] == (f"quorix batch: interrupted: the rows of 6 of 7 files are in {out}; "
                                           "--resume runs the rest")
        assert [r["file"] for r in rows] == sorted(r["file"] for r in rows)
    assert sorted(rows, key=lambda r: r["file"]) == [r for r in undisturbed if r["file"] != VICTIM]
    # The run completed later (the stall happens once) gives the table of an undisturbed run.
    assert main(["batch", str(folder), "--csv", str(out), "--jobs", "2", "--resume"]) == 0
    assert read_csv(out) == undisturbed


def test_resume_runs_the_failed_files_again_and_keeps_the_rest(folder, undisturbed, tmp_path, monkeypatch, capsys):
    out = tmp_path / "out.csv"
    hook(monkeypatch, folder, "crash")
    assert main(["batch", str(folder), "--csv", str(out), "--jobs", "2"]) == 1
    monkeypatch.delenv(TEST_HOOK)
    (folder / "a.pb").write_text("changed, and not read again")
    capsys.readouterr()
    assert main(["batch", str(folder), "--csv", str(out), "--jobs", "2", "--resume"]) == 0
    assert read_csv(out) == undisturbed
    assert capsys.readouterr().err.splitlines()[-1].startswith(f"7 files (6 kept from {out}): 6 ok, 1 refused, 0 failed; ")


@pytest.mark.dask_processes
def test_dask_worker_processes_survive_a_killed_worker(folder, undisturbed, tmp_path, monkeypatch):
    distributed = pytest.importorskip("distributed")
    hook(monkeypatch, folder, "stall")  # set before the workers start: they inherit it
    out = tmp_path / "dask.csv"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, protocol="tcp",
                                  host="127.0.0.1", dashboard_address=":0") as cluster:
        with killing(folder):
            assert main(["batch", str(folder), "--csv", str(out), "--dask", cluster.scheduler_address]) == 0
    assert read_csv(out) == undisturbed


def test_a_file_of_several_elections_is_one_row_each(tmp_path):
    south = "META\nkey;value\nbudget;100\nvote_type;approval\ndescription;District PB, South\n"
    north = "META\nkey;value\nbudget;100\nvote_type;scoring\nsubunit;North\n"
    path = write(tmp_path, pb(meta=south) + pb("scoring", POINTS_VOTES, meta=north), "city.pb")
    rows = analyse(str(path), "city.pb")
    assert [(r.file, r.status, r.vote_type, r.election) for r in rows] == [
        ("city.pb#1", "ok", "approval", "District PB, South"), ("city.pb#2", "ok", "scoring", "North")]


def test_workers_get_what_they_are_given_in_their_environment():
    from quorix.sweep.workers import run_tasks

    results = dict(run_tasks(os.getenv, [("QUORIX_THREADS",), ("QUORIX_UNSET_HERE",)], processes=2,
                             env={"QUORIX_THREADS": "3"}))
    assert results == {0: "3", 1: None}


@pytest.mark.parametrize("jobs, preset", [(1, None), (2, None), (2, "5")], ids=["one-job", "two-jobs", "preset"])
def test_batch_workers_share_the_processors_for_their_reruns(folder, monkeypatch, jobs, preset):
    import quorix.sweep.batch as batch

    seen = []
    monkeypatch.setattr(batch, "run_tasks", lambda *args, **kwargs: seen.append(kwargs["env"]) or iter(()))
    if preset is None:
        monkeypatch.delenv("QUORIX_THREADS", raising=False)
    else:
        monkeypatch.setenv("QUORIX_THREADS", preset)
    files = sorted(folder.iterdir())
    list(batch.iter_batch(files, folder, jobs=jobs))
    cores = os.process_cpu_count() or 1
    assert seen == [None if preset else {"QUORIX_THREADS": str(max(1, cores // jobs))}]


@pytest.mark.parametrize("running", [1, 2])
def test_dask_tasks_share_their_workers_processors(monkeypatch, running):
    distributed = pytest.importorskip("distributed")
    import quorix.sweep.dask as on_dask
    from quorix.rules.completions import rerun_threads

    monkeypatch.delenv("QUORIX_THREADS", raising=False)
    # The worker runs in this process: the task it runs is this one, which tells the
    # reruns it would make.
    monkeypatch.setattr(on_dask, "run_task", lambda *task: [rerun_threads()])
    with distributed.LocalCluster(n_workers=1, threads_per_worker=running, processes=False, protocol="tcp",
                                  host="127.0.0.1", dashboard_address=":0") as cluster:
        with distributed.Client(cluster.scheduler_address, set_as_default=False) as client:
            share = client.submit(on_dask._task_in_thread, "a.pb", pure=False).result()
    assert share == [max(1, (os.process_cpu_count() or 1) // running)]
    assert rerun_threads() == (os.process_cpu_count() or 1)
