"""Committee-rule benchmark on synthetic model objects.

Models of 20,000 and 40,000 voters over 60 candidates, committee size 10, voter
weights 1; each voter gives distinct positive utilities to 5-15 candidates drawn
with uneven popularity. For each size and rule: the median time of the rule, the
median time of a call that only reads the same model (quorixbench.read_only), and
their ratio; then, per rule, the time at 40,000 voters over the time at 20,000. All
times measured in this process.
"""

import random
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

import quorixbench  # noqa: E402
import quorixbindings  # noqa: E402
from models import ballot_model  # noqa: E402

CANDIDATES = 60
SEATS = 10
SIZES = [20_000, 40_000]
RULES = ["expanding_approvals", "single_transferable_vote", "solid_coalition_refinement"]


def synthetic_model(voters, seed):
    rng = random.Random(seed)
    names = [f"candidate {c}" for c in range(CANDIDATES)]
    popularity = [1.0 / (1 + c) ** 0.7 for c in range(CANDIDATES)]
    ballots = []
    for _ in range(voters):
        # Weighted sampling without replacement: the largest u ** (1 / popularity).
        chosen = sorted(range(CANDIDATES), key=lambda c: rng.random() ** (1 / popularity[c]), reverse=True)
        chosen = chosen[: rng.randint(5, 15)]
        utilities = rng.sample(range(1, 101), len(chosen))
        ballots.append({names[c]: float(u) for c, u in zip(chosen, utilities)})
    return ballot_model(names, SEATS, ballots)


def median_time(fn, model, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn(model)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    print(f"{'rule':<28} {'voters':>7} {'terms':>7} {'rule ms':>8} {'read ms':>8} {'ratio':>6}")
    times = {}
    for voters in SIZES:
        model = synthetic_model(voters, seed=voters)
        terms = sum(len(o) for o in model.objectives)
        for rule in RULES:
            # Read-only and rule calls alternate so that both see the same machine load.
            read, run = [], []
            for _ in range(repeat):
                read.append(median_time(quorixbench.read_only, model, 1))
                run.append(median_time(getattr(quorixbindings, rule), model, 1))
            read_ms, run_ms = statistics.median(read), statistics.median(run)
            times[rule, voters] = run_ms
            times["read_only", voters] = read_ms
            print(f"{rule:<28} {voters:>7} {terms:>7} {run_ms * 1e3:>8.1f} {read_ms * 1e3:>8.1f} "
                  f"{run_ms / read_ms:>6.2f}", flush=True)
    small, large = SIZES
    print(f"\ndoubling the voters ({small:,} -> {large:,}): time ratio")
    for rule in ["read_only", *RULES]:
        print(f"  {rule:<28} {times[rule, large] / times[rule, small]:>6.2f}")


if __name__ == "__main__":
    main()
