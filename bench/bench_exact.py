"""Exact arithmetic beside the double rule, on the bundled real elections.

For Warszawa 2026 and Łódź 2022, cost and approval utilities, the median times of, in
one run with the calls alternated (see alternate.py): the double call
(quorixbindings.equal_shares_utils, and equal_shares_add1), the certificate of the same
arguments (quorix._record.certify, the costs and budget the file's decimals: the
floating-point filter over the double run, the exact engine only where it cannot
prove a decision) and a full exact run of the plain rule; each as a multiple of the
double call. Whether the filter alone decided and whether the outcomes agree.

A full exact run of the add-one completion makes every rerun in exact arithmetic (134
runs on Warszawa 2026, cost utilities): too long to alternate here. Its time is printed
as the number of runs × the exact plain run, and measured once where
QUORIX_BENCH_EXACT_ADD1=1.
"""

import os
import sys
import time
from pathlib import Path

from alternate import alternate

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import quorixbench  # noqa: E402
import quorixbindings  # noqa: E402
from quorix import _record, equal_shares_args, read_pb  # noqa: E402
from quorix.rules.exact import exact_args  # noqa: E402

FILES = ["Poland_Warszawa_2026.pb.gz", "Poland_Lodz_2022.pb.gz"]


def main():
    print("CPU time of the calling thread, medians of alternated rounds after one warm-up call each\n")
    print(f"{'election':<22} {'utility':<8} {'utils ms':>8} {'cert ms':>8} {'cert/utils':>10} {'exact ms':>9} "
          f"{'exact/utils':>11} {'add1 ms':>8} {'cert1 ms':>8} {'cert1/add1':>10} {'runs':>5} {'exact add1 s':>12} "
          f"{'filtered':>8} {'same':>5}")
    for name in FILES:
        election = read_pb(ROOT / "data" / name)
        for utility in ("cost", "approval"):
            args = equal_shares_args(election, utility)
            x = exact_args(election, utility)
            exact = (x[2], x[5])
            t = alternate({
                "utils": (quorixbindings.equal_shares_utils, args),
                "cert": (lambda *a: _record.certify(*a, False, *exact), args),
                "exact": (lambda *a: _record.exact_outcome(*a, False, *exact), args),
            })
            t1 = alternate({
                "add1": (quorixbindings.equal_shares_add1, args),
                "cert1": (lambda *a: _record.certify(*a, True, *exact), args),
            }, rounds=5)
            runs = quorixbench.add1_runs(*args)
            plain, add1 = _record.certify(*args, False, *exact), _record.certify(*args, True, *exact)
            if os.environ.get("QUORIX_BENCH_EXACT_ADD1") == "1":
                start = time.thread_time()
                outcome = _record.exact_outcome(*args, True, *exact)
                exact_add1 = f"{time.thread_time() - start:>12.1f}"
                assert outcome == add1["exact_outcome"]
            else:
                exact_add1 = f"{'~' + format(runs * t['exact'], '.0f'):>12}"
            print(f"{name.split('.')[0]:<22} {utility:<8} {t['utils'] * 1e3:>8.1f} {t['cert'] * 1e3:>8.1f} "
                  f"{t['cert'] / t['utils']:>10.2f} {t['exact'] * 1e3:>9.1f} {t['exact'] / t['utils']:>11.1f} "
                  f"{t1['add1'] * 1e3:>8.1f} {t1['cert1'] * 1e3:>8.1f} {t1['cert1'] / t1['add1']:>10.2f} {runs:>5} "
                  f"{exact_add1} {str(plain['filtered'] and add1['filtered']):>8} "
                  f"{str(plain['same'] and add1['same']):>5}", flush=True)


if __name__ == "__main__":
    main()
