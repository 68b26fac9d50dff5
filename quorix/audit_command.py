"""`quorix audit FILE`: whether the outcomes of an election are proportional, as a table
of verdicts with the groups let down, or as JSON."""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Callable
from typing import Any

from .election import Election
from .present.proportionality import audit_lines
from .present.text import summary
from .proportionality import DEFAULT_OUTCOMES, DEFAULT_TIME_LIMIT, NAMES, OutcomeError, check_name
from .proportionality.document import audit_document, audit_election
from .rule_options import add_satisfaction_option
from .rules import COMPLETIONS, DEFAULT_TIE_BREAK, UTILITIES, Choices, TieBreak, parse_tie_break

HELP = "one election: are its outcomes proportional (EJR, PJR, priceability), and which group was let down"


def add_parser(commands: Any) -> None:
    """The command's parser, with the options of `run` that choose the equal-shares outcome."""
    audit = commands.add_parser(
        "audit", help=HELP,
        description="One election: whether each outcome is priceable and satisfies extended and proportional "
                    "justified representation up to one project (EJR up to any too), for the cost and the "
                    "cardinality of what a voter gets; for each failure, the group it let down. Every failure "
                    "is checked in exact arithmetic on the file's decimals; every 'holds' says how it was "
                    "shown (exact: an exhaustive search or an equal-shares run's own payments; solver: HiGHS).",
        epilog="Exit status: 0; 1 when the file is refused; 2 for a bad option, an outcome naming a project not "
               "in the election or costing more than the budget (the city's selection over budget is audited, "
               "with a warning), or --election past the last.")
    audit.add_argument("file", metavar="FILE", help="a .pb or .pb.gz file; one that holds several elections one "
                       "after another audits each in turn")
    audit.add_argument("--election", type=_positive, metavar="N",
                       help="of a file that holds several elections, only the N-th (from 1)")
    audit.add_argument("--utility", choices=UTILITIES,
                       help="equal shares' utility for a project a voter names, as for run: approval (1), points (the "
                            "points given) or cost (the project's cost); default: approval for approval and ordinal "
                            "votes, points for cumulative and scoring votes")
    audit.add_argument("--completion", choices=COMPLETIONS, default="add1",
                       help="how the equal-shares outcome is completed, as for run (default: add1)")
    audit.add_argument("--tie-break", type=_tie_break, default=DEFAULT_TIE_BREAK, metavar="RULE[,RULE...]",
                       help=f"how equal shares breaks ties, as for run (default: {DEFAULT_TIE_BREAK})")
    audit.add_argument("--add1-step", type=_positive, default=1, metavar="K",
                       help="the add-one completion's raise of the virtual budget per voter per rerun (default: 1)")
    audit.add_argument("--outcome", action="append", metavar="NAME",
                       help=f"an outcome to audit, repeatable: {', '.join(NAMES)} (equal-shares is the outcome "
                            "`quorix FILE` shows; city the projects the file marks as selected; ees, ees-add-one, "
                            "ees-add-opt the exact equal shares rule's, as --rules computes them) or "
                            f"projects:ID,ID,... (default: {', '.join(DEFAULT_OUTCOMES)}, the city's where the file "
                            "marks a selection)")
    add_satisfaction_option(audit, "--outcome ees...")
    audit.add_argument("--time-limit", type=_seconds, default=DEFAULT_TIME_LIMIT, metavar="SECONDS",
                       help=f"per axiom and outcome; one not decided by then is undecided (default: "
                            f"{DEFAULT_TIME_LIMIT:g})")
    audit.add_argument("--json", action="store_true",
                       help="print one JSON document per election, one a line: file, election, outcomes (name, "
                            "projects, axioms: holds, by, seconds, witness)")


def _positive(text: str) -> int:
    n = int(text)
    if n < 1:
        raise argparse.ArgumentTypeError(f"{text}: at least 1")
    return n


def _tie_break(text: str) -> TieBreak:
    try:
        return parse_tie_break(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text}: a number of seconds above 0") from None
    if not 0 < value < 1e9:
        raise argparse.ArgumentTypeError(f"{text}: a number of seconds above 0")
    return value


def run(args: argparse.Namespace, choose: Callable[[], list[tuple[int, int, Election]] | int],
        choices: Choices) -> int:
    """The command on the elections `choose` reads (or the exit status of its failing)."""
    names = args.outcome or list(DEFAULT_OUTCOMES)
    for name in names:
        try:
            check_name(name)
        except OutcomeError as exc:
            print(f"quorix audit: --outcome {exc}", file=sys.stderr)
            return 2
    chosen = choose()
    if isinstance(chosen, int):
        return chosen
    for k, n, election in chosen:
        if n > 1 and not args.json:
            if k != chosen[0][0]:
                print()
            print(f"Election {k} of {n} in {args.file} (--election {k}):")
        for warning in election.warnings:
            print(warning, file=sys.stderr)
        progress = _progress if sys.stderr.isatty() else None
        try:
            audits = audit_election(election, names, args.utility, args.completion, choices,
                                    time_limit=args.time_limit, progress=progress)
        except OutcomeError as exc:
            _clear(progress)
            print(f"quorix audit: {exc}", file=sys.stderr)
            return 2
        _clear(progress)
        if args.outcome and "city" in args.outcome and not election.has_selection:
            print("quorix audit: warning: the file marks no project as selected: no city's selection to audit",
                  file=sys.stderr)
        for a in audits:
            if a.warning:
                print(f"quorix audit: warning: {a.warning}; audited as it is", file=sys.stderr)
        if args.json:
            print(json.dumps(audit_document(args.file, k, audits), ensure_ascii=False, allow_nan=False))
            continue
        print(summary(election))
        if election.voter_count == 0:
            print("No voters: every check holds trivially.")
        print("\n".join(audit_lines(election, audits)))
    return 0


def _progress(name: str, axiom: str) -> None:
    print(f"\rauditing {name}: {axiom} ...\033[K", end="", file=sys.stderr, flush=True)


def _clear(progress: Callable[[str, str], None] | None) -> None:
    if progress is not None:
        print("\r\033[K", end="", file=sys.stderr, flush=True)
