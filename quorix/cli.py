"""The command line: `quorix FILE` for one election, `quorix batch DIR` for a folder."""

from __future__ import annotations

import argparse
import sys
import time

from .batch import BatchError, find_files, run_batch
from .pabulib import PabulibError, read_pb
from .report import format_comparison, format_metrics, format_outcome, plot_batch, plot_comparison, summary, \
    write_csv
from .outcomes import COMPLETIONS, OUTCOME, evaluate
from .run import UTILITIES

COMMANDS = ("run", "batch", "report")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="quorix",
        description="The Method of Equal Shares on participatory budgets in the Pabulib .pb format.",
        epilog="`quorix FILE` is short for `quorix run FILE`.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="{run,report,batch}")
    one = commands.add_parser(
        "run", help="one election: the outcome, the city's selection beside it, voter metrics",
        description="One election: the equal-shares outcome, the comparison with the projects the city "
                    "selected, and the voter metrics of each outcome.")
    one.add_argument("file", metavar="FILE", help="a .pb or .pb.gz file")
    one.add_argument("--utility", choices=UTILITIES, default="cost",
                     help="a voter's utility for a project it names (default: its cost)")
    one.add_argument("--completion", choices=list(COMPLETIONS), default="add1",
                     help="the outcome listed: equal shares alone, with the add-one completion (default), or "
                          "add-one then greedy by votes on what is left")
    one.add_argument("--plot", metavar="FILE.png", help="draw the outcome beside the city's selection")
    page = commands.add_parser(
        "report", help="one election's results page: a single HTML file",
        description="One election's results page: the election, every project with the outcomes that fund it and "
                    "why, the rounds of equal shares, the voters under each outcome, and the fairness of each "
                    "outcome. One self-contained HTML file that makes no network request.")
    page.add_argument("file", metavar="FILE", help="a .pb or .pb.gz file")
    page.add_argument("--html", metavar="OUT.html", required=True, help="write the page here")
    page.add_argument("--utility", choices=UTILITIES, default="cost",
                      help="a voter's utility for a project it names (default: its cost)")
    page.add_argument("--completion", choices=list(COMPLETIONS), default="add1",
                      help="the equal-shares outcome the page is about (default: add1)")
    many = commands.add_parser(
        "batch", help="every .pb/.pb.gz file under a folder: one CSV row per file",
        description="Every .pb and .pb.gz file under DIR (at any depth, sorted): one CSV row per file, "
                    "ok or error. Exits with 0 when every file was handled.",
        epilog="Columns: file, status (ok or error), message (file:line: reason), warnings, vote_type, voters, "
               "projects, budget; selected, spent, satisfied for equal shares with the add-one completion; "
               "es_* for equal shares alone, city_* for the projects the file marks as selected, greedy_* for "
               "greedy by votes; seconds; then the columns added since: add1g_* for add-one then greedy by votes, and "
               "per outcome money_mean, money_spread, count_mean, count_spread, better_off, worse_off (see the "
               "README). satisfied: the share of voters with at least one project of theirs funded.")
    many.add_argument("dir", metavar="DIR")
    many.add_argument("--csv", metavar="OUT.csv", help="write the table here (default: standard output)")
    many.add_argument("--jobs", type=_jobs, metavar="N", help="processes (default: the number of cores)")
    many.add_argument("--dask", metavar="ADDRESS",
                      help="send the files to the Dask scheduler at ADDRESS (its workers must see the files "
                           "at the same paths and have quorix installed)")
    many.add_argument("--utility", choices=UTILITIES, default="cost")
    many.add_argument("--html", metavar="OUTDIR",
                      help="also write each election's results page into OUTDIR (FILE.html, named after the "
                           "file's row) and index.html, the batch table linking to them")
    many.add_argument("--plot", metavar="FILE.png",
                      help="draw, per election, the share of voters with a funded project under equal "
                           "shares (add-one) against the city's selection")
    return parser


def main(argv: list[str] | None = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] not in COMMANDS and not argv[0].startswith("-"):
        argv.insert(0, "run")
    args = _parser().parse_args(argv)
    try:
        return {"batch": _batch, "report": _report, "run": _run}[args.command](args)
    except KeyboardInterrupt:
        print("quorix: interrupted", file=sys.stderr)
        return 130
    except ImportError as exc:  # --plot without matplotlib, a page without Jinja2
        option, name = ("--html", "jinja2") if exc.name == "jinja2" else ("--plot", "matplotlib")
        print(f"quorix: {option} needs {name}: install the Debian package python3-{name} "
              f"(elsewhere, the Python package '{name}')", file=sys.stderr)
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
        evaluation = evaluate(election, args.utility)
    except Exception as exc:
        print(f"{args.file}: {type(exc).__name__}: {exc}", file=sys.stderr)
        return 1
    key = COMPLETIONS[args.completion]
    rule, outcome = OUTCOME[key].label, evaluation.outcomes[key] or []
    completion = {"none": "", "add1": ", add-one completion", "add1-greedy": ", add-one completion, then greedy"}[
        args.completion]
    print(summary(election))
    print(format_outcome(election, outcome, f"Method of Equal Shares ({args.utility} utilities{completion}):"))
    print()
    print(format_comparison(election, outcome, rule))
    print()
    print(format_metrics(election, evaluation))
    if args.plot:
        plot_comparison(election, outcome, rule, args.plot)
        print(f"\nwrote {args.plot}")
    return 0


def _report(args: argparse.Namespace) -> int:
    from .page import write_election_page

    try:
        election = read_pb(args.file)
    except PabulibError as exc:
        print(exc, file=sys.stderr)
        return 1
    for warning in election.warnings:
        print(warning, file=sys.stderr)
    try:
        write_election_page(election, args.html, utility=args.utility, completion=args.completion)
    except OSError as exc:
        print(f"quorix report: cannot write {args.html}: {exc.strerror or exc}", file=sys.stderr)
        return 1
    except Exception as exc:
        print(f"{args.file}: {type(exc).__name__}: {exc}", file=sys.stderr)
        return 1
    print(f"wrote {args.html}")
    return 0


def _batch(args: argparse.Namespace) -> int:
    if args.html:
        from .page import write_index_page  # before the run: without Jinja2 no page can be written
    start = time.perf_counter()
    try:
        files = find_files(args.dir)
        results = run_batch(files, args.dir, jobs=args.jobs, dask=args.dask, utility=args.utility,
                            progress=sys.stderr.isatty(), pages=args.html)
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
    if args.html:
        index = write_index_page(results, args.html, title=f"Participatory budgets in {args.dir}")
        print(f"wrote {index} and {sum(1 for r in results if r.page)} election pages", file=sys.stderr)
    if args.plot:
        drawn = plot_batch(results, args.plot)
        print(f"wrote {args.plot} ({drawn} elections)", file=sys.stderr)
    return 0
