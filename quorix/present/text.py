"""Terminal tables for one election: its summary line, an outcome, the comparison with
the city's selection, and the metrics of each outcome."""

from __future__ import annotations

from collections.abc import Sequence

from ..analysis import Evaluation, Values, outcome_label
from ..election import Election
from ..explain.figures import money
from ..rules import UTILITY_MEANING, city_selection, cost_of, default_utility, vote_counts


def summary(election: Election) -> str:
    currency = election.meta.get("currency", "")
    return (f"{election.title() or election.path}: {election.voter_count:,} voters, {len(election.projects)} projects, "
            f"{election.vote_type} votes, budget {money(election.budget)} {currency}").rstrip()


def default_utility_note(election: Election) -> str:
    """The line that says which utility a run took where none was named, and why."""
    utility = default_utility(election)
    return (f"Utilities: {utility} ({UTILITY_MEANING[utility]}), the default for {election.vote_type} votes; "
            "--utility chooses another.")


def format_outcome(election: Election, outcome: Sequence[str], title: str) -> str:
    """The bought projects in purchase order, then the budget spent."""
    votes = vote_counts(election)
    lines = [title, f"  {'#':>3} {'id':>6} {'cost':>12} {'votes':>7}  name"]
    for i, p in enumerate(outcome, start=1):
        pr = election.projects[p]
        lines.append(f"  {i:>3} {p:>6} {money(pr.cost):>12} {votes[p]:>7,}  {pr.name[:64]}")
    spent = cost_of(election, outcome)
    share = f" ({spent / election.budget:.1%})" if election.budget > 0 else ""
    lines.append(f"  spent {money(spent)} of {money(election.budget)}{share} on {len(outcome)} projects")
    return "\n".join(lines)


def format_comparison(election: Election, outcome: Sequence[str], rule: str) -> str:
    """The outcome beside the projects the file marks as selected."""
    city_rule = election.meta.get("rule", "the city's rule")
    if not election.has_selection:
        return f"The file does not mark which projects {city_rule} selected: nothing to compare."
    ours = set(outcome)
    city = city_selection(election)
    votes = vote_counts(election)
    groups = [
        ("both", [p for p in outcome if p in city]),
        (f"{rule} only", [p for p in outcome if p not in city]),
        (f"{city_rule} only", [p for p in city if p not in ours]),
    ]
    lines = [f"Compared with the city's selection ({city_rule}, {len(city)} projects):"]
    for label, group in groups:
        spent = cost_of(election, group)
        lines.append(f"  {label:<28} {len(group):>3} projects {money(spent):>14}")
    for label, group in groups[1:]:
        if group:
            lines.append(f"  {label}:")
            for p in group:
                pr = election.projects[p]
                lines.append(f"    {p:>6} {money(pr.cost):>12} {votes[p]:>7,}  {pr.name[:60]}")
    return "\n".join(lines)


def metrics_rows(election: Election, evaluation: Evaluation) -> list[tuple[str, Values]]:
    """The outcomes the election has, labelled, with their metrics."""
    return [(outcome_label(election, k), v) for k, v in evaluation.metrics.items()]


def format_metrics(election: Election, evaluation: Evaluation) -> str:
    lines = [f"Voter metrics ({election.voter_count:,} voters):",
             f"  {'outcome':<36} {'projects':>8} {'spent':>14} {'of budget':>9} {'voters with a funded project':>29}"]
    for label, m in metrics_rows(election, evaluation):
        spent = float(m["spent"] or 0)
        share = f"{spent / election.budget:.1%}" if election.budget > 0 else "-"
        lines.append(f"  {label:<36} {m['selected']:>8} {money(spent):>14} {share:>9} {m['satisfied'] or 0:>29.1%}")
    return "\n".join(lines)
