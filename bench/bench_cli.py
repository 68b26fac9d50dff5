"""End-to-end benchmark of the command line, one build or several side by side.

    python3 bench/bench_cli.py [--rounds N] [--batch-rounds N] [--copies N] [--data DIR] [--utility U] [--profile]
                               BUILD...

Each BUILD is SRC:BUILDDIR (see cli_runs.py): a checkout and the directory tools/build.sh
printed for it; a bare BUILDDIR stands for its own checkout. Every figure is of a fresh
`python3 -m quorix` process: its wall time, its CPU time (user + system, with the worker
processes it waited for) and its peak resident set (the largest of it and its workers,
from wait4). The compared builds run alternately: one warm-up run of each, then rounds in
which each runs once, the order rotated by one place every round; medians over the rounds,
and each build's figures as a multiple of the first build's. On a machine shared by more
processes than it has cores, wall time includes the wait for a core: read CPU time beside it.

Cases:
- `quorix FILE` on a national-scale approval election (make_national.py, seeded: 1,000,000
  voters, 150 projects), written once to build/bench-cli/national.pb; the printed outcome is
  compared across builds byte for byte. With --profile, then cProfile's top entries of one
  such run of the last build.
- `quorix batch DIR --csv OUT --jobs 2` on build/bench-cli/batch/: each election of the data
  folder as a plain .pb and as a .pb.gz, under --copies different names, and one file that is
  refused. The CSV rows are compared across builds, every column but `seconds`.
- Peak resident set of a process that reads Poland_Warszawa_2026 with read_pb, and of one
  that reads each of two gzip bombs (about 2 MB each): one whose VOTES section unpacks to
  a single 2 GiB line, one whose PROJECTS section unpacks to 256 MiB of the same project
  line; beside each, the peak of a process that only imports quorix, and the time taken.

--utility U runs every build's `quorix FILE` and `quorix batch` under that utility: builds
whose default utilities differ (an earlier one's was cost) then make the same computation.

The data folder is --data, or build/data when it holds .pb/.pb.gz files, or the checkout's
data/. The build root sees only the checkout it runs for: copy a larger collection of
Pabulib files into build/data/ first. `make bench` runs this on the current build alone.

To compare two clones, an earlier one at /path/to/before (built there with `make build`)
and this one, the build root must also see the other clone: QUORIX_MOUNTS names directories
that tools/sidroot.sh mounts read-only at the same paths. From this checkout:

    make bench-cli WITH=/path/to/before

which runs

    QUORIX_MOUNTS=/path/to/before tools/in-env.sh bash -c \\
      'b=$(tools/build.sh) && python3 bench/bench_cli.py /path/to/before:/path/to/before/build/dev .:$b'

`make compare-outputs WITH=/path/to/before` (compare_outputs.py) checks that both print the
same bytes.
"""

from __future__ import annotations

import argparse
import gzip
import statistics
import subprocess
import sys
from pathlib import Path

from cli_runs import MB, WORK, Build, Run, fresh_dir, parse_builds, plain_bytes, plain_name, read_table, run, \
    source_files, write_gzip
from make_national import PROJECTS, VOTERS, write as write_national

ROUNDS = 5
BATCH_ROUNDS = 3
COPIES = 6
JOBS = 2
WARSAW = "Poland_Warszawa_2026.pb"
BROKEN = "META\nkey;value\nbudget;a lot\nPROJECTS\nproject_id;cost\n1;10\nVOTES\nvoter_id;vote\n1;1\n"
LINE_BOMB_MIB = 2048
LINES_BOMB_MIB = 256

IMPORT = "import quorix"
READ = "import sys\nfrom quorix import read_pb\nread_pb(sys.argv[1])"
# Prints what became of the file: read (with its size) or refused (with the message).
READ_OR_REFUSE = """import sys
from quorix import PabulibError, read_pb
try:
    e = read_pb(sys.argv[1])
except PabulibError as exc:
    print("refused:", str(exc).removeprefix(sys.argv[1]))
else:
    print(f"read: {len(e.projects)} projects, {len(e.votes)} votes")
"""


def alternate_runs(calls: dict[str, tuple[list[str], dict[str, str], Path]], rounds: int) -> dict[str, list[Run]]:
    """calls: {label: (command, env, cwd)}. One warm-up run each, then `rounds` rounds in
    rotated order. Returns the runs of the rounds per label."""
    labels = list(calls)
    for label in labels:
        run(*calls[label])
    runs: dict[str, list[Run]] = {label: [] for label in labels}
    for r in range(rounds):
        shift = r % len(labels)
        for label in labels[shift:] + labels[:shift]:
            runs[label].append(run(*calls[label]))
    return runs


def medians(runs: list[Run]) -> tuple[float, float, float]:
    return (statistics.median(r.wall for r in runs), statistics.median(r.cpu for r in runs),
            statistics.median(r.peak for r in runs) / MB)


def print_timings(builds: list[Build], runs: dict[str, list[Run]]) -> None:
    print(f"  {'build':<16} {'wall s':>8} {'CPU s':>8} {'peak MB':>8}  exit")
    figures = {}
    for b in builds:
        figures[b.label] = medians(runs[b.label])
        wall, cpu, peak = figures[b.label]
        codes = sorted({r.returncode for r in runs[b.label]})
        print(f"  {b.label:<16} {wall:>8.2f} {cpu:>8.2f} {peak:>8.1f}  {','.join(map(str, codes))}")
    base = builds[0].label
    for b in builds[1:]:
        w, c, p = (x / y for x, y in zip(figures[b.label], figures[base]))
        print(f"  {b.label}/{base}: wall {w:.2f}, CPU {c:.2f}, peak {p:.2f}")


def national_file() -> Path:
    """The national-scale election, written on first use."""
    national = WORK / "national.pb"
    if not national.exists():
        national.parent.mkdir(parents=True, exist_ok=True)
        write_national(national)
    return national


def national_case(builds: list[Build], rounds: int, utility: list[str]) -> None:
    national = national_file()
    print(f"quorix FILE: {national.name} ({VOTERS:,} voters, {PROJECTS} projects, "
          f"{national.stat().st_size / MB:.1f} MB); medians of {rounds} rounds")
    calls = {b.label: (b.command([str(national), *utility]), b.env(), WORK / "run" / b.label) for b in builds}
    runs = alternate_runs(calls, rounds)
    print_timings(builds, runs)
    outputs = {b.label: runs[b.label][-1].stdout for b in builds}
    if len(builds) > 1:
        same = all(o == outputs[builds[0].label] for o in outputs.values())
        print(f"  printed outcome: {'SAME' if same else 'DIFF'} across builds")


def national_profile(build: Build) -> None:
    """cProfile's top entries (cumulative time) of one `quorix FILE` run on the national file."""
    code = ("import cProfile, io, pstats, sys\nfrom quorix.cli import main\n"
            "p = cProfile.Profile(); out = sys.stdout; sys.stdout = io.StringIO(); p.enable()\n"
            "try: main([sys.argv[1]])\nexcept SystemExit: pass\n"
            "p.disable(); sys.stdout = out; pstats.Stats(p).sort_stats('cumulative').print_stats(25)")
    print(f"profile of one run of {build.label}:")
    subprocess.run([sys.executable, "-P", "-c", code, str(WORK / "national.pb")], env=build.env(), check=True)


def batch_folder(sources: list[Path], copies: int) -> Path:
    """Writes the batch folder once per set of sources and copies (a manifest says which)."""
    folder = WORK / "batch"
    manifest = "\n".join([f"copies {copies}", *(f"{p} {p.stat().st_size}" for p in sources)])
    if (folder / ".manifest").is_file() and (folder / ".manifest").read_text() == manifest:
        return folder
    fresh_dir(folder)
    for path in sources:
        text = plain_bytes(path)
        stem = plain_name(path).removesuffix(".pb")
        for k in range(1, copies + 1):
            (folder / "plain").mkdir(exist_ok=True)
            (folder / "plain" / f"{stem}_copy{k}.pb").write_bytes(text)
            (folder / "gzip").mkdir(exist_ok=True)
            write_gzip(folder / "gzip" / f"{stem}_copy{k}.pb.gz", text)
    (folder / "broken.pb").write_text(BROKEN, encoding="utf-8")
    (folder / ".manifest").write_text(manifest)
    return folder


def batch_case(builds: list[Build], rounds: int, sources: list[Path], copies: int, utility: list[str]) -> None:
    folder = batch_folder(sources, copies)
    files = sum(1 for p in folder.rglob("*.pb*"))
    print(f"\nquorix batch DIR --csv OUT --jobs {JOBS}: {files} files ({len(sources)} elections x {copies} names x "
          f"plain and gzip, one refused); medians of {rounds} rounds")
    calls = {}
    for b in builds:
        out = WORK / "out" / b.label
        calls[b.label] = (b.command(["batch", str(folder), "--csv", str(out / "batch.csv"), "--jobs", str(JOBS),
                                     *utility]), b.env(), out)
    runs = alternate_runs(calls, rounds)
    print_timings(builds, runs)
    if len(builds) > 1:
        print("  " + compare_tables([WORK / "out" / b.label / "batch.csv" for b in builds]))


def compare_tables(paths: list[Path]) -> str:
    """Whether the CSV rows are the same in every column but `seconds`, over the columns
    all the tables have; the columns only some have are named."""
    tables = [read_table(p) for p in paths]
    shared = [c for c in tables[0][0] if c != "seconds" and all(c in cols for cols, _ in tables)]
    rows = [[[row.get(c) for c in shared] for row in table] for _, table in tables]
    same = all(r == rows[0] for r in rows)
    extra = sorted({c for cols, _ in tables for c in cols} - set(shared) - {"seconds"})
    note = f"; columns not in every table: {', '.join(extra)}" if extra else ""
    return f"batch CSV rows ({len(rows[0])}, {len(shared)} columns besides seconds): " \
           f"{'SAME' if same else 'DIFF'} across builds{note}"


def bombs() -> dict[str, Path]:
    """Two small .pb.gz files that unpack to a huge line and to a huge section, written once."""
    line = WORK / "bomb-line.pb.gz"
    if not line.exists():
        head = "META\nkey;value\nbudget;100\nPROJECTS\nproject_id;cost\na;10\nVOTES\nvoter_id;vote\n1;"
        # gzip members one after another unpack to their texts one after another.
        line.write_bytes(gzip.compress(head.encode()) + gzip.compress(b"a," * 2**19) * LINE_BOMB_MIB)
    lines = WORK / "bomb-lines.pb.gz"
    if not lines.exists():
        head = "META\nkey;value\nbudget;100\nPROJECTS\nproject_id;cost\n"
        block = b"a;10\n" * (2**20 // 5)
        lines.write_bytes(gzip.compress(head.encode()) + gzip.compress(block) * LINES_BOMB_MIB
                          + gzip.compress(b"VOTES\nvoter_id;vote\n1;a\n"))
    return {f"{LINE_BOMB_MIB} MiB line": line, f"{LINES_BOMB_MIB} MiB of repeated lines": lines}


def memory_case(builds: list[Build], rounds: int, sources: list[Path]) -> None:
    """Peak resident set of one read per build and file, medians of `rounds` fresh processes."""
    inputs = {f"read_pb {WARSAW}": (READ, p) for p in sources if plain_name(p) == WARSAW}
    for name, path in bombs().items():
        inputs[f"gzip bomb, {name} ({path.stat().st_size / MB:.1f} MB)"] = (READ_OR_REFUSE, path)
    print(f"\npeak resident set of one read in a fresh process (MB; medians of {rounds}); "
          "`import quorix` alone beside it")
    baseline = {b.label: medians([run(b.python(IMPORT, []), b.env(), WORK / "mem") for _ in range(rounds)])
                for b in builds}
    for b in builds:
        print(f"  {b.label:<16} import quorix: {baseline[b.label][2]:.1f} MB, {baseline[b.label][0]:.2f} s wall")
    for title, (code, path) in inputs.items():
        print(f"  {title}")
        peaks = {}
        for b in builds:
            runs = [run(b.python(code, [str(path)]), b.env(), WORK / "mem") for _ in range(rounds)]
            wall, cpu, peak = medians(runs)
            peaks[b.label] = peak
            said = runs[-1].stdout.decode(errors="replace").strip() or runs[-1].stderr.decode(errors="replace")[-200:]
            print(f"    {b.label:<16} peak {peak:>8.1f} MB (+{peak - baseline[b.label][2]:.1f} over the import), "
                  f"{wall:.2f} s wall, {cpu:.2f} s CPU, exit {runs[-1].returncode}{': ' + said if said else ''}")
        for b in builds[1:]:
            print(f"    {b.label}/{builds[0].label}: peak {peaks[b.label] / peaks[builds[0].label]:.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs="+", metavar="SRC:BUILD")
    parser.add_argument("--rounds", type=int, default=ROUNDS, help=f"rounds of the national run (default {ROUNDS})")
    parser.add_argument("--batch-rounds", type=int, default=BATCH_ROUNDS,
                        help=f"rounds of the batch run (default {BATCH_ROUNDS})")
    parser.add_argument("--copies", type=int, default=COPIES, help=f"names per election in the batch folder "
                        f"(default {COPIES})")
    parser.add_argument("--data", type=Path, help="the folder of elections (default: build/data, else data/)")
    parser.add_argument("--only", choices=("national", "batch", "memory"), action="append",
                        help="run only this case (repeatable)")
    parser.add_argument("--utility", choices=("cost", "approval", "points"),
                        help="run every build under this utility (default: each build's own default)")
    parser.add_argument("--profile", action="store_true", help="profile one national run of the last build")
    args = parser.parse_args()
    utility = ["--utility", args.utility] if args.utility else []
    sys.stdout.reconfigure(line_buffering=True)  # each figure as soon as it is measured
    builds = parse_builds(args.builds)
    sources = source_files(args.data)
    only = set(args.only or ("national", "batch", "memory"))
    print("builds: " + "; ".join(f"{b.label} = {b.src}:{b.build}" for b in builds) + "\n")
    if "national" in only:
        national_case(builds, args.rounds, utility)
        if args.profile:
            national_profile(builds[-1])
    if "batch" in only:
        batch_case(builds, args.batch_rounds, sources, args.copies, utility)
    if "memory" in only:
        memory_case(builds, 3, sources)


if __name__ == "__main__":
    main()
