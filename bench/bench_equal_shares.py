"""Equal-shares benchmark on real participatory budgets.

For each election and utility: its size, the median time of equal_shares_utils and of
a call that only converts the same six arguments (quorixbench.convert_only), and their
ratio; for the add-one completion its time, the number of runs of the rule, the time
per run and the ratio to the conversion-only call. All times measured in this process.
"""

import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import quorixbench  # noqa: E402
import quorixbindings  # noqa: E402
from quorix import equal_shares_args, read_pb  # noqa: E402

FILES = ["Poland_Warszawa_2026.pb.gz", "Poland_Lodz_2022.pb.gz"]


def median_time(fn, args, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn(*args)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    print(f"{'election':<24} {'utility':<8} {'voters':>7} {'proj':>5} {'entries':>8} "
          f"{'utils ms':>9} {'conv ms':>8} {'ratio':>6} {'add1 ms':>9} {'runs':>5} {'ms/run':>7} {'add1/conv':>9}")
    for name in FILES:
        election = read_pb(ROOT / "data" / name)
        for utility in ("cost", "approval"):
            args = equal_shares_args(election, utility)
            entries = sum(len(s) for s in args[3].values())
            conv = median_time(quorixbench.convert_only, args, repeat)
            utils = median_time(quorixbindings.equal_shares_utils, args, repeat)
            add1 = median_time(quorixbindings.equal_shares_add1, args, max(3, repeat // 2))
            runs = quorixbench.add1_runs(*args)
            print(f"{name.split('.')[0]:<24} {utility:<8} {len(args[0]):>7} {len(args[1]):>5} {entries:>8} "
                  f"{utils * 1e3:>9.1f} {conv * 1e3:>8.1f} {utils / conv:>6.2f} {add1 * 1e3:>9.1f} {runs:>5} "
                  f"{add1 / runs * 1e3:>7.2f} {add1 / conv:>9.2f}", flush=True)


if __name__ == "__main__":
    main()
