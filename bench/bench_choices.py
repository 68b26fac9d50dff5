"""Sequential Phragmén beside equal shares, on Warszawa 2026 and Łódź 2022.

For each election: its size; the median CPU times of quorix._record.sequential_phragmen,
quorixbindings.equal_shares_utils and equal_shares_add1 on the same arguments
(approval utilities: Phragmén reads approvals only), and the conversion-only call
(quorixbench.convert_only), alternated (see alternate.py); Phragmén's time against
equal shares' and against the conversion, and the number of projects each buys.
Last, chain/es: equal shares with the default tie-break chain given explicitly (through
quorix._record.equal_shares, the same outcome) against the plain call.

Then, for each bundled election (cost utilities, the default chain): sequential
Phragmén's outcome beside equal shares' (add-one completion), and what the comparison
with greedy by votes decides with each setting.
"""

import sys
from pathlib import Path

from alternate import ROUNDS, alternate

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import quorixbench  # noqa: E402
import quorixbindings  # noqa: E402
from quorix import _record, equal_shares_args, read_elections, read_pb  # noqa: E402
from quorix.rules.choices import compare_outcomes, equal_shares_outcome  # noqa: E402
from quorix.rules.phragmen import sequential_phragmen  # noqa: E402
from quorix.rules import cost_of, greedy_by_votes  # noqa: E402

FILES = ["Poland_Warszawa_2026.pb.gz", "Poland_Lodz_2022.pb.gz"]


def phragmen(*args):
    return _record.sequential_phragmen(*args)["outcome"]


def chained(*args):
    return _record.equal_shares(*args, add_one=False, tie_break=["min-cost", "max-utility"])


def main():
    print(f"CPU time of the calling thread, medians of {ROUNDS} alternated rounds after one warm-up call each\n")
    print(f"{'election':<24} {'voters':>7} {'proj':>5} {'entries':>8} {'phragmen ms':>11} {'es ms':>7} "
          f"{'add1 ms':>8} {'conv ms':>8} {'phr/es':>7} {'phr/conv':>8} {'es/conv':>7} {'chain/es':>8} "
          f"{'phr proj':>8} {'es proj':>7}")
    for name in FILES:
        args = equal_shares_args(read_pb(ROOT / "data" / name), "approval")
        entries = sum(len(s) for s in args[3].values())
        t = alternate({
            "phragmen": (phragmen, args),
            "es": (quorixbindings.equal_shares_utils, args),
            "add1": (quorixbindings.equal_shares_add1, args),
            "conv": (quorixbench.convert_only, args),
            "chain": (chained, args),
        })
        print(f"{name.split('.')[0]:<24} {len(args[0]):>7} {len(args[1]):>5} {entries:>8} "
              f"{t['phragmen'] * 1e3:>11.1f} {t['es'] * 1e3:>7.1f} {t['add1'] * 1e3:>8.1f} {t['conv'] * 1e3:>8.1f} "
              f"{t['phragmen'] / t['es']:>7.2f} {t['phragmen'] / t['conv']:>8.2f} {t['es'] / t['conv']:>7.2f} "
              f"{t['chain'] / t['es']:>8.2f} {len(phragmen(*args)):>8} "
              f"{len(quorixbindings.equal_shares_utils(*args)):>7}", flush=True)

    outcomes()


def outcomes():
    for path in sorted((ROOT / "data").glob("*.pb.gz")):
        for election in read_elections(path):
            es = equal_shares_outcome(election, "cost", "add1")
            phragmen = sequential_phragmen(election, utility="cost")
            greedy = greedy_by_votes(election)
            print(f"\n{path.name}: {len(election.votes):,} voters, {len(election.projects)} projects, "
                  f"budget {election.budget:,}")
            for label, o in [("equal shares (add-one)", es), ("sequential Phragmén", phragmen)]:
                print(f"  {label:<23} {len(o):>3} projects, {cost_of(election, o):>12,}: {' '.join(o)}")
            both = set(es) & set(phragmen)
            print(f"  in both: {len(both)}; equal shares only: {' '.join(p for p in es if p not in both) or '-'}; "
                  f"Phragmén only: {' '.join(p for p in phragmen if p not in both) or '-'}")
            for setting in ("satisfaction", "exclusion"):
                c = compare_outcomes(election, es, greedy, setting)
                print(f"  --compare {setting:<12}: prefer equal shares {c.prefer_equal_shares:>6,}, prefer greedy "
                      f"{c.prefer_greedy:>6,}: {c.adopted} adopted")


if __name__ == "__main__":
    main()
