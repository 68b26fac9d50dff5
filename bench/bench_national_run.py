"""`quorix run` on a national-scale election (bench/make_national.py), from this tree and
from another checkout of the package (built, e.g. the main branch before a change):
wall time and peak resident memory of the whole command, each run as its own process,
the two trees alternated (order rotated each round) after a warm-up run of each, and
medians; then the ratios. With --profile, cProfile's top entries of one run from this
tree.

    python3 bench/bench_national_run.py OTHER_ROOT [--rounds N] [--profile]

OTHER_ROOT is a checkout whose build tree is OTHER_ROOT/build/dev (tools/build.sh).
Wall time on a shared machine includes the wait for a core: compare the ratio, not the
seconds."""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
from make_national import write as write_national  # noqa: E402


def run_once(root: Path, national: Path) -> tuple[float, int]:
    """Wall seconds and peak RSS (bytes) of `python3 -m quorix run FILE` from `root`."""
    env = dict(os.environ, PYTHONPATH=f"{root}:{root / 'build' / 'dev'}")
    start = time.perf_counter()
    pid = subprocess.Popen([sys.executable, "-m", "quorix", "run", str(national)], env=env, cwd=root,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).pid
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"quorix run from {root} failed ({status})")
    return wall, usage.ru_maxrss * 1024


def profile(national: Path) -> None:
    env = dict(os.environ, PYTHONPATH=f"{ROOT}:{ROOT / 'build' / 'dev'}")
    code = ("import cProfile, pstats, sys, io; from quorix.cli import main; "
            "p = cProfile.Profile(); out = sys.stdout; sys.stdout = io.StringIO(); p.enable()\n"
            "try: main(['run', sys.argv[1]])\nexcept SystemExit: pass\n"
            "p.disable(); sys.stdout = out; pstats.Stats(p).sort_stats('cumulative').print_stats(25)")
    subprocess.run([sys.executable, "-c", code, str(national)], env=env, cwd=ROOT, check=True)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("other", type=Path)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--profile", action="store_true")
    args = parser.parse_args()
    national = ROOT / "build" / "national.pb"
    if not national.exists():
        national.parent.mkdir(exist_ok=True)
        write_national(national)
    trees = {"before": args.other.resolve(), "after": ROOT}
    for root in trees.values():
        run_once(root, national)
    walls: dict[str, list[float]] = {k: [] for k in trees}
    peaks: dict[str, list[int]] = {k: [] for k in trees}
    labels = list(trees)
    for r in range(args.rounds):
        for label in labels[r % 2:] + labels[:r % 2]:
            wall, peak = run_once(trees[label], national)
            walls[label].append(wall)
            peaks[label].append(peak)
    print(f"quorix run {national.name} (1,000,000 voters, 150 projects): medians of {args.rounds} alternated runs")
    for label in labels:
        print(f"  {label:<7} wall {statistics.median(walls[label]):7.2f} s   peak RSS "
              f"{statistics.median(peaks[label]) / 2**20:8.1f} MiB")
    print(f"  after/before: wall {statistics.median(walls['after']) / statistics.median(walls['before']):.3f}, "
          f"peak RSS {statistics.median(peaks['after']) / statistics.median(peaks['before']):.3f}")
    if args.profile:
        profile(national)


if __name__ == "__main__":
    main()
