"""The Pabulib reader of two builds (or more) side by side.

    python3 bench/bench_reader_builds.py [--rounds N] BUILD...

Each BUILD is SRC:BUILDDIR (see cli_runs.py), the first the one the others are measured
against. Each build's reader runs in a worker process of its own (its checkout's quorix
package, its compiled module), and the driver calls them alternately: one warm-up call
each, then rounds in which each worker reads the file once, the order rotated by one place
every round, so that all of them see the same machine load. A figure is the median over
the rounds of the CPU time of the worker's thread for one call (a small file is read
several times in a row, for at least 50 ms, and the time divided); beside it, the build's
median as a multiple of the first build's. Files: the bundled elections and the national
approval election of make_national.py (build/national.pb); calls: the election with its
votes as arrays (`arrays`, the reader alone) and read_pb (`read_pb`).

    make bench-reader WITH=/path/to/before
"""

import argparse
import json
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

from cli_runs import parse_builds  # noqa: E402
from make_national import write as write_national  # noqa: E402

SAMPLE = 0.05
FILES = ["Poland_Warszawa_2026.pb.gz", "Poland_Lodz_2022.pb.gz", "Poland_Czestochowa_2020_Bleszno.pb.gz"]

WORKER = r"""
import json, sys, time
from quorix import read_pb
from quorix.election import pabulib
calls = {"arrays": lambda p: pabulib.elections_data(p, p), "read_pb": read_pb}
for line in sys.stdin:
    call, path, repeat = json.loads(line)
    start = time.thread_time()
    for _ in range(repeat):
        calls[call](path)
    print((time.thread_time() - start) / repeat, flush=True)
"""


class Worker:
    def __init__(self, build):
        self.process = subprocess.Popen([sys.executable, "-P", "-c", WORKER], env=build.env(),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def call(self, call, path, repeat=1):
        self.process.stdin.write(json.dumps([call, str(path), repeat]) + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise RuntimeError(f"the worker stopped on {call} {path}")
        return float(answer)

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def compare(workers, call, path, rounds):
    warm = max(w.call(call, path) for w in workers)
    # A file read in less than SAMPLE seconds is read as many times as fill it in each call.
    repeat = max(1, int(SAMPLE / max(warm, 1e-6)))
    times = [[] for _ in workers]
    order = list(range(len(workers)))
    for r in range(rounds):
        shift = r % len(order)
        for k in order[shift:] + order[:shift]:
            times[k].append(workers[k].call(call, path, repeat))
    return [statistics.median(t) for t in times]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    builds = parse_builds(args.builds)
    national = ROOT / "build" / "national.pb"
    if not national.exists():
        national.parent.mkdir(exist_ok=True)
        write_national(national)
    paths = [ROOT / "data" / name for name in FILES if (ROOT / "data" / name).exists()] + [national]
    workers = [Worker(b) for b in builds]
    try:
        print(f"CPU ms of one call, medians of {args.rounds} alternated rounds; ratio to the first build")
        print(f"{'file':<32} {'call':<8} " + " ".join(f"{'build ' + str(k):>18}" for k in range(len(builds))))
        for path in paths:
            for call in ("arrays", "read_pb"):
                t = compare(workers, call, path, args.rounds)
                cells = " ".join(f"{x * 1e3:>9.1f} {x / t[0]:>7.3f}x" for x in t)
                print(f"{path.name:<32} {call:<8} {cells}", flush=True)
    finally:
        for w in workers:
            w.close()
    for k, b in enumerate(builds):
        print(f"build {k}: {b.label} ({b.src}, {b.build})")


if __name__ == "__main__":
    main()
