"""Committee-rule benchmark on synthetic model objects.

Models of 20,000 and 40,000 voters over 60 candidates, committee size 10, voter
weights 1; each voter gives distinct positive utilities to 5-15 candidates drawn
with uneven popularity. For each size and rule: the median time of the rule, the
median time of a call that only reads the same model (quorixbench.read_only), and
their ratio; then, per rule, the time at 40,000 voters over the time at 20,000. All
eight calls (four functions, two sizes) alternate in the same rounds (alternate.py).
"""

import random
import sys
from pathlib import Path

from alternate import ROUNDS, alternate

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


def main():
    print(f"CPU time of the calling thread, medians of {ROUNDS} alternated rounds after one warm-up call each\n")
    print(f"{'rule':<28} {'voters':>7} {'terms':>7} {'rule ms':>8} {'read ms':>8} {'ratio':>6}")
    models = {voters: synthetic_model(voters, seed=voters) for voters in SIZES}
    functions = [("read_only", quorixbench.read_only)] + [(r, getattr(quorixbindings, r)) for r in RULES]
    # Both sizes in the same rounds, so that the doubling compares like with like.
    times = alternate({(name, voters): (fn, (model,)) for voters, model in models.items() for name, fn in functions})
    for voters, model in models.items():
        terms = sum(len(o) for o in model.objectives)
        read = times["read_only", voters]
        for rule in RULES:
            run = times[rule, voters]
            print(f"{rule:<28} {voters:>7} {terms:>7} {run * 1e3:>8.1f} {read * 1e3:>8.1f} {run / read:>6.2f}")
    small, large = SIZES
    print(f"\ndoubling the voters ({small:,} -> {large:,}): time ratio")
    for rule in ["read_only", *RULES]:
        print(f"  {rule:<28} {times[rule, large] / times[rule, small]:>6.2f}")


if __name__ == "__main__":
    main()
