"""Exact equal shares (EES, with each completion) and maximin support beside a plain
equal-shares call, on the bundled elections.

For each election: the median CPU times of quorix._record.ees (no completion, cost
satisfaction) and quorix._record.maximin_support, and of quorixbindings.equal_shares_utils,
all on the same six arguments (cost utilities), alternated (see alternate.py); each
rule's time against equal shares'. The completions add-one and add-opt can take far
longer: each is timed once, in a process of its own given LIMIT seconds (printed as
">LIMIT" where it takes longer), against the median of equal shares. Targets: EES with
add-opt within 10x equal shares on Warszawa 2026; maximin support within 5 s.

Then each election's outcomes: equal shares (add-one), sequential Phragmén, EES alone and
with add-one under both satisfaction measures, and maximin support, with the number of
projects and the money each spends.
"""

import multiprocessing
import sys
import time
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

LIMIT = 60.0
FILES = ["Poland_Warszawa_2026.pb.gz", "Poland_Lodz_2022.pb.gz", "Poland_Czestochowa_2020_Bleszno.pb.gz"]


def _timed(name, completion, queue):
    election = read_pb(ROOT / "data" / name)
    args, terms = equal_shares_args(election, "cost"), unit_terms(election)
    start = time.thread_time()
    raw = _record.ees(*args, unit_cost=terms.cost, unit_budget=terms.budget, unit=terms.unit, completion=completion)
    queue.put((time.thread_time() - start, raw["runs"]))


def once(name, completion):
    """One call's CPU seconds and runs in a process of its own; None past LIMIT."""
    queue = multiprocessing.Queue()
    child = multiprocessing.Process(target=_timed, args=(name, completion, queue))
    child.start()
    child.join(LIMIT * 3)  # wall time on a shared machine: allow for the wait for a core
    if child.is_alive():
        child.terminate()
        child.join()
        return None
    seconds, runs = queue.get()
    return (seconds, runs) if seconds <= LIMIT else None


def main():
    print(f"CPU time of the calling thread, medians of {ROUNDS} alternated rounds after one warm-up call each; "
          f"add-one and add-opt one call each\n")
    print(f"{'election':<32} {'es ms':>8} {'ees ms':>8} {'maximin':>9} {'ees/es':>7} {'max/es':>8} "
          f"{'add-one ms':>11} {'one/es':>7} {'runs':>5} {'add-opt ms':>11} {'opt/es':>7} {'runs':>5}")
    for name in FILES:
        election = read_pb(ROOT / "data" / name)
        args = equal_shares_args(election, "cost")
        terms = unit_terms(election)
        plain = lambda *a: _record.ees(*a, unit_cost=terms.cost, unit_budget=terms.budget,  # noqa: E731
                                       unit=terms.unit)
        maximin = lambda *a: _record.maximin_support(*a, unit_cost=terms.cost,  # noqa: E731
                                                     unit_budget=terms.budget)
        t = alternate({"es": (quorixbindings.equal_shares_utils, args), "ees": (plain, args),
                       "maximin": (maximin, args)})
        cells = []
        for completion in ("add-one", "add-opt"):
            got = once(name, completion)
            cells.append(f"{'>' + format(LIMIT * 1e3, '.0f'):>11} {'-':>7} {'-':>5}" if got is None else
                         f"{got[0] * 1e3:>11.1f} {got[0] / t['es']:>7.1f} {got[1]:>5}")
        print(f"{name.split('.')[0]:<32} {t['es'] * 1e3:>8.1f} {t['ees'] * 1e3:>8.1f} {t['maximin'] * 1e3:>9.1f} "
              f"{t['ees'] / t['es']:>7.2f} {t['maximin'] / t['es']:>8.2f} {cells[0]} {cells[1]}", flush=True)
    outcomes()


def outcomes():
    for name in FILES:
        for election in read_elections(ROOT / "data" / name):
            print(f"\n{name}: {len(election.votes):,} voters, {len(election.projects)} projects, "
                  f"budget {election.budget:,}")
            rows = [("equal shares (add-one)", equal_shares_outcome(election, "cost", "add1")),
                    ("sequential Phragmén", sequential_phragmen(election))]
            for satisfaction in ("cost", "cardinality"):
                for completion in ("none", "add-one"):
                    rows.append((f"EES {completion}, {satisfaction}",
                                 ees_run(election, satisfaction, completion).outcome))
            rows.append(("maximin support", maximin_run(election).outcome))
            es = set(rows[0][1])
            for label, o in rows:
                print(f"  {label:<26} {len(o):>3} projects, {cost_of(election, o):>12,}; "
                      f"{len(set(o) & es):>3} also in equal shares'")


if __name__ == "__main__":
    main()
