"""Calls each of the five functions, and the record of quorix._record (loaded from the
build tree's quorix/ directory or the installed package, without importing the
package), many times (100,000 by default) on small inputs,
cycling through a successful call and every kind of failure it can meet, and prints
how much resident memory grew after a warm-up. Exits with status 1 when the growth
reaches the bound (2 MB by default).

    PYTHONPATH=build/dev python3 tools/leakcheck.py [--calls N] [--max-growth-mb X]
"""

import argparse
import gc
import importlib.machinery
import importlib.util
import os
import sys
from pathlib import Path

import quorixbindings as qb

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
from models import Expression, Variable, table_model  # noqa: E402


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class Sink:
    def write(self, text):
        pass


def model_cases():
    rows = [[3, 2, 1], [1, 3, 2], [2, 1, 3], [3, 1, 2]]

    def model(rows=rows):
        return table_model(rows, k=2, names=["x", "y", "z"])

    warning = model()
    warning.variables()[0].cat = "Continuous"
    no_weights = model()
    del no_weights.objectives_weights
    missing_weight = model()
    missing_weight.objectives_weights = {"v0": 1.0}
    unit_weight = model()
    unit_weight.constraints["seats"] = Expression({v: 2 for v in unit_weight.variables()}, constant=-2)
    unknown = model()
    unknown.objectives[1][Variable("w")] = 1.0  # a variable that is not a candidate
    return {
        "result": model(),
        "warning": warning,
        "missing attribute": no_weights,
        "missing weight": missing_weight,
        "unit weight": unit_weight,
        "tie": model(rows + [[1, 1, 0]]),
        "unknown candidate": unknown,
        "cast failure": table_model([[1]], k=2, names=[7]),
        "none": None,
    }


def equal_shares_cases():
    voters = ["a", "b", "c"]
    cost = {"P": 9, "Q": 12, "R": 10.5}
    sup = {"P": [("a", 1), ("b", 1), ("c", 1)], "Q": [("a", 2), ("b", 1)], "R": [("c", 3)]}
    tot = {"P": 3, "Q": 3, "R": 3}
    return {
        "result": (voters, ["P", "Q", "R"], cost, sup, tot, 31),
        "missing entry": (voters, ["P", "Q", "R", "S"], cost, sup, tot, 31),
        "conversion failure": (voters, ["P", "Q", "R"], cost, {"P": [("a", 1.5)]}, tot, 31),
        "utf-8 failure": ([b"\xff"], [b"\xfe"], {b"\xfe": 1}, {b"\xfe": [(b"\xff", 1)]}, {b"\xfe": 1}, 1),
    }


def record_module():
    """quorix._record as a module of its own: its file beside quorixbindings'
    (build/dev/quorix/) or in the installed quorix package."""
    here = Path(qb.__file__).parent
    spec = importlib.util.find_spec("quorix")
    places = [here / "quorix"] + ([Path(p) for p in spec.submodule_search_locations] if spec else [])
    suffixes = importlib.machinery.EXTENSION_SUFFIXES
    path = next(p / f"_record{s}" for p in places for s in suffixes if (p / f"_record{s}").exists())
    loader = importlib.machinery.ExtensionFileLoader("_record", str(path))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("_record", loader))
    loader.exec_module(module)
    return module


def recorded(record, args, add_one):
    runs = record(*args, add_one)["runs"]
    return [memoryview(runs[-1][key]).tolist() for key in ("payments", "paid_all", "open")]


def callers():
    models = model_cases()
    elections = equal_shares_cases()
    out = {}
    for name in ("equal_shares_add1", "equal_shares_utils"):
        f = getattr(qb, name)
        out[name] = [(case, lambda f=f, a=args: f(*a)) for case, args in elections.items()]
    for name in ("expanding_approvals", "single_transferable_vote", "solid_coalition_refinement"):
        f = getattr(qb, name)
        out[name] = [(case, lambda f=f, m=model: f(m)) for case, model in models.items()]
    record = record_module().record
    out["quorix._record.record"] = [(f"{case}, {'add1' if add_one else 'none'}",
                                     lambda a=args, add_one=add_one: recorded(record, a, add_one))
                                    for case, args in elections.items() for add_one in (False, True)]
    return out


def run(calls, n):
    """n calls, cycling through the cases; returns how often each case ended how."""
    endings = {}
    for i in range(n):
        case, call = calls[i % len(calls)]
        try:
            call()
            ending = "list"
        except Exception as e:  # every failure path is exercised on purpose
            ending = type(e).__name__
        endings[case, ending] = endings.get((case, ending), 0) + 1
    return endings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=100_000, help="calls per function")
    parser.add_argument("--max-growth-mb", type=float, default=2.0)
    options = parser.parse_args()

    stdout = sys.stdout
    sys.stdout = Sink()  # the warning case prints on every call
    try:
        table = callers()
        for calls in table.values():
            run(calls, 20 * len(calls))
        gc.collect()
        start = rss_bytes()
        rows = []
        for name, calls in table.items():
            before = rss_bytes()
            endings = run(calls, options.calls)
            gc.collect()
            rows.append((name, rss_bytes() - before, endings))
        total = rss_bytes() - start
    finally:
        sys.stdout = stdout

    for name, growth, endings in rows:
        print(f"{name:28} {options.calls:>8} calls  growth {growth / 1024:8.1f} KiB")
        for (case, ending), count in sorted(endings.items()):
            print(f"    {case:20} -> {ending:20} {count:>7}")
    limit = options.max_growth_mb * 1024 * 1024
    verdict = "ok" if total < limit else "FAILED"
    print(f"resident memory growth after warm-up: {total / 1024:.1f} KiB "
          f"(bound {options.max_growth_mb:g} MB): {verdict}")
    return 0 if total < limit else 1


if __name__ == "__main__":
    sys.exit(main())
