"""Equal-shares benchmark on real participatory budgets and a national-scale synthetic one.

The floor every ratio is taken against is quorixbench.convert_only: a call that only
converts the same six arguments with pybind11's stock conversions and returns.

Real elections, for each election and utility: its size; the median times of
equal_shares_utils, equal_shares_add1, the conversion-only call and a call that
only reads the arguments straight into the dense election (quorixbench.
direct_read_only), measured alternately (see alternate.py); utils/conv and read/conv; the number of runs of the rule in the
completion, the time per run and add1/conv.

The rule's own record (quorix.rules.record.record_equal_shares) on Warszawa 2026, cost
utilities: a recorded run beside a plain equal_shares_utils call, and the recorded
add-one completion beside equal_shares_add1, alternated; then the number of runs, the
size of the completion's record (the first and the returned run in detail) and what
it would be if every run kept its detail (the detailed runs' mean size × runs).

Synthetic elections (seeded, generated here): 100,000 and 1,000,000 voters over 150
projects, about 4.36 supporter entries per voter, cost utilities. For each: the
median times of equal_shares_utils and the conversion-only call and their ratio;
the memory the arguments themselves hold; the resident memory each call adds at
its peak, and the rule's as a multiple of the arguments'. Then the growth of each
time from 100,000 to 1,000,000 voters beside the growth of the entries; the calls at
both sizes alternate in the same rounds.

National scale (make_national.py's file, 1,000,000 voters): the add-one completion's
median time beside the conversion-only call's (3 alternated rounds), cost and approval
utilities, with its runs.
"""

import random
import sys
from pathlib import Path

from alternate import ROUNDS, alternate, peak_added_bytes

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import quorixbench  # noqa: E402
import quorixbindings  # noqa: E402
from quorix import equal_shares_args, read_pb  # noqa: E402
from quorix.rules.record import record_equal_shares  # noqa: E402

FILES = ["Poland_Warszawa_2026.pb.gz", "Poland_Lodz_2022.pb.gz"]
SYNTHETIC_PROJECTS = 150
ENTRIES_PER_VOTER = 4.36
SYNTHETIC_SIZES = [100_000, 1_000_000]
MB = 1e6


def synthetic_args(voter_count, seed=2026):
    """A city- or nation-wide vote with approval ballots and cost utilities: each
    project is approved by each voter independently with its own probability (more
    popular projects first; the probabilities sum to ENTRIES_PER_VOTER); supporters
    are listed in voter order, as a vote file lists them."""
    rng = random.Random(seed)
    voters = [str(100_000_000 + v) for v in range(voter_count)]
    projects = [f"project {p}" for p in range(SYNTHETIC_PROJECTS)]
    weights = [1 / (1 + p) ** 0.6 for p in range(SYNTHETIC_PROJECTS)]
    scale = ENTRIES_PER_VOTER / sum(weights)
    cost = {p: rng.randrange(20, 2_000) * 1_000 for p in projects}
    supporters = {}
    for p, weight in zip(projects, weights):
        q = weight * scale
        # Binomial(voter_count, q) by its normal approximation: the lists are long.
        size = min(voter_count, max(1, round(rng.gauss(voter_count * q, (voter_count * q * (1 - q)) ** 0.5))))
        u = cost[p]
        supporters[p] = [(voters[v], u) for v in sorted(rng.sample(range(voter_count), size))]
    total = {p: sum(u for _, u in supporters[p]) for p in projects}
    budget = sum(cost.values()) // 4
    return voters, projects, cost, supporters, total, budget


def own_bytes(obj):
    """The memory an object holds with everything it references, each object once."""
    seen = set()
    stack = [obj]
    size = 0
    while stack:
        o = stack.pop()
        if id(o) in seen:
            continue
        seen.add(id(o))
        size += sys.getsizeof(o)
        if isinstance(o, dict):
            stack.extend(o.keys())
            stack.extend(o.values())
        elif isinstance(o, (list, tuple)):
            stack.extend(o)
    return size


def real_elections():
    print(f"{'election':<24} {'utility':<8} {'voters':>7} {'proj':>5} {'entries':>8} "
          f"{'utils ms':>9} {'conv ms':>8} {'utils/conv':>10} {'read/conv':>9} {'add1 ms':>9} {'runs':>5} {'ms/run':>7} "
          f"{'add1/conv':>9}")
    for name in FILES:
        election = read_pb(ROOT / "data" / name)
        for utility in ("cost", "approval"):
            args = equal_shares_args(election, utility)
            entries = sum(len(s) for s in args[3].values())
            t = alternate({
                "utils": (quorixbindings.equal_shares_utils, args),
                "conv": (quorixbench.convert_only, args),
                "add1": (quorixbindings.equal_shares_add1, args),
                "read": (quorixbench.direct_read_only, args),
            })
            runs = quorixbench.add1_runs(*args)
            print(f"{name.split('.')[0]:<24} {utility:<8} {len(args[0]):>7} {len(args[1]):>5} {entries:>8} "
                  f"{t['utils'] * 1e3:>9.1f} {t['conv'] * 1e3:>8.1f} {t['utils'] / t['conv']:>10.2f} "
                  f"{t['read'] / t['conv']:>9.2f} {t['add1'] * 1e3:>9.1f} {runs:>5} {t['add1'] / runs * 1e3:>7.2f} "
                  f"{t['add1'] / t['conv']:>9.2f}", flush=True)


def record_size(record):
    """The bytes of the record's arrays."""
    size = 0
    for run in record.runs:
        arrays = [run.outcome, run.money_left, run.money_behind]
        for r in run.rounds + ([run.last] if run.last else []):
            arrays += [r.open, r.status, r.counts, r.money_behind, r.payers, r.payments, r.paid_all]
        size += sum(memoryview(a).nbytes for a in arrays)
    return size


def recorded():
    name = "Poland_Warszawa_2026.pb.gz"
    args = equal_shares_args(read_pb(ROOT / "data" / name), "cost")
    t = alternate({
        "utils": (quorixbindings.equal_shares_utils, args),
        "record": (lambda *a: record_equal_shares(*a, completion="none"), args),
        "add1": (quorixbindings.equal_shares_add1, args),
        "record add1": (lambda *a: record_equal_shares(*a, completion="add1"), args),
    })
    record = record_equal_shares(*args, completion="add1")
    detailed = [run for run in record.runs if run.detailed]
    per_run = record_size(record) / len(detailed)
    print(f"\nrecorded, {name.split('.')[0]} cost: {'utils ms':>9} {'record ms':>9} {'record/utils':>12} "
          f"{'add1 ms':>9} {'rec add1 ms':>11} {'rec/add1':>8} {'runs':>5} {'record MB':>9} {'all runs MB':>11}")
    print(f"{'':<34}{t['utils'] * 1e3:>9.1f} {t['record'] * 1e3:>9.1f} {t['record'] / t['utils']:>12.2f} "
          f"{t['add1'] * 1e3:>9.1f} {t['record add1'] * 1e3:>11.1f} {t['record add1'] / t['add1']:>8.2f} "
          f"{len(record.runs):>5} {record_size(record) / MB:>9.1f} {per_run * len(record.runs) / MB:>11.1f}", flush=True)


def synthetic_elections():
    print(f"\nsynthetic, cost utilities: {'voters':>9} {'entries':>9} {'utils ms':>9} {'conv ms':>8} "
          f"{'utils/conv':>10} {'args MB':>8} {'utils +MB':>9} {'conv +MB':>8} {'utils+/args':>11}")
    elections = {n: synthetic_args(n) for n in SYNTHETIC_SIZES}
    # Memory first, each call after the heap has been handed back.
    peaks = {(fn, n): peak_added_bytes(fn, args) for n, args in elections.items()
             for fn in (quorixbindings.equal_shares_utils, quorixbench.convert_only)}
    # Both sizes in the same rounds, so that the growth compares like with like.
    t = alternate({(name, n): (fn, args) for n, args in elections.items()
                   for name, fn in [("utils", quorixbindings.equal_shares_utils), ("conv", quorixbench.convert_only)]})
    entries = {}
    for n, args in elections.items():
        entries[n] = sum(len(s) for s in args[3].values())
        held = own_bytes(args)
        utils_peak, conv_peak = peaks[quorixbindings.equal_shares_utils, n], peaks[quorixbench.convert_only, n]
        memory = (f"{utils_peak / MB:>9.1f} {conv_peak / MB:>8.1f} {utils_peak / held:>11.2f}"
                  if utils_peak is not None else f"{'n/a':>9} {'n/a':>8} {'n/a':>11}")
        print(f"{'':<27}{n:>9} {entries[n]:>9} {t['utils', n] * 1e3:>9.1f} {t['conv', n] * 1e3:>8.1f} "
              f"{t['utils', n] / t['conv', n]:>10.2f} {held / MB:>8.1f} {memory}", flush=True)
    small, large = SYNTHETIC_SIZES
    print(f"\ngrowth {small:,} -> {large:,} voters: entries x{entries[large] / entries[small]:.2f}, "
          f"utils x{t['utils', large] / t['utils', small]:.2f}, conv x{t['conv', large] / t['conv', small]:.2f}")


def national():
    """The add-one completion on the national-scale file of make_national.py (written to
    build/national.pb when missing), cost and approval utilities, beside the conversion."""
    from make_national import write

    path = ROOT / "build" / "national.pb"
    if not path.exists():
        path.parent.mkdir(exist_ok=True)
        write(path)
    election = read_pb(path)
    print(f"\nnational, {path.name}: {'utility':<8} {'voters':>8} {'entries':>8} {'add1 ms':>8} {'conv ms':>8} "
          f"{'runs':>5} {'ms/run':>7} {'add1/conv':>9}")
    for utility in ("cost", "approval"):
        args = equal_shares_args(election, utility)
        entries = sum(len(s) for s in args[3].values())
        t = alternate({"add1": (quorixbindings.equal_shares_add1, args), "conv": (quorixbench.convert_only, args)},
                      rounds=3)
        runs = quorixbench.add1_runs(*args)
        print(f"{'':<28}{utility:<8} {len(args[0]):>8} {entries:>8} {t['add1'] * 1e3:>8.1f} {t['conv'] * 1e3:>8.1f} "
              f"{runs:>5} {t['add1'] / runs * 1e3:>7.2f} {t['add1'] / t['conv']:>9.2f}", flush=True)


def main():
    print(f"CPU time of the calling thread, medians of {ROUNDS} alternated rounds after one warm-up call each\n")
    real_elections()
    recorded()
    synthetic_elections()
    national()


if __name__ == "__main__":
    main()
