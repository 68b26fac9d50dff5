"""The command line's choice of rules shown beside equal shares: `--rules` (several at
once), `--phragmen` (short for `--rules phragmen`) and `--satisfaction` for exact equal
shares, with how `quorix run` prints their outcomes."""

from __future__ import annotations

import argparse

from .analysis import OUTCOME, Evaluation
from .election import Election
from .present.text import format_outcome
from .rules.ees import EES_SATISFACTIONS

RULES = ("phragmen", "ees", "ees-add-one", "ees-add-opt", "maximin")

RULES_HELP = ("also show these rules' outcomes beside equal shares, with their metrics, comma-separated: phragmen "
              "(sequential Phragmén), ees, ees-add-one, ees-add-opt (the exact equal shares rule, EES, alone or "
              "with its add-one or add-opt completion: a rule of its own, in which every supporter who pays pays "
              "the same; not --exact, which computes equal shares in exact arithmetic), maximin (maximin "
              "support); batch columns <rule>_selected, <rule>_spent and the other metrics, - written _ (ees_*, "
              "ees_add_one_*, ees_add_opt_*, maximin_*)")


def _rules(text: str) -> tuple[str, ...]:
    names = tuple(dict.fromkeys(part.strip() for part in text.split(",") if part.strip()))
    unknown = [n for n in names if n not in RULES]
    if unknown or not names:
        raise argparse.ArgumentTypeError(f"unknown rule {unknown[0]!r} (choose from {', '.join(RULES)})" if unknown
                                         else f"name at least one rule ({', '.join(RULES)})")
    return names


def add_rule_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--rules", type=_rules, default=(), metavar="RULE[,RULE...]", help=RULES_HELP)
    parser.add_argument("--phragmen", action="store_true", help="short for --rules phragmen: also show sequential "
                        "Phragmén's outcome (approval votes; phragmen_* CSV columns)")
    add_satisfaction_option(parser, "--rules ees...")


def add_satisfaction_option(parser: argparse.ArgumentParser, where: str) -> None:
    """`--satisfaction`, the measure of exact equal shares wherever `where` names it."""
    parser.add_argument("--satisfaction", choices=EES_SATISFACTIONS, default="cost",
                        help=f"the satisfaction measure of exact equal shares ({where}): cost (a project is "
                             "worth its cost to each supporter) or cardinality (1) (default: cost)")


def chosen_rules(args: argparse.Namespace) -> tuple[tuple[str, ...], str]:
    """The rules chosen, in the order of RULES, and the satisfaction measure of EES."""
    named = set(getattr(args, "rules", ())) | ({"phragmen"} if getattr(args, "phragmen", False) else set())
    return tuple(r for r in RULES if r in named), getattr(args, "satisfaction", "cost")


def print_rule_outcomes(election: Election, evaluation: Evaluation, rules: tuple[str, ...], satisfaction: str) -> None:
    """Each chosen rule's outcome, as `quorix run` prints equal shares'."""
    for rule in rules:
        label = OUTCOME[rule].label
        if rule == "phragmen":
            label = "Sequential Phragmén (approval votes)"
        elif rule.startswith("ees"):
            label = f"{label[0].upper()}{label[1:]}, {satisfaction} satisfaction"
        else:
            label = f"{label[0].upper()}{label[1:]}"
        print()
        print(format_outcome(election, evaluation.outcomes.get(rule) or [], f"{label}:"))
