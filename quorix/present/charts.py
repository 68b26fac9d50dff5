"""Charts drawn with matplotlib: one election's outcome beside the city's selection, and
a batch's elections against each other."""

from __future__ import annotations

from collections.abc import Sequence
from pathlib import Path

from ..analysis import FileResult
from ..election import Election
from ..explain.figures import money
from ..rules import city_selection, cost_of, vote_counts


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
