"""Do two builds print the same? Runs the command line of both on every election of the
data folder and compares every output byte for byte, timings alone set aside.

    python3 bench/compare_outputs.py [--data DIR] [--jobs N] [--utilities A,B] [--skip-column NAME]
                                     SRC:BUILD SRC:BUILD

SRC:BUILD as in cli_runs.py. Per election FILE: `quorix FILE`, `quorix FILE --utility
approval`, `quorix explain FILE --json` and `quorix report FILE --html OUT` (the pages it
writes); then `quorix batch DIR --csv --json-dir --html` on the data folder (the table,
each JSON document, each page). What a command prints and its exit status are compared
too, with the output folder's path written as <OUT>. Timings are the only thing set
aside: the batch table's `seconds` column and the time on the batch summary line.

--utilities A,B adds `--utility A` to every command of the first build and `--utility B`
to every command of the second, where the command names none: each `given` (add
nothing, the default), a utility (cost, approval, points) or `ballot`, the one of the file's kind
of vote (points for cumulative and scoring votes, else approval; for the batch run, the
folder's one kind, and nothing where it mixes kinds). So `--utilities given,cost` checks
that a build asked for cost utilities prints what another printed by default, and
`--utilities ballot,given` that a build's default is the utility of each file's votes.
--skip-column NAME (repeatable) sets a column of the batch tables aside, as `seconds` is.

Prints SAME or DIFF per output, with the first differing line of a DIFF, and exits 1
when any differs. The data folder is --data, or build/data when it holds .pb/.pb.gz
files (the build root sees only the checkout: copy a collection there), or data/. To
compare with another clone, mount it as bench_cli.py's docstring shows.
"""

from __future__ import annotations

import argparse
import gzip
import re
import sys
from pathlib import Path

from cli_runs import WORK, Build, fresh_dir, parse_builds, read_table, run, source_files

UTILITIES = ("cost", "approval", "points")
POINT_VOTES = (b"cumulative", b"scoring")
SUMMARY_TIME = re.compile(rb"; \d+(?:\.\d+)? s(?:, \d+(?:\.\d+)? files/s)?$", re.MULTILINE)


def commands(path: Path) -> dict[str, list[str]]:
    """The one-election commands, by the name an output is shown under; `{out}` is
    the command's own output folder."""
    name = path.name
    return {f"run {name}": [str(path)],
            f"run {name} --utility approval": [str(path), "--utility", "approval"],
            f"explain {name} --json": ["explain", str(path), "--json"],
            f"report {name} --html": ["report", str(path), "--html", "{out}/page.html"]}


def ballot_utility(path: Path) -> str:
    """The utility of the file's kind of vote, from the vote_type line of its (first)
    META section: points for cumulative and scoring votes, approval for any other."""
    with (gzip.open(path) if path.name.endswith(".gz") else open(path, "rb")) as f:
        for line in f:
            key, _, value = line.strip().partition(b";")
            if key.strip(b'"').lower() == b"vote_type":
                return "points" if value.strip(b'"').strip().lower() in POINT_VOTES else "approval"
            if line.strip().upper() == b"PROJECTS":
                break
    return "approval"


def with_utility(args: list[str], utility: str) -> list[str]:
    """The command with `--utility UTILITY` added, unless it names one or utility is `given`."""
    return args if utility == "given" or "--utility" in args else [*args, "--utility", utility]


def utility_choice(text: str) -> tuple[str, str]:
    pair = tuple(text.split(","))
    if len(pair) != 2 or any(u not in ("given", "ballot", *UTILITIES) for u in pair):
        raise argparse.ArgumentTypeError(f"{text}: two of given, ballot, {', '.join(UTILITIES)}, a comma between")
    return pair[0], pair[1]


def run_command(build: Build, args: list[str], out: Path, skip: tuple[str, ...] = ()) -> dict[str, bytes]:
    """Runs one command into a fresh folder; returns its outputs by name: the console
    (exit status, standard output, standard error) and every file it wrote (the columns
    `skip` of its tables set aside)."""
    fresh_dir(out)
    done = run(build.command([a.replace("{out}", str(out)) for a in args]), build.env(), out)
    console = b"exit %d\n--- stdout\n%s--- stderr\n%s" % (done.returncode, done.stdout, done.stderr)
    outputs = {"console": SUMMARY_TIME.sub(b"; <time>", console.replace(str(out).encode(), b"<OUT>"))}
    for path in sorted(p for p in out.rglob("*") if p.is_file() and not p.name.startswith(".")):
        key = str(path.relative_to(out))
        outputs[key] = table_without_seconds(path, skip) if path.suffix == ".csv" else path.read_bytes()
    return outputs


def table_without_seconds(path: Path, skip: tuple[str, ...] = ()) -> bytes:
    """The table's header and rows, one line each, with every `seconds` cell emptied and
    the columns `skip` left out."""
    columns, rows = read_table(path)
    columns = [c for c in columns if c not in skip]
    lines = [repr(columns)] + [repr([("" if c == "seconds" else row.get(c)) for c in columns]) for row in rows]
    return "\n".join(lines).encode()


def first_difference(a: bytes, b: bytes) -> str:
    la, lb = a.decode(errors="replace").splitlines(), b.decode(errors="replace").splitlines()
    for n, (x, y) in enumerate(zip(la, lb), 1):
        if x != y:
            k = next(i for i, (p, q) in enumerate(zip(x, y)) if p != q) if len(x) and len(y) else 0
            k = min(k, len(x), len(y))
            start = max(0, k - 40)
            return f"line {n}, column {k + 1}: {x[start:start + 100]!r} vs {y[start:start + 100]!r}"
    if len(la) != len(lb):
        return f"{len(la)} lines vs {len(lb)} lines"
    return "the same lines, other line endings"


def compare(title: str, a: dict[str, bytes], b: dict[str, bytes], labels: tuple[str, str]) -> int:
    """Prints one SAME/DIFF line per output of one command; returns the number of DIFFs."""
    diffs = 0
    for key in sorted(set(a) | set(b), key=lambda k: (k != "console", k)):
        shown = title if key == "console" else f"{title}: {key}"
        if key not in a or key not in b:
            print(f"DIFF  {shown}: written by {labels[0] if key in a else labels[1]} alone")
            diffs += 1
        elif a[key] == b[key]:
            failed = key == "console" and not a[key].startswith(b"exit 0\n")
            print(f"SAME  {shown}" + (f" ({a[key].split(b'\n', 1)[0].decode()} in both)" if failed else ""))
        else:
            print(f"DIFF  {shown}: {first_difference(a[key], b[key])}")
            diffs += 1
    return diffs


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs=2, metavar="SRC:BUILD")
    parser.add_argument("--data", type=Path, help="the folder of elections (default: build/data, else data/)")
    parser.add_argument("--jobs", type=int, default=2, help="worker processes of the batch run (default 2)")
    parser.add_argument("--utilities", type=utility_choice, default=("given", "given"), metavar="A,B",
                        help="add --utility A to the first build's commands and --utility B to the second's, where "
                             "a command names none: given (add none), ballot (the file's kind of vote) or a utility "
                             "(default: given,given)")
    parser.add_argument("--skip-column", action="append", default=[], metavar="NAME",
                        help="set this column of the batch tables aside (repeatable)")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)  # each line as soon as it is known
    builds = parse_builds(args.builds)
    labels = (builds[0].label, builds[1].label)
    files = source_files(args.data)
    folder = files[0].parent
    print(f"{labels[0]} = {builds[0].src}:{builds[0].build}\n{labels[1]} = {builds[1].src}:{builds[1].build}\n"
          f"{len(files)} elections in {folder}\n")
    kinds = {f: ballot_utility(f) for f in files}
    batch = ["batch", str(folder), "--csv", "{out}/table.csv", "--json-dir", "{out}/json", "--html", "{out}/html",
             "--jobs", str(args.jobs)]
    folder_kind = kinds[files[0]] if len(set(kinds.values())) == 1 else "given"
    jobs = {**{t: (a, kinds[f]) for f in files for t, a in commands(f).items()},
            f"batch {folder.name}": (batch, folder_kind)}
    if args.utilities != ("given", "given"):
        print(f"utilities: {labels[0]} {args.utilities[0]}, {labels[1]} {args.utilities[1]}" +
              ("" if folder_kind != "given" or "ballot" not in args.utilities else
               "; the folder mixes kinds of vote: its batch run takes each build's default") + "\n")
    skip = tuple(args.skip_column)
    diffs = 0
    for n, (title, (command, kind)) in enumerate(jobs.items()):
        outputs = [run_command(b, with_utility(command, kind if u == "ballot" else u),
                               WORK / "compare" / b.label / str(n), skip) for b, u in zip(builds, args.utilities)]
        diffs += compare(title, outputs[0], outputs[1], labels)
    print(f"\n{'all outputs the same' if not diffs else f'{diffs} outputs differ'}")
    return 1 if diffs else 0


if __name__ == "__main__":
    raise SystemExit(main())
