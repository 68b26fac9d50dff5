"""Voter metrics benchmark: evaluate() on given outcomes, native against Python.

On the national-scale approval election of make_national.py (1,000,000 voters, 150
projects, about 4.4 M entries, written under build/ when missing) and on the bundled
elections, with five outcomes (seeded random selections: what is measured is the
metrics, not the rules): the median CPU time of

  python    the Python definitions the metrics had (tests/metrics_oracle.py): per voter
            the built-in sum over its own projects, over the voters math.fsum;
  evaluate  evaluate(election, outcomes=...) on the native code, the vote arrays built
            from election.votes included;
  native    quorix._record.voter_metrics alone, on arrays built beforehand;

measured alternately (see alternate.py), with python / evaluate and python / native.

    PYTHONPATH=build/dev python3 bench/bench_metrics.py [rounds]
"""

import random
import sys
from pathlib import Path

from alternate import alternate

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "tests"))

import metrics_oracle  # noqa: E402
from make_national import write as write_national  # noqa: E402
from quorix import _record, read_elections, read_pb  # noqa: E402
from quorix.analysis import evaluate  # noqa: E402
from quorix.analysis.metrics import _vote_arrays  # noqa: E402

KEYS = ("add1", "add1-greedy", "es", "city", "greedy")


def outcomes_of(election, seed=7):
    rng = random.Random(seed)
    ids = list(election.projects)
    return {k: rng.sample(ids, len(ids) // 3) for k in KEYS}


def python_metrics(election, outcomes):
    return metrics_oracle.measure(election, list(outcomes.values()), KEYS.index("city"))


def native_metrics(election, arrays, funded, costs):
    return _record.voter_metrics(*arrays, costs, funded, KEYS.index("city"))


def measure(label, election, rounds):
    outcomes = outcomes_of(election)
    arrays = _vote_arrays(election)
    funded = [bytes(p in set(o) for p in election.projects) for o in outcomes.values()]
    costs = [pr.cost for pr in election.projects.values()]
    t = alternate({"python": (python_metrics, (election, outcomes)),
                   "evaluate": (evaluate, (election, "cost", outcomes)),
                   "native": (native_metrics, (election, arrays, funded, costs))}, rounds)
    print(f"{label:<40} {len(election.votes):>9,} voters  python {t['python']:7.3f} s  evaluate "
          f"{t['evaluate']:7.3f} s  native {t['native']:7.3f} s  python/evaluate {t['python'] / t['evaluate']:6.1f}"
          f"  python/native {t['python'] / t['native']:6.1f}")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    for path in sorted((ROOT / "data").glob("*.pb.gz")):
        for k, election in enumerate(read_elections(path), 1):
            measure(f"{path.name}#{k}", election, rounds)
    national = ROOT / "build" / "national.pb"
    if not national.exists():
        write_national(national)
    measure("national (make_national.py)", read_pb(national), rounds)


if __name__ == "__main__":
    main()
