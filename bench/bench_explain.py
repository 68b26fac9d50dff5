"""End-to-end benchmark of `quorix explain` on a national-scale election, one build or
several side by side.

    python3 bench/bench_explain.py [--rounds N] BUILD...

BUILD as in bench_cli.py (SRC:BUILDDIR, or a bare BUILDDIR). The election is
make_national.py's (1,000,000 voters, 150 projects), written once to
build/bench-cli/national.pb. Cases: `quorix explain FILE --json` (the rule's record of
the add-one completion and the document built from it), the same with
`--compare satisfaction` (the voters' preferences between the outcome and greedy by
votes), and `quorix report FILE --html page.html` (the results page). Each figure is of a fresh process (wall, CPU with waited-for children, peak
resident set); the builds run alternately, one warm-up run each, then rounds with the
order rotated every round; medians, and each build's figures as a multiple of the first
build's. What each build printed and wrote (the page) is compared across builds byte for byte.

Two clones from this checkout (the other built there with `make build`):

    QUORIX_MOUNTS=/path/to/before tools/in-env.sh bash -c \\
      'b=$(tools/build.sh) && python3 bench/bench_explain.py /path/to/before:/path/to/before/build/dev .:$b'
"""

from __future__ import annotations

import argparse
from pathlib import Path

from bench_cli import alternate_runs, national_file, print_timings
from cli_runs import MB, WORK, parse_builds
from make_national import PROJECTS, VOTERS

ROUNDS = 3
# The command's arguments before and after the file; the page is written into the run's own folder.
CASES = {"explain --json": (["explain"], ["--json"]),
         "explain --compare satisfaction --json": (["explain"], ["--compare", "satisfaction", "--json"]),
         "report --html": (["report"], ["--html", "page.html"])}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    parser.add_argument("builds", nargs="+", metavar="BUILD")
    args = parser.parse_args()
    builds = parse_builds(args.builds)
    national = national_file()
    print(f"{national.name}: {VOTERS:,} voters, {PROJECTS} projects, {national.stat().st_size / MB:.1f} MB; "
          f"medians of {args.rounds} rounds")
    for case, (before, after) in CASES.items():
        print(f"quorix {case}:")
        for b in builds:
            (WORK / "run" / b.label / "page.html").unlink(missing_ok=True)
        calls = {b.label: (b.command([*before, str(national), *after]), b.env(), WORK / "run" / b.label)
                 for b in builds}
        runs = alternate_runs(calls, args.rounds)
        print_timings(builds, runs)
        if len(builds) > 1:
            outputs = {runs[b.label][-1].stdout + _page(WORK / "run" / b.label) for b in builds}
            print(f"  printed and written: {'SAME' if len(outputs) == 1 else 'DIFF'} across builds")


def _page(folder: Path) -> bytes:
    page = folder / "page.html"
    return page.read_bytes() if page.is_file() else b""


if __name__ == "__main__":
    main()
