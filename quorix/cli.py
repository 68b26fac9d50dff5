"""The command line: `quorix FILE` for one election, `quorix batch DIR` for a folder."""

from __future__ import annotations

import argparse
import json
import sys
import time

from .batch import BatchError, find_files, run_batch
from .explain import explain_election, explanation_lines
from .pabulib import PabulibError, read_pb
from .report import format_comparison, format_metrics, format_outcome, plot_batch, plot_comparison, summary, \
    write_csv
from .run import COMPLETIONS, UTILITIES, completed, run_outcomes

COMMANDS = ("run", "batch", "explain")
COMPLETION_HELP = ("how the equal-shares outcome is completed: none, add1 (the add-one completion, the default) or "
                   "add1-greedy (add-one, then greedy by votes over what it leaves)")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="quorix",
        description="The Method of Equal Shares on participatory budgets in the Pabulib .pb format.",
        epilog="`quorix FILE` is short for `quorix run FILE`.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="{run,batch,explain}")
    one = commands.add_parser(
        "run", help="one election: the outcome, the city's selection beside it, voter metrics",
        description="One election: the equal-shares outcome, the comparison with the projects the city "
                    "selected, and the voter metrics of each outcome.")
    one.add_argument("file", metavar="FILE", help="a .pb or .pb.gz file")
    one.add_argument("--utility", choices=UTILITIES, default="cost",
                     help="a voter's utility for a project it names (default: its cost)")
    one.add_argument("--completion", choices=COMPLETIONS, default="add1", help=COMPLETION_HELP)
    one.add_argument("--plot", metavar="FILE.png", help="draw the outcome beside the city's selection")
    many = commands.add_parser(
        "batch", help="every .pb/.pb.gz file under a folder: one CSV row per file",
        description="Every .pb and .pb.gz file under DIR (at any depth, sorted): one CSV row per file, "
                    "ok or error. Exits with 0 when every file was handled.",
        epilog="Columns: file, status (ok or error), message (file:line: reason), warnings, vote_type, voters, "
               "projects, budget; selected, spent, satisfied for equal shares with the completion chosen "
               "(default: add-one); "
               "es_* for equal shares alone, city_* for the projects the file marks as selected, greedy_* for "
               "greedy by votes; seconds. satisfied: the share of voters with at least one project of theirs "
               "funded.")
    many.add_argument("dir", metavar="DIR")
    many.add_argument("--csv", metavar="OUT.csv", help="write the table here (default: standard output)")
    many.add_argument("--jobs", type=_jobs, metavar="N", help="processes (default: the number of cores)")
    many.add_argument("--dask", metavar="ADDRESS",
                      help="send the files to the Dask scheduler at ADDRESS (its workers must see the files "
                           "at the same paths and have quorix installed)")
    many.add_argument("--utility", choices=UTILITIES, default="cost")
    many.add_argument("--completion", choices=COMPLETIONS, default="add1", help=COMPLETION_HELP)
    many.add_argument("--json-dir", metavar="OUT",
                      help="also write each election's explanation document (as `quorix explain --json` "
                           "prints it) to OUT/<file>.json")
    many.add_argument("--plot", metavar="FILE.png",
                      help="draw, per election, the share of voters with a funded project under equal "
                           "shares (add-one) against the city's selection")
    why = commands.add_parser(
        "explain", help="one election: why each project was funded or not",
        description="One election: for each project (or those named), why equal shares funded it or not, "
                    "with the figures the rule used, and a line for the whole election.",
        epilog="Exit status: 0, or 1 when the file cannot be read or names no such project.")
    why.add_argument("file", metavar="FILE", help="a .pb or .pb.gz file")
    why.add_argument("project_ids", metavar="PROJECT_ID", nargs="*", help="the projects to explain (default: all)")
    why.add_argument("--utility", choices=UTILITIES, default="cost",
                     help="a voter's utility for a project it names (default: its cost)")
    why.add_argument("--completion", choices=COMPLETIONS, default="add1", help=COMPLETION_HELP)
    why.add_argument("--json", action="store_true", help="print the explanation as one JSON document")
    return parser


def main(argv: list[str] | None = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] not in COMMANDS and not argv[0].startswith("-"):
        argv.insert(0, "run")
    args = _parser().parse_args(argv)
    try:
        return {"batch": _batch, "explain": _explain, "run": _run}[args.command](args)
    except KeyboardInterrupt:
        print("quorix: interrupted", file=sys.stderr)
        return 130
    except ImportError as exc:  # --plot without matplotlib
        print(f"quorix: --plot needs {exc.name or 'matplotlib'}: install the Debian package python3-matplotlib "
              "(elsewhere, the Python package 'matplotlib')", file=sys.stderr)
        return 1


def _jobs(text: str) -> int:
    n = int(text)
    if n < 1:
        raise argparse.ArgumentTypeError(f"{text}: at least 1")
    return n


def _run(args: argparse.Namespace) -> int:
    try:
        election = read_pb(args.file)
    except PabulibError as exc:
        print(exc, file=sys.stderr)
        return 1
    for warning in election.warnings:
        print(warning, file=sys.stderr)
    try:
        outcomes = run_outcomes(election, args.utility)
    except Exception as exc:
        print(f"{args.file}: {type(exc).__name__}: {exc}", file=sys.stderr)
        return 1
    outcome = completed(election, outcomes, args.completion)
    rule, completion = {"none": ("equal shares", ""),
                        "add1": ("equal shares (add-one)", ", add-one completion"),
                        "add1-greedy": ("equal shares (add-one, greedy)", ", add-one completion, then greedy by votes"),
                        }[args.completion]
    print(summary(election))
    print(format_outcome(election, outcome, f"Method of Equal Shares ({args.utility} utilities{completion}):"))
    print()
    print(format_comparison(election, outcome, rule))
    print()
    print(format_metrics(election, outcomes, (rule, outcome) if args.completion == "add1-greedy" else None))
    if args.plot:
        plot_comparison(election, outcome, rule, args.plot)
        print(f"\nwrote {args.plot}")
    return 0


def _batch(args: argparse.Namespace) -> int:
    start = time.perf_counter()
    try:
        files = find_files(args.dir)
        results = run_batch(files, args.dir, jobs=args.jobs, dask=args.dask, utility=args.utility,
                            completion=args.completion, json_dir=args.json_dir, progress=sys.stderr.isatty())
    except BatchError as exc:
        print(f"quorix batch: {exc}", file=sys.stderr)
        return 1
    seconds = time.perf_counter() - start
    if args.csv:
        with open(args.csv, "w", encoding="utf-8", newline="") as out:
            write_csv(results, out)
    else:
        write_csv(results, sys.stdout)
    errors = [r for r in results if r.status != "ok"]
    for r in errors:
        print(r.message, file=sys.stderr)
    rate = f", {len(results) / seconds:.1f} files/s" if seconds > 0 else ""
    print(f"{len(results)} files: {len(results) - len(errors)} ok, {len(errors)} refused or failed; "
          f"{seconds:.1f} s{rate}", file=sys.stderr)
    if args.plot:
        drawn = plot_batch(results, args.plot)
        print(f"wrote {args.plot} ({drawn} elections)", file=sys.stderr)
    return 0


def _explain(args: argparse.Namespace) -> int:
    try:
        election = read_pb(args.file)
    except PabulibError as exc:
        print(exc, file=sys.stderr)
        return 1
    unknown = [p for p in args.project_ids if p not in election.projects]
    if unknown:
        print(f"{args.file}: no project {', '.join(unknown)} in this file", file=sys.stderr)
        return 1
    for warning in election.warnings:
        print(warning, file=sys.stderr)
    try:
        document = explain_election(election, args.utility, args.completion)
    except Exception as exc:
        print(f"{args.file}: {type(exc).__name__}: {exc}", file=sys.stderr)
        return 1
    if args.json:
        if args.project_ids:
            document["projects"] = {p: document["projects"][p] for p in args.project_ids}
        print(json.dumps(document, ensure_ascii=False, allow_nan=False))
    else:
        print(summary(election))
        print("\n".join(explanation_lines(document, args.project_ids or None)))
    return 0
