"""What an explanation is built from: the rule's record of the run whose outcome is
returned, gathered per project (each round it was open in) and, after the add-one
completion with greedy by votes, what greedy had left at each project's turn."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

from ..election import Election
from ..rules import Record, Round, Run, cost_of, fill_greedy, greedy_order, vote_counts


@dataclass(frozen=True)
class Seen:
    """One project in one round of the returned run."""

    round: int  # 1-based; the closing round (no winner) is len(rounds) + 1
    status: int
    count: float
    money: float
    winner: int  # -1 in the closing round


@dataclass(frozen=True)
class Facts:
    election: Election
    record: Record
    run: Run  # the run whose outcome is returned
    utility: str
    completion: str
    names: Sequence[str]  # the projects in play (Record.projects)
    index: dict[str, int]  # a project in play -> its position in `names`
    votes: dict[str, int]  # per project, the votes that name it
    rule_outcome: list[str]  # what equal shares (with its completion) bought, in purchase order
    outcome: list[str]  # the outcome returned: rule_outcome, then what greedy by votes bought (add1-greedy)
    seen: list[list[Seen]]  # per project in play, the rounds it was open in
    greedy_left: dict[str, float]  # what greedy by votes had left at each project's turn (add1-greedy)


def gather(election: Election, record: Record, utility: str, completion: str) -> Facts:
    run = record.runs[record.returned]
    names = record.projects
    rule_outcome = [names[p] for p in run.outcome]
    outcome = fill_greedy(election, rule_outcome) if completion == "add1-greedy" else rule_outcome
    return Facts(election, record, run, utility, completion, names, {p: i for i, p in enumerate(names)},
                 vote_counts(election), rule_outcome, outcome, rounds_seen(run, len(names)),
                 greedy_left(election, rule_outcome, outcome) if completion == "add1-greedy" else {})


def rounds_seen(run: Run, projects: int) -> list[list[Seen]]:
    """Per project in play, each round of the run it was open in, the closing one included."""
    seen: list[list[Seen]] = [[] for _ in range(projects)]
    rounds: list[Round] = list(run.rounds) + ([run.last] if run.last is not None else [])
    for r, rnd in enumerate(rounds, start=1):
        for p, status, count, held in zip(rnd.open, rnd.status, rnd.counts, rnd.money_behind):
            seen[p].append(Seen(r, status, count, held, rnd.winner))
    return seen


def greedy_left(election: Election, rule_outcome: list[str], outcome: list[str]) -> dict[str, float]:
    """What greedy by votes, after the rule's outcome, had left when it reached each
    project the rule did not fund."""
    bought = set(outcome[len(rule_outcome):])
    funded = set(rule_outcome)
    left = election.budget - cost_of(election, rule_outcome)
    at: dict[str, float] = {}
    for p in greedy_order(election):
        if p not in funded:
            at[p] = left
            if p in bought:
                left -= election.projects[p].cost
    return at
