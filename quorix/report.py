"""Reporting: text tables for one election, the CSV of a batch, and the charts."""

from __future__ import annotations

import csv
from collections.abc import Iterable, Sequence
from pathlib import Path
from typing import TYPE_CHECKING, TextIO

from .pabulib import Election
from .outcomes import METRICS, Evaluation, Values, csv_columns, outcome_label
from .run import city_selection, cost_of, vote_counts

if TYPE_CHECKING:
    from .batch import FileResult


def money(x: float) -> str:
    """An amount with digit groups; cents only where the amount has them."""
    return f"{x:,.0f}" if float(x).is_integer() else f"{x:,.2f}"


def summary(election: Election) -> str:
    currency = election.meta.get("currency", "")
    return (f"{election.title() or election.path}: {len(election.votes):,} voters, {len(election.projects)} projects, "
            f"{election.vote_type} votes, budget {money(election.budget)} {currency}").rstrip()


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
    lines = [f"Voter metrics ({len(election.votes):,} voters):",
             f"  {'outcome':<36} {'projects':>8} {'spent':>14} {'of budget':>9} {'voters with a funded project':>29}"]
    for label, m in metrics_rows(election, evaluation):
        spent = float(m["spent"] or 0)
        share = f"{spent / election.budget:.1%}" if election.budget > 0 else "-"
        lines.append(f"  {label:<36} {m['selected']:>8} {money(spent):>14} {share:>9} {m['satisfied'] or 0:>29.1%}")
    return "\n".join(lines)


def csv_header() -> list[str]:
    """The batch table's columns: the election's facts, the first outcome columns,
    `seconds`, then the columns added since: `election` and the newer outcome columns."""
    first, rest = csv_columns()
    return [*FACTS, *(c for c, _, _ in first), "seconds", "election", *(c for c, _, _ in rest)]


FACTS = ("file", "status", "message", "warnings", "vote_type", "voters", "projects", "budget")
FORMS = {m.key: m.form for m in METRICS}


def write_csv(results: Iterable[FileResult], out: TextIO) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(csv_header())
    for result in results:
        writer.writerow(csv_cells(result))


def csv_cells(result: FileResult) -> list[str]:
    """One row of the batch table, as the text of its cells."""
    first, rest = csv_columns()
    forms = {c: FORMS[m] for c, _, m in first + rest} | {"seconds": "seconds", "budget": "money"}
    row = {name: getattr(result, name) for name in FACTS} | result.values | {
        "seconds": result.seconds, "election": result.election}
    return [_cell(forms.get(name, ""), row.get(name)) for name in csv_header()]


def read_csv(source: TextIO) -> list[FileResult]:
    """The rows of a batch table written by write_csv (columns it does not have are empty)."""
    from .batch import FileResult

    first, rest = csv_columns()
    results = []
    for row in csv.DictReader(source):
        facts = {name: row.get(name) or "" for name in FACTS}
        results.append(FileResult(
            facts["file"], facts["status"], facts["message"], facts["warnings"], facts["vote_type"],
            _int(facts["voters"]), _int(facts["projects"]), _number(facts["budget"]),
            {c: _number(row.get(c) or "") for c, _, _ in first + rest},
            float(row.get("seconds") or 0.0), election=row.get("election") or ""))
    return results


def _int(text: str) -> int | None:
    return int(text) if text else None


def _number(text: str) -> float | int | None:
    """A cell as write_csv wrote it: empty (None), a whole number (int) or a fraction."""
    if not text:
        return None
    try:
        return int(text)
    except ValueError:
        return float(text)


def _cell(form: str, value: object) -> str:
    """Shares and other fractions with six decimals, seconds with three, amounts as
    written (whole amounts without a decimal point)."""
    if value is None:
        return ""
    if isinstance(value, float):
        if form in ("share", "number"):
            return f"{value:.6f}"
        if form == "seconds":
            return f"{value:.3f}"
        return str(int(value)) if value.is_integer() else repr(round(value, 6))
    return str(value)


def plot_comparison(election: Election, outcome: Sequence[str], rule: str, path: str | Path) -> None:
    """A bar per project (most votes on the left), its height the cost, its colour the
    rule or rules that selected it."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch
    from matplotlib.ticker import FuncFormatter

    votes = vote_counts(election)
    ours = set(outcome)
    city_rule = election.meta.get("rule", "city")
    order = sorted(election.projects, key=lambda p: -votes[p])
    kinds = {
        "both": ("#2b7bba", "selected by both"),
        "ours": ("#e08214", f"{rule} only"),
        "city": ("#8e6bb0", f"{city_rule} (city) only"),
        "none": ("#d9d9d9", "selected by neither"),
    }

    city_set = set(city_selection(election))

    def kind(p: str) -> str:
        city = p in city_set
        return "both" if p in ours and city else "ours" if p in ours else "city" if city else "none"

    fig, ax = plt.subplots(figsize=(max(8.0, 0.14 * len(order) + 3), 5.2), layout="constrained")
    ax.bar(range(len(order)), [election.projects[p].cost for p in order],
           color=[kinds[kind(p)][0] for p in order], width=0.8)
    ax.set_yscale("log")
    ax.yaxis.set_major_formatter(FuncFormatter(lambda y, _: f"{y:,.0f}"))
    ax.set_xlim(-1, len(order))
    ax.set_xticks([])
    ax.set_xlabel("projects, most votes on the left")
    currency = election.meta.get("currency", "")
    ax.set_ylabel(f"cost {currency}".strip())
    ax.set_title(f"{election.title()}: {rule} and the city's selection\n"
                 f"budget {money(election.budget)}; {rule} spends {money(cost_of(election, ours))} on {len(ours)} projects, "
                 f"the city {money(cost_of(election, city_set))} on {len(city_set)}", fontsize=10)
    present = {kind(p) for p in order}
    ax.legend(handles=[Patch(color=c, label=label) for k, (c, label) in kinds.items() if k in present],
              loc="upper left", bbox_to_anchor=(1.0, 1.0), fontsize=9, frameon=False)
    ax.grid(axis="y", color="#eeeeee", linewidth=0.6)
    ax.set_axisbelow(True)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_batch(results: Sequence[FileResult], path: str | Path) -> int:
    """Per election, the share of voters with a funded project under equal shares
    (add-one) against the city's selection (greedy by votes where the file marks none).
    Returns the number of elections drawn."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(6.4, 6.0), layout="constrained")
    drawn = 0
    city: list[tuple[float, float]] = []
    greedy: list[tuple[float, float]] = []
    for r in results:
        ours, by_city, by_greedy = (r.values.get(c) for c in ("satisfied", "city_satisfied", "greedy_satisfied"))
        if r.status != "ok" or ours is None:
            continue
        if by_city is not None:
            city.append((by_city, ours))
        elif by_greedy is not None:
            greedy.append((by_greedy, ours))
    series = [("city's selection", "#2b7bba", city),
              ("greedy by votes (no selection in the file)", "#e08214", greedy)]
    for label, colour, xy in series:
        if xy:
            ax.scatter([x for x, _ in xy], [y for _, y in xy], s=14, color=colour, alpha=0.75,
                       label=f"{label}: {len(xy)}")
            drawn += len(xy)
    ax.plot([0, 1], [0, 1], color="#999999", linewidth=0.8, linestyle="--")
    ax.set_xlim(0, 1)
    ax.set_ylim(0, 1)
    ax.set_xlabel("voters with a funded project: the city's selection")
    ax.set_ylabel("voters with a funded project: equal shares (add-one)")
    ax.set_title(f"{drawn} elections; above the diagonal, equal shares satisfies more voters", fontsize=10)
    if drawn:
        ax.legend(loc="lower right", fontsize=9, frameon=False)
    ax.grid(color="#eeeeee", linewidth=0.6)
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return drawn
