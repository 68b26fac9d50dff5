"""The command line: `quorix FILE` for one election, `quorix batch DIR` for a folder."""

from __future__ import annotations

import argparse
import importlib
import importlib.metadata
import json
import os
import sys
import time
import tomllib
from collections.abc import Callable
from pathlib import Path
from typing import Any

from . import audit_command
from .analysis import COMPLETION_OUTCOME, OUTCOME, evaluate
from .election import Election, PabulibError, read_elections
from .explain import explain_election, explanation_lines
from .present.charts import plot_batch, plot_comparison
from .present.text import default_utility_note, format_comparison, format_metrics, format_outcome, summary
from .rule_options import add_rule_options, chosen_rules, print_rule_outcomes
from .rules import COMPARISONS, COMPLETIONS, DEFAULT_TIE_BREAK, UTILITIES, Choices, TieBreak, adds_one, \
    parse_tie_break, utility_of
from .rules.choices import GREEDY
from .sweep.batch import BatchError, find_files, page_name, sweep

COMMANDS = ("run", "batch", "explain", "report", "audit")
COMPLETION_HELP = ("how the equal-shares outcome is completed: none, add1 (the add-one completion, the default), "
                   "add1-greedy (add-one, then greedy by votes over what it leaves) or greedy (greedy by votes "
                   "over what equal shares alone leaves)")
DISTRIBUTION = "quorixbindings"  # the package quorix and the module quorixbindings ship together
UTILITY_HELP = ("a voter's utility for a project it names: approval (1), points (the points given) or cost (the "
                "project's cost); default: approval for approval and ordinal votes, points for cumulative and scoring "
                "votes")
ELECTION_HELP = "of a file that holds several elections, only the N-th (from 1)"
EXACT_SECONDS = 60.0  # what quorix batch --exact gives the exact engine per election, without --timeout
EXACT_HELP = ("check the equal-shares outcome in exact arithmetic (the file's decimals, no rounding) and say whether "
              "rounding decided it")


def build_parser() -> argparse.ArgumentParser:
    """The command line's parser, every command with its options."""
    parser = argparse.ArgumentParser(
        prog="quorix",
        description="The Method of Equal Shares on participatory budgets in the Pabulib .pb format.",
        epilog="`quorix FILE` is short for `quorix run FILE`.")
    parser.add_argument("--version", action=_Version, help="the versions of the package and the module, and where "
                        "each is imported from")
    commands = parser.add_subparsers(dest="command", required=True, metavar="{run,report,batch,explain,audit}")
    one = commands.add_parser(
        "run", help="one election: the outcome, the city's selection beside it, voter metrics",
        description="One election: the equal-shares outcome, the comparison with the projects the city "
                    "selected, and the voter metrics of each outcome.")
    one.add_argument("file", metavar="FILE", help="a .pb or .pb.gz file; one that holds several elections one "
                     "after another shows each in turn")
    one.add_argument("--election", type=_positive, metavar="N", help=ELECTION_HELP)
    _add_choices(one, phragmen=True)
    one.add_argument("--plot", metavar="FILE.png", help="draw the outcome beside the city's selection")
    one.add_argument("--exact", action="store_true", help=EXACT_HELP + "; printed after the outcomes")
    page = commands.add_parser(
        "report", help="one election's results page: a single HTML file",
        description="One election's results page: the election, every project with the outcomes that fund it and "
                    "why, the rounds of equal shares, the voters under each outcome, and the fairness of each "
                    "outcome. One self-contained HTML file that makes no network request.")
    page.add_argument("file", metavar="FILE", help="a .pb or .pb.gz file; of one that holds several elections, "
                      "a page for each (OUT-1.html, OUT-2.html, ...)")
    page.add_argument("--election", type=_positive, metavar="N", help=ELECTION_HELP)
    page.add_argument("--html", metavar="OUT.html", required=True, help="write the page here")
    _add_choices(page, phragmen=True)
    page.add_argument("--exact", action="store_true", help=EXACT_HELP + "; shown beside the outcome")
    many = commands.add_parser(
        "batch", help="every .pb/.pb.gz file under a folder: one CSV row per election",
        description="Every .pb and .pb.gz file under DIR (at any depth, sorted): one CSV row per election "
                    "(file, or file#1, file#2, ... for a file of several), or one row for a file that cannot "
                    "be read.",
        epilog="Columns: file, status, message, warnings, vote_type, voters, projects, budget; selected, spent, "
               "satisfied for equal shares with the completion chosen (default: add-one); es_* for equal shares "
               "alone, city_* for the projects the file marks as selected, greedy_* for greedy by votes; "
               "seconds; then the columns added since: election (its description or subunit), utility (the one "
               "it ran under: --utility, or the default of its kind of vote), add1g_* for "
               "add-one then greedy by votes, and per outcome money_mean, money_spread, count_mean, "
               "count_spread, better_off, worse_off (see the documentation, Batch runs). satisfied: the share of voters with at "
               "least one project of theirs funded. status: ok; error, the input refused (message: "
               "file:line: reason); failed, for any other reason (its worker died twice, a timeout, an "
               "internal error; message: file: reason). Rows are written to OUT.csv as files finish, and the "
               "whole table in file order at the end. Missing folders of OUT.csv, --json-dir and --html are "
               "created before any file runs. Exit status: 0 when every file has an ok or error row; 1 when any "
               "failed (or the run could not start); 2 when an output path cannot be used; 130 after Ctrl-C "
               "(SIGINT), 143 after SIGTERM, with the rows finished so far written.",
    )
    many.add_argument("dir", metavar="DIR")
    many.add_argument("--csv", metavar="OUT.csv", help="write the table here (default: standard output)")
    many.add_argument("--resume", action="store_true",
                      help="keep the ok and error rows of an existing OUT.csv and run the other files")
    many.add_argument("--jobs", type=_positive, metavar="N", help="worker processes (default: the number of cores)")
    many.add_argument("--timeout", type=_seconds, metavar="SECONDS",
                      help="a file that takes longer is a failed row, its worker replaced (default: no limit)")
    many.add_argument("--dask", metavar="ADDRESS",
                      help="send the files to the Dask scheduler at ADDRESS (its workers must see the files "
                           "at the same paths and have quorix installed)")
    _add_choices(many, phragmen=True)
    many.add_argument("--audit", action="store_true",
                      help="audit the proportionality of the equal-shares outcome and of the city's selection (as "
                           "`quorix audit`): last columns audit_AXIOM and city_audit_AXIOM, holds, holds (solver), "
                           "fails or undecided")
    many.add_argument("--json-dir", metavar="OUT",
                      help="also write each election's explanation document (as `quorix explain --json` "
                           "prints it) to OUT/<file>.json")
    many.add_argument("--html", metavar="OUTDIR",
                      help="also write each election's results page into OUTDIR (FILE.html, named after the "
                           "file's row) and index.html, the batch table linking to them")
    many.add_argument("--plot", metavar="FILE.png",
                      help="draw, per election, the share of voters with a funded project under equal "
                           "shares (add-one) against the city's selection")
    many.add_argument("--exact", action="store_true",
                      help=EXACT_HELP + ": a last column `exact`, `same`, `differs from round K` or `not checked "
                           f"(REASON)` (the exact engine, where it is needed, given {EXACT_SECONDS:g} s per election, "
                           "or half of --timeout); on the pages of --html too")
    why = commands.add_parser(
        "explain", help="one election: why each project was funded or not",
        description="One election: for each project (or those named), why equal shares funded it or not, "
                    "with the figures the rule used, and a line for the whole election.",
        epilog="Exit status: 0; 1 when the file is refused, the rule fails or a PROJECT_ID is not in the "
               "election; 2 for a bad option or --election past the last.")
    why.add_argument("file", metavar="FILE", help="a .pb or .pb.gz file; one that holds several elections one "
                     "after another explains each in turn")
    why.add_argument("project_ids", metavar="PROJECT_ID", nargs="*", help="the projects to explain (default: all)")
    why.add_argument("--election", type=_positive, metavar="N", help=ELECTION_HELP)
    _add_choices(why, phragmen=False)
    why.add_argument("--exact", action="store_true",
                     help="explain the run in exact arithmetic (the file's decimals, no rounding); with --json its "
                          "counts and prices also as exact fractions \"p/q\" (section exact) and the key "
                          "arithmetic: exact")
    why.add_argument("--json", action="store_true",
                     help="print the explanation as one JSON document (one line per election)")
    audit_command.add_parser(commands)
    return parser


def main(argv: list[str] | None = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] not in COMMANDS and not argv[0].startswith("-"):
        argv.insert(0, "run")
    parser = build_parser()
    args = parser.parse_args(argv)
    if getattr(args, "exact", False) and not _choices(args).rule_default:
        # The certificate compares the rule as quorixbindings runs it with its exact run.
        parser.error("--exact checks the rule's own tie-break chain and add-one step: "
                     "leave out --tie-break and --add1-step")
    try:
        if args.command == "audit":
            return audit_command.run(args, lambda: _chosen_elections(args), _choices(args))
        return {"batch": _batch, "explain": _explain, "report": _report, "run": _run}[args.command](args)
    except KeyboardInterrupt:
        print("quorix: interrupted", file=sys.stderr)
        return 130
    except ImportError as exc:  # --plot without matplotlib, a page without Jinja2
        option, name = ("--html", "jinja2") if exc.name == "jinja2" else ("--plot", "matplotlib")
        print(f"quorix: {option} needs {name}: install the Debian package python3-{name} "
              f"(elsewhere, the Python package '{name}')", file=sys.stderr)
        return 1


def _add_choices(parser: argparse.ArgumentParser, phragmen: bool) -> None:
    """The options every command that runs the rule shares: the utility, the completion, the
    tie-break and what the outcome is compared with."""
    parser.add_argument("--utility", choices=UTILITIES, help=UTILITY_HELP)
    parser.add_argument("--completion", choices=COMPLETIONS, default="add1", help=COMPLETION_HELP)
    parser.add_argument("--tie-break", type=_tie_break, default=DEFAULT_TIE_BREAK, metavar="RULE[,RULE...]",
                        help="how ties are broken, rule after rule, each keeping the tied projects best by it: "
                             "min-cost, max-cost, max-votes, max-utility, priority:FILE (project ids, one a line: "
                             "the first tied one in FILE wins); what is still tied goes to the first examined "
                             f"(default: {DEFAULT_TIE_BREAK})")
    parser.add_argument("--add1-step", type=_positive, default=1, metavar="K",
                        help="the add-one completion raises the virtual budget by K per voter per rerun (default: 1)")
    parser.add_argument("--compare", choices=COMPARISONS, default="none",
                        help="after the completion, set the outcome against greedy by votes: satisfaction (a voter "
                             "prefers the outcome funding more of its projects) or exclusion (the one funding one "
                             "of them when the other funds none); greedy is adopted when more voters prefer it "
                             "(default: none)")
    if phragmen:
        add_rule_options(parser)


def _tie_break(text: str) -> TieBreak:
    try:
        return parse_tie_break(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None


def _choices(args: argparse.Namespace) -> Choices:
    tie_break = args.tie_break if isinstance(args.tie_break, TieBreak) else parse_tie_break(args.tie_break)
    rules, satisfaction = chosen_rules(args)
    return Choices(tie_break, args.add1_step, getattr(args, "compare", "none"), "phragmen" in rules,
                   getattr(args, "audit", False), rules=rules, satisfaction=satisfaction)


def _positive(text: str) -> int:
    n = int(text)
    if n < 1:
        raise argparse.ArgumentTypeError(f"{text}: at least 1")
    return n


def _seconds(text: str) -> float:
    value = float(text)
    if not 0 < value < 1e9:
        raise argparse.ArgumentTypeError(f"{text}: a number of seconds above 0")
    return value


def _run(args: argparse.Namespace) -> int:
    return _outputs_ready("run", [("--plot", args.plot, False)]) or _each_election(args, _run_one)


def _outputs_ready(command: str, outputs: list[tuple[str, str | None, bool]]) -> int:
    """Makes the output paths given, as (option, path, whether it names a folder), ready
    before anything is computed: a missing folder is created. Returns 0, or 2 after a
    line saying which path cannot be used and why."""
    for option, path, folder in outputs:
        why = None if path is None else _unusable(Path(path), folder)
        if why is not None:
            print(f"quorix {command}: {option} {path}: {why}", file=sys.stderr)
            return 2
    return 0


def _unusable(path: Path, folder: bool) -> str | None:
    """Why an output path cannot be used, or None once the folder it names (folder) or
    the one it goes into exists."""
    where = path if folder else path.parent
    try:
        where.mkdir(parents=True, exist_ok=True)
    except FileExistsError:
        return f"{where} is a file, not a folder"
    except OSError as exc:
        return f"cannot create the folder {where}: {exc.strerror or exc}"
    if not folder and path.is_dir():
        return "a folder, not a file"
    if not os.access(where, os.W_OK | os.X_OK):
        return f"cannot write into the folder {where}: permission denied"
    if not folder and path.exists() and not os.access(path, os.W_OK):
        return "cannot write the file: permission denied"
    return None


def _chosen_elections(args: argparse.Namespace) -> list[tuple[int, int, Election]] | int:
    """The elections of args.file that the command runs on, as (k, n, election): the
    one --election names, or each in turn; or the exit status after saying why none."""
    if Path(args.file).is_dir():
        print(f"quorix: {args.file} is a directory: `quorix batch {args.file}` runs every .pb and .pb.gz file "
              "under it", file=sys.stderr)
        return 2
    try:
        elections = read_elections(args.file)
    except PabulibError as exc:
        print(exc, file=sys.stderr)
        return 1
    n = len(elections)
    if args.election is not None and args.election > n:
        print(f"quorix: {args.file} holds {n} election{'s' if n > 1 else ''}: --election {args.election} is out of "
              f"range (1 to {n})", file=sys.stderr)
        return 2
    numbers = [args.election] if args.election is not None else range(1, n + 1)
    return [(k, n, elections[k - 1]) for k in numbers]


def _numbered(path: str, k: int) -> str:
    """The k-th of several output files: OUT.png gives OUT-1.png, OUT-2.png, ..."""
    return str(Path(path).with_stem(f"{Path(path).stem}-{k}"))


def _each_election(args: argparse.Namespace, one: Callable[[argparse.Namespace, Election, str | None], int]) -> int:
    chosen = _chosen_elections(args)
    if isinstance(chosen, int):
        return chosen
    status = 0
    for k, n, election in chosen:
        if n > 1:
            if k != chosen[0][0]:
                print()
            if not getattr(args, "json", False):
                print(f"Election {k} of {n} in {args.file} (--election {k}):")
        plot = getattr(args, "plot", None)
        if plot and len(chosen) > 1:
            plot = _numbered(plot, k)
        status = max(status, one(args, election, plot))
    return status


def _run_one(args: argparse.Namespace, election: Election, plot: str | None) -> int:
    for warning in election.warnings:
        print(warning, file=sys.stderr)
    choices = _choices(args)
    try:
        evaluation = evaluate(election, args.utility, completion=args.completion, choices=choices)
    except Exception as exc:
        print(f"{args.file}: {type(exc).__name__}: {exc}", file=sys.stderr)
        return 1
    key = COMPLETION_OUTCOME[args.completion]
    rule, outcome = OUTCOME[key].label, evaluation.outcomes[key] or []
    completion = {"none": "", "add1": ", add-one completion", "add1-greedy": ", add-one completion, then greedy by votes",
                  "greedy": ", then greedy by votes"}[args.completion]
    if choices.add1_step != 1 and adds_one(args.completion):
        completion = completion.replace("add-one completion", f"add-one completion by {choices.add1_step:,} per voter")
    if not choices.tie_break.is_default:
        completion += f", ties: {choices.tie_break.text}"
    print(summary(election))
    utility = utility_of(election, args.utility)
    print(format_outcome(election, outcome, f"Method of Equal Shares ({utility} utilities{completion}):"))
    if evaluation.comparison is not None:
        c = evaluation.comparison
        print()
        print(f"Compared with greedy by votes ({c.setting}): {c.prefer_equal_shares:,} voters prefer equal shares, "
              f"{c.prefer_greedy:,} prefer greedy by votes: {c.adopted} adopted.")
        if c.adopted == GREEDY:
            rule, outcome = OUTCOME["greedy"].label, c.outcome
            print(format_outcome(election, outcome, "Adopted outcome, greedy by votes:"))
    print_rule_outcomes(election, evaluation, choices.rules, choices.satisfaction)
    print()
    print(format_comparison(election, outcome, rule))
    print()
    print(format_metrics(election, evaluation))
    if args.exact:
        from .rules.exact import certify_election
        print()
        print("\n".join(certify_election(election, args.utility, args.completion).lines()))
    if plot:
        plot_comparison(election, outcome, rule, plot)
        print(f"\nwrote {plot}")
    return 0


def _report(args: argparse.Namespace) -> int:
    from .present.pages import write_election_page
    from .proportionality.document import audit_election
    from .rules.exact import certify_election

    if ready := _outputs_ready("report", [("--html", args.html, False)]):
        return ready
    chosen = _chosen_elections(args)
    if isinstance(chosen, int):
        return chosen
    for k, _, election in chosen:
        for warning in election.warnings:
            print(warning, file=sys.stderr)
        out = args.html if len(chosen) == 1 else _numbered(args.html, k)
        try:
            certificate = certify_election(election, args.utility, args.completion) if args.exact else None
            audits = audit_election(election, utility=args.utility, completion=args.completion, choices=_choices(args))
            write_election_page(election, out, utility=args.utility, completion=args.completion,
                                choices=_choices(args), certificate=certificate, audits=audits)
        except OSError as exc:
            print(f"quorix report: cannot write {out}: {exc.strerror or exc}", file=sys.stderr)
            return 1
        except Exception as exc:
            print(f"{args.file}: {type(exc).__name__}: {exc}", file=sys.stderr)
            return 1
        print(f"wrote {out}")
    return 0


def versions(distribution: importlib.metadata.Distribution | None = None) -> list[str]:
    """The version of the package quorix and of the module quorixbindings, and where each
    is imported from: the installed version where that copy is the installed one, else
    the version in the pyproject.toml of the checkout it comes from."""
    if distribution is None:
        try:
            distribution = importlib.metadata.distribution(DISTRIBUTION)
        except importlib.metadata.PackageNotFoundError:
            pass
    installed = set()
    if distribution is not None:
        installed = {Path(str(distribution.locate_file(f))).resolve() for f in distribution.files or ()}
    checkout = Path(__file__).resolve().parent.parent
    out = []
    for name in ("quorix", "quorixbindings"):
        try:
            file = Path(importlib.import_module(name).__file__ or name).resolve()
        except ImportError as exc:
            out.append(f"{name}: cannot be imported ({exc})")
            continue
        where = file.parent if name == "quorix" else file
        if distribution is not None and file in installed:
            out.append(f"{name} {distribution.version} (installed: {where})")
        else:
            out.append(f"{name} {_checkout_version(checkout)} (checkout: {where})")
    return out


def _checkout_version(root: Path) -> str:
    try:
        project = tomllib.loads((root / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    except (OSError, KeyError, tomllib.TOMLDecodeError):
        return "(version unknown)"
    return str(project["version"]) if project.get("name") == DISTRIBUTION else "(version unknown)"


class _Version(argparse.Action):
    def __init__(self, option_strings: list[str], dest: str, help: str | None = None) -> None:
        super().__init__(option_strings, dest, nargs=0, help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: str | None = None) -> None:
        print("\n".join(versions()))
        parser.exit()


def _batch(args: argparse.Namespace) -> int:
    if args.html:
        from .present.pages import write_index_page  # before the run: without Jinja2 no page can be written
    start = time.perf_counter()
    if args.resume and not args.csv:
        print("quorix batch: --resume needs --csv OUT.csv (the table to complete)", file=sys.stderr)
        return 1
    try:
        files = find_files(args.dir)
    except BatchError as exc:
        print(f"quorix batch: {exc}", file=sys.stderr)
        return 1
    outputs = [("--csv", args.csv, False), ("--json-dir", args.json_dir, True), ("--html", args.html, True),
               ("--plot", args.plot, False)]
    if ready := _outputs_ready("batch", outputs):
        return ready
    try:
        done = sweep(files, args.dir, table=args.csv, out=sys.stdout, resume=args.resume,
                     progress=sys.stderr.isatty(), jobs=args.jobs, dask=args.dask, utility=args.utility,
                     completion=args.completion, json_dir=args.json_dir, pages=args.html, timeout=args.timeout,
                     choices=_choices(args),
                     exact=(args.timeout / 2 if args.timeout else EXACT_SECONDS) if args.exact else None)
    except BatchError as exc:
        print(f"quorix batch: {exc}", file=sys.stderr)
        return 1
    results, kept = done.results, done.kept
    if done.stopped:
        where = f" are in {args.csv}; --resume runs the rest" if args.csv else " are above"
        print(f"quorix batch: interrupted: the rows of {done.finished} of {len(files)} files{where}",
              file=sys.stderr)
        return done.stopped
    seconds = time.perf_counter() - start
    bad = [r for r in results if r.status != "ok"]
    for r in bad:
        print(r.message, file=sys.stderr)
    elections = f", {len(results)} rows" if len(results) != len(files) else ""
    ran = len(files) - kept
    rate = f", {ran / seconds:.1f} files/s" if seconds > 0 and ran else ""
    resumed = f" ({kept} kept from {args.csv})" if kept else ""
    failed = sum(1 for r in bad if r.status == "failed")
    print(f"{len(files)} files{resumed}{elections}: {len(results) - len(bad)} ok, {len(bad) - failed} refused, "
          f"{failed} failed; {seconds:.1f} s{rate}", file=sys.stderr)
    if args.html:
        for r in results:  # rows kept from an earlier run: their pages, where that run wrote them
            if r.status == "ok" and not r.page and (Path(args.html) / page_name(r.file)).is_file():
                r.page = page_name(r.file)
        index = write_index_page(results, args.html, title=f"Participatory budgets in {args.dir}")
        print(f"wrote {index} and {sum(1 for r in results if r.page)} election pages", file=sys.stderr)
    if args.plot:
        drawn = plot_batch(results, args.plot)
        print(f"wrote {args.plot} ({drawn} elections)", file=sys.stderr)
    if failed:
        again = "; --resume runs them again" if args.csv else ""
        print(f"quorix batch: {failed} failed for a reason other than their input (a worker died, a timeout, "
              f"an internal error){again}", file=sys.stderr)
        return 1
    return 0


def _explain(args: argparse.Namespace) -> int:
    return _each_election(args, _explain_one)


def _explain_one(args: argparse.Namespace, election: Election, plot: str | None) -> int:
    unknown = [p for p in args.project_ids if p not in election.projects]
    if unknown:
        print(f"{election.path}: no project {', '.join(unknown)} in this election", file=sys.stderr)
        return 1
    for warning in election.warnings:
        print(warning, file=sys.stderr)
    try:
        document = explain_election(election, args.utility, args.completion, _choices(args), exact=args.exact)
    except Exception as exc:
        print(f"{args.file}: {type(exc).__name__}: {exc}", file=sys.stderr)
        return 1
    if args.json:
        if args.project_ids:
            document["projects"] = {p: document["projects"][p] for p in args.project_ids}
        print(json.dumps(document, ensure_ascii=False, allow_nan=False))
    else:
        print(summary(election))
        if args.utility is None:
            print(default_utility_note(election))
        print("\n".join(explanation_lines(document, args.project_ids or None)))
    return 0
