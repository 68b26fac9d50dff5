import csv
import fcntl
import os
import pty
import shutil
import struct
import subprocess
import sys
import termios
import tomllib
from pathlib import Path

import pytest

import quorix
import quorixbindings as qb
from quorix import equal_shares_args, read_pb
from quorix.analysis import FileResult
from quorix.sweep.batch import analyse
from quorix.cli import main, versions
from quorix.present.table import csv_header
from test_pabulib import META, POINTS_VOTES, pb, write

ROOT = Path(__file__).resolve().parent.parent
COLUMNS = ["file", "status", "message", "warnings", "vote_type", "voters", "projects", "budget", "selected", "spent",
           "satisfied", "es_selected", "es_spent", "es_satisfied", "city_selected", "city_spent", "city_satisfied",
           "greedy_selected", "greedy_spent", "greedy_satisfied", "seconds", "election", "utility"]


def test_one_file_prints_outcome_comparison_metrics_and_draws(tmp_path, capsys):
    # 3 voters with 33.3 each: b (40) is cheapest per approval; then a (60) and c (50)
    # are out of their supporters' reach; add-one then buys a as well.
    path = write(tmp_path, pb())
    plot = tmp_path / "cmp.png"
    assert main([str(path), "--completion", "none", "--utility", "approval", "--plot", str(plot)]) == 0
    out, err = capsys.readouterr()
    assert qb.equal_shares_utils(*equal_shares_args(read_pb(path), "approval")) == ["b"]
    assert "    1      b           40       2  Bench\n  spent 40 of 100 (40.0%) on 1 projects\n" in out
    assert "  greedy only                    2 projects            110\n" in out
    assert out.endswith(
        "Voter metrics (3 voters):\n"
        "  outcome                              projects          spent of budget  voters with a funded project\n"
        "  equal shares (add-one)                      2            100    100.0%                        100.0%\n"
        "  equal shares (add-one, greedy)              2            100    100.0%                        100.0%\n"
        "  equal shares                                1             40     40.0%                         66.7%\n"
        "  city's selection (greedy)                   2            110    110.0%                         66.7%\n"
        "  greedy by votes                             2            100    100.0%                        100.0%\n"
        f"\nwrote {plot}\n")
    assert err == ""
    assert plot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_one_file_without_selection_shows_greedy_by_votes(tmp_path, capsys):
    text = pb("cumulative", POINTS_VOTES, projects="PROJECTS\nproject_id;cost\na;60\nb;40\nc;50\n")
    assert main(["run", str(write(tmp_path, text)), "--utility", "points"]) == 0
    out = capsys.readouterr().out
    assert "The file does not mark which projects greedy selected: nothing to compare." in out
    # Points: b 6, a 5, c 2: b then a fill the budget.
    assert "  greedy by votes                             2            100    100.0%                        100.0%\n" in out


def test_one_file_errors_and_warnings_are_lines_not_tracebacks(tmp_path, capsys):
    bad = write(tmp_path, pb(votes="VOTES\nvoter_id;vote\n1;z\n"), "bad.pb")
    assert main([str(bad)]) == 1
    assert capsys.readouterr() == ("", f"{bad}:13: vote for unknown project z\n")
    odd = write(tmp_path, pb(votes="VOTES\nvoter_id;vote\n1;a,a\n2;b,b,b\n3;c\n"), "odd.pb")
    assert main([str(odd)]) == 0
    assert capsys.readouterr().err == (f"{odd}:13: warning: projects named again within one vote; the first entry "
                                       "kept, the repeats dropped: 3\n")


def test_a_file_of_several_elections_shows_each_or_the_one_chosen(tmp_path, capsys):
    path = write(tmp_path, pb() + pb(meta=META.format(vote_type="approval") + "description;Second\n"))
    assert main([str(path)]) == 0
    out = capsys.readouterr().out
    assert [line for line in out.splitlines() if line.startswith(("Election ", str(path), "Second"))] == [
        f"Election 1 of 2 in {path} (--election 1):", f"{path}: 3 voters, 3 projects, approval votes, budget 100",
        f"Election 2 of 2 in {path} (--election 2):", "Second: 3 voters, 3 projects, approval votes, budget 100"]
    assert main([str(path), "--election", "2"]) == 0
    out = capsys.readouterr().out
    assert out.startswith(f"Election 2 of 2 in {path} (--election 2):\nSecond: 3 voters") and "Election 1" not in out
    assert main([str(path), "--election", "3"]) == 2
    assert capsys.readouterr() == ("", f"quorix: {path} holds 2 elections: --election 3 is out of range (1 to 2)\n")


def test_a_folder_in_place_of_a_file_points_to_batch(tmp_path, capsys):
    assert main([str(tmp_path)]) == 2
    assert capsys.readouterr() == (
        "", f"quorix: {tmp_path} is a directory: `quorix batch {tmp_path}` runs every .pb and .pb.gz file under it\n")


def test_version_names_the_package_and_the_module_and_where_each_comes_from(capsys):
    with pytest.raises(SystemExit) as stop:
        main(["--version"])
    assert stop.value.code == 0
    version = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]["version"]
    source = "checkout" if os.environ.get("QUORIX_BUILD_DIR") else "installed"
    assert capsys.readouterr().out == (f"quorix {version} ({source}: {Path(quorix.__file__).resolve().parent})\n"
                                       f"quorixbindings {version} ({source}: {Path(qb.__file__).resolve()})\n")

    class Installed:  # the metadata of an installed copy of the package alone
        version = "9.8.7"
        files = ["quorix/__init__.py"]

        @staticmethod
        def locate_file(name):
            return Path(quorix.__file__).parent.parent / name

    package, module = versions(Installed())
    assert package == f"quorix 9.8.7 (installed: {Path(quorix.__file__).resolve().parent})"
    assert not module.startswith("quorixbindings 9.8.7")


@pytest.fixture
def folder(tmp_path):
    """Five files of one election at two depths, a file of two, a refused file, and a file that is not .pb."""
    root = tmp_path / "elections"
    (root / "b" / "deep").mkdir(parents=True)
    write(root, pb(), "a.pb")
    write(root / "b", pb("scoring", POINTS_VOTES), "points.pb.gz")
    write(root / "b" / "deep", pb(projects="PROJECTS\nproject_id;cost\na;60\nb;40\nc;50\n"), "plain.pb")
    write(root / "b", pb() + pb(), "twice.pb")
    write(root / "b", pb(votes="VOTES\nvoter_id;vote\n1;a,z\n"), "refused.pb")
    shutil.copy(ROOT / "data" / "Poland_Czestochowa_2020_Bleszno.pb.gz", root / "c.pb.gz")
    (root / "notes.txt").write_text("not an election")
    return root


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    for row in rows:
        row.pop("seconds")
    return rows


def test_batch_writes_one_row_per_file_and_a_refused_file_is_a_row(folder, tmp_path, capsys):
    out, plot = tmp_path / "out.csv", tmp_path / "batch.png"
    assert main(["batch", str(folder), "--csv", str(out), "--jobs", "2", "--plot", str(plot)]) == 0
    with open(out, newline="") as f:
        assert next(csv.reader(f))[:len(COLUMNS)] == COLUMNS
    rows = read_csv(out)
    assert [(r["file"], r["status"]) for r in rows] == [
        ("a.pb", "ok"), ("b/deep/plain.pb", "ok"), ("b/points.pb.gz", "ok"), ("b/refused.pb", "error"),
        ("b/twice.pb#1", "ok"), ("b/twice.pb#2", "ok"), ("c.pb.gz", "ok")]
    assert rows[3]["message"] == f"{folder / 'b' / 'refused.pb'}:13: vote for unknown project z"
    assert rows[4] | {"file": "a.pb"} == rows[5] | {"file": "a.pb"} == rows[0]
    assert {k: rows[0][k] for k in COLUMNS if k != "seconds"} == {
        "file": "a.pb", "status": "ok", "message": "", "warnings": "", "vote_type": "approval", "voters": "3",
        "projects": "3", "budget": "100", "selected": "2", "spent": "100", "satisfied": "1.000000",
        "es_selected": "1", "es_spent": "40", "es_satisfied": "0.666667", "city_selected": "2", "city_spent": "110",
        "city_satisfied": "0.666667", "greedy_selected": "2", "greedy_spent": "100", "greedy_satisfied": "1.000000",
        "election": "", "utility": "approval"}
    assert (rows[1]["city_selected"], rows[1]["greedy_selected"]) == ("", "2")
    assert [r["utility"] for r in rows] == ["approval", "approval", "points", "", "approval", "approval", "points"]
    assert (rows[6]["voters"], rows[6]["election"]) == ("462", "District PB in Częstochowa, Błeszno")
    err = capsys.readouterr().err.splitlines()
    assert err[0] == rows[3]["message"]
    assert err[1].startswith("6 files, 7 rows: 6 ok, 1 refused, 0 failed; ")
    assert err[2] == f"wrote {plot} (6 elections)"
    assert plot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # The pool and this process give the same rows.
    one = tmp_path / "one.csv"
    assert main(["batch", str(folder), "--csv", str(one), "--jobs", "1"]) == 0
    assert read_csv(one) == rows


def test_an_internal_error_is_a_failed_row_not_a_refusal(tmp_path, monkeypatch):
    path = write(tmp_path, pb(), "a.pb")

    def fail(*args, **kwargs):
        raise ValueError("did not converge")

    monkeypatch.setattr(quorix.rules.native, "ballot_equal_shares", fail)
    monkeypatch.setattr(quorix.rules.native, "ballot_add_one", fail)
    [row] = analyse(str(path), "a.pb")
    assert (row.status, row.message) == ("failed", f"{path}: ValueError: did not converge")


def command(*args, env=None, **kw):
    """quorix in a fresh interpreter that sees the same quorix and quorixbindings as the tests."""
    paths = {str(Path(quorix.__file__).parent.parent), str(Path(qb.__file__).parent)}
    env = dict(os.environ if env is None else env, PYTHONPATH=os.pathsep.join(sorted(paths)))
    return subprocess.Popen([sys.executable, "-m", "quorix", *args], env=env, **kw)


def test_no_progress_bar_on_a_pipe(folder):
    with command("batch", str(folder), "--jobs", "1", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                 text=True) as proc:
        out, err = proc.communicate(timeout=300)
    assert proc.returncode == 0
    assert out.splitlines()[0].startswith(",".join(COLUMNS) + ",")
    assert len(out.splitlines()) == 8
    lines = err.splitlines()
    assert len(lines) == 2 and lines[1].startswith("6 files, 7 rows: 6 ok, 1 refused, 0 failed; "), err
    assert "\r" not in err


def test_progress_bar_on_a_terminal(folder, tmp_path):
    pytest.importorskip("tqdm")
    main_fd, term_fd = pty.openpty()
    fcntl.ioctl(term_fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    with os.fdopen(main_fd, "rb", buffering=0) as terminal:
        proc = command("batch", str(folder), "--jobs", "1", "--csv", str(tmp_path / "o.csv"), stderr=term_fd,
                       stdout=subprocess.DEVNULL)
        os.close(term_fd)  # read while it runs, so that it never waits on a full terminal
        shown = b""
        while True:
            try:
                chunk = terminal.read(4096)
            except OSError:  # the other side is closed
                break
            if not chunk:
                break
            shown += chunk
    assert proc.wait(timeout=300) == 0
    assert b"6/6" in shown and b"\r" in shown


def test_dask_cluster_gives_the_same_rows(folder, tmp_path):
    distributed = pytest.importorskip("distributed")
    local, remote = tmp_path / "local.csv", tmp_path / "dask.csv"
    assert main(["batch", str(folder), "--csv", str(local), "--jobs", "1"]) == 0
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False, protocol="tcp",
                                  host="127.0.0.1", dashboard_address=":0") as cluster:
        assert cluster.scheduler_address.startswith("tcp://127.0.0.1:")
        assert main(["batch", str(folder), "--csv", str(remote), "--dask", cluster.scheduler_address]) == 0
    assert read_csv(remote) == read_csv(local)


def test_dask_missing_says_how_to_get_it(folder, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "distributed", None)
    assert main(["batch", str(folder), "--dask", "tcp://127.0.0.1:1"]) == 1
    assert "install the package python3-distributed" in capsys.readouterr().err


@pytest.mark.parametrize("args, message", [
    (["batch", "nowhere"], "quorix batch: nowhere: not a directory\n"),
    (["missing.pb"], "missing.pb: cannot be read: "),
])
def test_missing_paths(args, message, capsys, monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    assert main(args) == 1
    assert capsys.readouterr().err.startswith(message)


def test_quorix_is_the_one_beside_the_module_under_test():
    # The checkout's package with the build tree; the installed one with the wheel.
    expected = ROOT if os.environ.get("QUORIX_BUILD_DIR") else Path(qb.__file__).parent
    assert Path(quorix.__file__).parent.parent == expected


def test_batch_columns_keep_their_order_and_new_ones_come_after():
    assert csv_header()[:len(COLUMNS)] == COLUMNS


def test_package_type_checks(tmp_path):
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    shutil.copy(ROOT / "stubs" / "quorixbindings-stubs" / "__init__.pyi", stubs / "quorixbindings.pyi")
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    env["MYPYPATH"] = str(stubs)
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir",
                             str(tmp_path / "cache"), "-p", "quorix"], capture_output=True, text=True, env=env,
                            cwd=ROOT, timeout=600)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


def test_plot_without_matplotlib_says_how_to_get_it(tmp_path, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    assert main([str(write(tmp_path, pb())), "--plot", str(tmp_path / "p.png")]) == 1
    assert "--plot needs matplotlib: install the Debian package python3-matplotlib" in capsys.readouterr().err


def test_getting_started_shows_the_current_output(capsys, monkeypatch, tmp_path):
    page = (ROOT / "docs" / "getting-started.md").read_text(encoding="utf-8")
    monkeypatch.chdir(ROOT)
    command_line = "$ quorix data/Poland_Czestochowa_2020_Bleszno.pb.gz\n"
    start = page.index(command_line) + len(command_line)
    assert main(["data/Poland_Czestochowa_2020_Bleszno.pb.gz"]) == 0
    assert capsys.readouterr().out == page[start:page.index("```", start)]
    shown = page[page.index("file,status,"):]
    shown = shown[:shown.index("```")]
    assert main(["batch", "data", "--jobs", "1", "--csv", str(tmp_path / "data.csv")]) == 0
    shown_rows = list(csv.DictReader(shown.splitlines()))
    for row in shown_rows:
        row.pop("seconds")
    assert read_csv(tmp_path / "data.csv") == shown_rows


@pytest.mark.parametrize("option, path", [
    ("--csv", "out/deeper/rows.csv"),
    ("--json-dir", "out/deeper/json"),
    ("--html", "out/deeper/html"),
])
def test_batch_creates_the_missing_folders_of_its_outputs(option, path, folder, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert main(["batch", str(folder), "--jobs", "1", option, path]) == 0
    made = {"--csv": Path(path), "--json-dir": Path(path) / "a.pb.json", "--html": Path(path) / "index.html"}
    assert made[option].is_file()


@pytest.mark.parametrize("args, message", [
    (["batch", "{dir}", "--csv", "file/rows.csv"], "quorix batch: --csv file/rows.csv: file is a file, not a folder"),
    (["batch", "{dir}", "--csv", "folder"], "quorix batch: --csv folder: a folder, not a file"),
    (["batch", "{dir}", "--json-dir", "file"], "quorix batch: --json-dir file: file is a file, not a folder"),
    (["batch", "{dir}", "--html", "file/pages"],
     "quorix batch: --html file/pages: cannot create the folder file/pages: Not a directory"),
    (["batch", "{dir}", "--plot", "folder"], "quorix batch: --plot folder: a folder, not a file"),
    (["run", "{pb}", "--plot", "file/p.png"], "quorix run: --plot file/p.png: file is a file, not a folder"),
    (["report", "{pb}", "--html", "folder"], "quorix report: --html folder: a folder, not a file"),
])
def test_an_output_path_that_cannot_be_used_is_one_line_before_anything_runs(args, message, folder, tmp_path,
                                                                             monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "file").write_text("a file, not a folder")
    (tmp_path / "folder").mkdir()
    pb_file = folder / "a.pb"
    given = [a.format(dir=folder, pb=pb_file) for a in args]
    if args[0] == "batch":  # a folder that would hold a document or a page for each file computed
        given += ["--html", "witness"] if "--json-dir" in args else ["--json-dir", "witness"]
    assert main(given) == 2
    out, err = capsys.readouterr()
    assert (out, err) == ("", message + "\n")
    assert not list(tmp_path.glob("witness/*"))


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write anywhere")
@pytest.mark.parametrize("option, path, message", [
    ("--csv", "locked/rows.csv", "cannot write into the folder locked: permission denied"),
    ("--json-dir", "locked/json", "cannot create the folder locked/json: Permission denied"),
    ("--html", "locked", "cannot write into the folder locked: permission denied"),
])
def test_an_output_folder_without_permission_is_one_line(option, path, message, folder, tmp_path, monkeypatch,
                                                         capsys):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "locked").mkdir(mode=0o500)
    assert main(["batch", str(folder), option, path]) == 2
    assert capsys.readouterr().err == f"quorix batch: {option} {path}: {message}\n"
