"""Exact equal shares (EES, with each completion) and maximin support beside a plain
equal-shares call, on the bundled elections.

For each election: the median CPU times of quorix._record.ees (completions none,
add-one and add-opt, cost satisfaction) and quorix._record.maximin_support, and of
quorixbindings.equal_shares_utils, all on the same six arguments (cost utilities),
alternated (see alternate.py); each rule's time against equal shares'. Targets: EES
with add-opt within 10x equal shares on Warszawa 2026; maximin support within 5 s.

Then each election's outcomes: equal shares (add-one), sequential Phragmén, EES with each
completion under both satisfaction measures, and maximin support, with the number of
projects and the money each spends.
"""

import sys
from pathlib import Path

from alternate import ROUNDS, alternate

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import quorixbindings  # noqa: E402
from quorix import _record, equal_shares_args, read_elections, read_pb  # noqa: E402
from quorix.rules import cost_of  # noqa: E402
from quorix.rules.choices import equal_shares_outcome  # noqa: E402
from quorix.rules.ees import ees_run, maximin_run, unit_terms  # noqa: E402
from quorix.rules.phragmen import sequential_phragmen  # noqa: E402

FILES = ["Poland_Warszawa_2026.pb.gz", "Poland_Lodz_2022.pb.gz", "Poland_Czestochowa_2020_Bleszno.pb.gz"]


def main():
    print(f"CPU time of the calling thread, medians of {ROUNDS} alternated rounds after one warm-up call each\n")
    print(f"{'election':<32} {'es ms':>8} {'ees ms':>8} {'add-one':>8} {'add-opt':>8} {'maximin':>9} "
          f"{'ees/es':>7} {'one/es':>7} {'opt/es':>7} {'max/es':>8} {'opt runs':>8}")
    for name in FILES:
        election = read_pb(ROOT / "data" / name)
        args = equal_shares_args(election, "cost")
        terms = unit_terms(election)
        kw = {"unit_cost": terms.cost, "unit_budget": terms.budget, "unit": terms.unit}

        def ees(completion, kw=kw):
            return lambda *a: _record.ees(*a, **kw, completion=completion)

        maximin = lambda *a, kw=kw: _record.maximin_support(*a, unit_cost=kw["unit_cost"],  # noqa: E731
                                                            unit_budget=kw["unit_budget"])
        t = alternate({"es": (quorixbindings.equal_shares_utils, args), "ees": (ees("none"), args),
                       "add-one": (ees("add-one"), args), "add-opt": (ees("add-opt"), args),
                       "maximin": (maximin, args)})
        runs = ees("add-opt")(*args)["runs"]
        print(f"{name.split('.')[0]:<32} {t['es'] * 1e3:>8.1f} {t['ees'] * 1e3:>8.1f} {t['add-one'] * 1e3:>8.1f} "
              f"{t['add-opt'] * 1e3:>8.1f} {t['maximin'] * 1e3:>9.1f} {t['ees'] / t['es']:>7.2f} "
              f"{t['add-one'] / t['es']:>7.2f} {t['add-opt'] / t['es']:>7.2f} {t['maximin'] / t['es']:>8.2f} "
              f"{runs:>8}", flush=True)
    outcomes()


def outcomes():
    for name in FILES:
        for election in read_elections(ROOT / "data" / name):
            print(f"\n{name}: {len(election.votes):,} voters, {len(election.projects)} projects, "
                  f"budget {election.budget:,}")
            rows = [("equal shares (add-one)", equal_shares_outcome(election, "cost", "add1")),
                    ("sequential Phragmén", sequential_phragmen(election))]
            for satisfaction in ("cost", "cardinality"):
                for completion in ("none", "add-one", "add-opt"):
                    rows.append((f"EES {completion}, {satisfaction}",
                                 ees_run(election, satisfaction, completion).outcome))
            rows.append(("maximin support", maximin_run(election).outcome))
            es = set(rows[0][1])
            for label, o in rows:
                print(f"  {label:<26} {len(o):>3} projects, {cost_of(election, o):>12,}; "
                      f"{len(set(o) & es):>3} also in equal shares'")


if __name__ == "__main__":
    main()
