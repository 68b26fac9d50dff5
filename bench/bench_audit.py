"""The proportionality audit on the bundled real elections: for each, the three outcomes
`quorix audit FILE` audits by default (equal shares, greedy by votes, the city's
selection; equal shares under the election's default utility), the seconds of each axiom, its verdict and how it was decided, and the
whole audit's wall time (the outcomes' own runs included), the median of three after
a warm-up: the add-one completion's reruns and HiGHS run on threads of their own, so
the calling thread's CPU time would not hold all of it. Target: every axiom decided,
and Warszawa 2026's whole audit of its three outcomes within 30 s.

Elections from elsewhere (such as /work/shared/data or a national-size file made by
make_national.py) are added as arguments."""

import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from quorix import read_elections  # noqa: E402
from quorix.proportionality import AXIOMS  # noqa: E402
from quorix.proportionality import DEFAULT_OUTCOMES  # noqa: E402
from quorix.proportionality.document import audit_election  # noqa: E402

UTILITY = None  # each election's default, as `quorix audit FILE` runs it
TARGET_SECONDS = {"Poland_Warszawa_2026": 30.0}
ROUNDS = 3


def short(axiom: str) -> str:
    kind, _, measure = axiom.partition(":")
    return {"priceable": "price", "ejr-up-to-one": "ejr1", "ejr-up-to-any": "ejr*", "pjr-up-to-one": "pjr1"}[kind] + \
        {"cost": "$", "cardinality": "#", "": ""}[measure]


def main() -> None:
    files = sorted((ROOT / "data").glob("*.pb.gz")) + [Path(a) for a in sys.argv[1:]]
    print(f"audit: wall seconds, the median of {ROUNDS} after a warm-up")
    print(f"the tables: wall seconds of each axiom in one audit ({', '.join(f'{short(a)}={a}' for a in AXIOMS)}); "
          "verdict: + holds, - fails, ? undecided; s: by the solver\n")
    undecided = 0
    for path in files:
        for k, election in enumerate(read_elections(str(path)), 1):
            name = path.name.split(".")[0] + (f"#{k}" if k > 1 else "")
            audits = audit_election(election, utility=UTILITY)
            walls = []
            for _ in range(ROUNDS):
                start = time.perf_counter()
                audit_election(election, DEFAULT_OUTCOMES, UTILITY)
                walls.append(time.perf_counter() - start)
            whole = statistics.median(walls)
            print(f"{name} ({election.voter_count:,} voters, {len(election.projects)} projects): audit {whole:.2f} s"
                  + (f"; target {TARGET_SECONDS[name]:g} s: {'met' if whole <= TARGET_SECONDS[name] else 'MISSED'}"
                     if name in TARGET_SECONDS else ""))
            print(f"  {'outcome':<14}" + "".join(f"{short(a):>10}" for a in AXIOMS))
            for a in audits:
                cells = []
                for axiom in AXIOMS:
                    v = a.audit.verdicts[axiom]
                    mark = "?" if v.holds is None else "+" if v.holds else "-"
                    undecided += v.holds is None
                    cells.append(f"{v.seconds:.2f}{mark}{'s' if v.by == 'solver' and v.holds is not None else ' '}")
                print(f"  {a.name:<14}" + "".join(f"{c:>10}" for c in cells))
    print(f"\nundecided: {undecided}")


if __name__ == "__main__":
    main()
