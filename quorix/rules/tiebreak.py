"""Tie-breaking chains: how a rule chooses among projects tied at its best figure.

A chain is a list of rules applied in order to the tied projects, each keeping those
that are best by it; whatever is still tied after the chain goes to the first in the
rule's examination order. The rules: `min-cost`, `max-cost`, `max-votes` (most voters
naming the project), `max-utility` (largest total utility) and `priority:FILE` (a text
file of project ids, one a line; the first tied project in the file wins, and where no
tied project is in the file all stay tied). The default chain, `min-cost,max-utility`,
is the rule's own."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import TypedDict

TIE_RULES = ("min-cost", "max-cost", "max-votes", "max-utility", "priority")
DEFAULT_TIE_BREAK = "min-cost,max-utility"
EXAMINATION_ORDER = "examination order"


class NativeChain(TypedDict):
    """The keyword arguments of quorix._record's functions that carry a chain."""

    tie_break: list[str]
    priority: list[str]


@dataclass(frozen=True)
class TieBreak:
    rules: tuple[str, ...]  # names of TIE_RULES, in order
    priority: tuple[str, ...] = ()  # the priority file's project ids, in order
    text: str = DEFAULT_TIE_BREAK  # the chain as given (priority:FILE with the file's name)

    @property
    def is_default(self) -> bool:
        return self.rules == ("min-cost", "max-utility")

    def link(self, k: int) -> str | None:
        """What decided a tie, from the link the rule reports: None where there was no tie
        (-1), the rule's name (priority:FILE for the priority file), or "examination order"."""
        if k < 0:
            return None
        if k >= len(self.rules):
            return EXAMINATION_ORDER
        rule = self.rules[k]
        return next(part for part in self.text.split(",") if part.startswith("priority:")) \
            if rule == "priority" else rule


def native_chain(chain: TieBreak) -> NativeChain:
    """The chain as the keyword arguments of quorix._record's functions."""
    return {"tie_break": list(chain.rules), "priority": list(chain.priority)}


def parse_tie_break(text: str) -> TieBreak:
    """A chain from its text, `RULE[,RULE...]`; priority:FILE reads FILE (one project id a
    line; blank lines and surrounding spaces ignored). ValueError says what is wrong."""
    rules: list[str] = []
    priority: tuple[str, ...] = ()
    for part in text.split(","):
        rule = part.strip()
        name, _, file = rule.partition(":")
        if name in rules:
            raise ValueError(f"tie-break: {name} named twice")
        if name == "priority":
            if not file:
                raise ValueError("tie-break: priority needs a file: priority:FILE")
            priority = read_priority(file)
        elif file or name not in TIE_RULES:
            raise ValueError(f"tie-break: unknown rule {rule!r} (choose from min-cost, max-cost, max-votes, "
                             "max-utility, priority:FILE)")
        rules.append(name)
    return TieBreak(tuple(rules), priority, ",".join(r.strip() for r in text.split(",")))


def read_priority(path: str) -> tuple[str, ...]:
    try:
        text = Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as exc:
        raise ValueError(f"tie-break: cannot read the priority file {path}: {getattr(exc, 'strerror', None) or exc}") \
            from None
    return tuple(line.strip() for line in text.splitlines() if line.strip())


def tie_break_of(chain: str | TieBreak | None) -> TieBreak:
    """A chain given as text, as a TieBreak, or None for the default."""
    if chain is None:
        return parse_tie_break(DEFAULT_TIE_BREAK)
    return chain if isinstance(chain, TieBreak) else parse_tie_break(chain)
