"""The results page of an election, and the index page of a batch: single HTML files that
carry their styles, scripts, data and charts, and make no network request.

Python gathers plain data here; the templates in quorix/present/templates hold the markup
(Jinja2, autoescaping on), and the charts are drawn in the browser by the Chart.js file
shipped in quorix/present/vendor."""

from __future__ import annotations

import math
import os
from collections import Counter
from collections.abc import Sequence
from functools import cache
from importlib import resources
from pathlib import Path
from urllib.parse import quote
from typing import Any

import jinja2

from ..analysis import DEFAULT_CHOICES, METRICS, OUTCOME, Evaluation, FileResult, csv_columns, districts, evaluate, \
    outcome_label
from ..election import Election
from ..explain import explain_election, rule_outcomes
from ..explain.figures import figure, money
from ..proportionality.document import OutcomeAudit
from ..rules import Choices, utility_of, vote_counts
from ..rules.exact import Certificate
from .proportionality import audit_context

COMPLETION_LABELS = {"none": "none (equal shares alone)", "add1": "add-one",
                     "add1-greedy": "add-one, then greedy by votes", "greedy": "greedy by votes after equal shares"}
MAX_FUNDED = 10  # the voters chart's last bar: this many funded projects or more


@cache
def _environment() -> jinja2.Environment:
    env = jinja2.Environment(loader=jinja2.PackageLoader("quorix.present", "templates"),
                             autoescape=jinja2.select_autoescape(default=True, default_for_string=True),
                             trim_blocks=True, lstrip_blocks=True, undefined=jinja2.StrictUndefined,
                             auto_reload=False)
    env.filters["money"] = money
    env.filters["value"] = _value
    env.filters["figure"] = figure
    return env


@cache
def _chart_js() -> str:
    """Chart.js, without its source-map comment (a browser's tools would ask for the map)."""
    text = resources.files("quorix.present").joinpath("vendor/chart.umd.min.js").read_text(encoding="utf-8")
    return "\n".join(line for line in text.splitlines() if not line.startswith("//# sourceMappingURL"))


def _value(value: object, form: str) -> str:
    """A metric's value for a table cell."""
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "–"
    if form == "share":
        return f"{float(value):.1%}"  # type: ignore[arg-type]
    if form == "money":
        return money(round(float(value), 2))  # type: ignore[arg-type]
    if form == "number":
        return f"{float(value):.2f}"  # type: ignore[arg-type]
    return f"{value:,}"


def _number(x: object) -> float | None:
    """A finite number for the page's data, None for anything else."""
    if isinstance(x, (int, float)) and math.isfinite(x):
        return float(x)
    return None


def election_context(election: Election, utility: str | None = None, completion: str = "add1",
                     evaluation: Evaluation | None = None, choices: Choices = DEFAULT_CHOICES,
                     explained: dict[str, Any] | None = None) -> dict[str, Any]:
    """What the election's page shows, as plain data. evaluation and explained (the
    explanation document of the same election, utility, completion and choices) are
    computed here where not given, the outcomes of the explanation's runs not made again.
    utility: None for the election's default (quorix.default_utility)."""
    utility = utility_of(election, utility)
    if explained is None:
        explained = explain_election(election, utility, completion, choices)
    if evaluation is None:
        known = None if explained.get("arithmetic") == "exact" else rule_outcomes(explained)
        evaluation = evaluate(election, utility, completion=completion, choices=choices, known=known)
    chosen = evaluation.chosen
    present = [k for k, o in evaluation.outcomes.items() if o is not None]
    funded = {k: set(evaluation.outcomes[k] or []) for k in present}
    votes = vote_counts(election)
    about = explained["projects"]
    currency = election.meta.get("currency", "")

    projects = []
    for p, pr in election.projects.items():
        facts = about.get(p, {})
        projects.append({
            "id": p, "name": pr.name, "cost": pr.cost, "votes": votes[p],
            "effective_votes": _number(facts.get("effective_votes")),
            "funded": {k: p in funded[k] for k in present},
            "explanation": facts.get("explanation", ""),
        })
    names = {p: pr.name for p, pr in election.projects.items()}
    rounds = []
    for i, r in enumerate(explained["rounds"], start=1):
        counts = sorted(((q, _number(c)) for q, c in r.get("counts", {}).items() if _number(c) is not None),
                        key=lambda qc: -(qc[1] or 0.0))
        rounds.append({"round": i, "winner": r["winner"], "name": names.get(r["winner"], ""),
                       "effective_votes": _number(r.get("effective_votes")), "price": _number(r.get("price")),
                       "counts": [[q, names.get(q, ""), c] for q, c in counts]})

    # Voters: how many have 0, 1, 2, ... of their projects funded, per outcome.
    tallies = {k: Counter(min(c, MAX_FUNDED) for c in evaluation.voters[k].count) for k in present}
    top = max((n for t in tallies.values() for n, v in t.items() if v), default=0)
    bars = range(max(top, 1) + 1)
    voters_chart = {
        "labels": [str(n) if n < MAX_FUNDED else f"{n}+" for n in bars],
        "datasets": [{"label": outcome_label(election, k), "data": [tallies[k].get(n, 0) for n in bars]}
                     for k in present],
    }

    # Equal shares: the money dealt out in the adopted run, spent on what it bought, kept.
    # The figures are the record's: the run's budget and the cost of what it bought.
    run = explained["completion_runs"][explained["returned_run"]]
    started, spent = float(run["budget"]), float(run["cost"])
    n = election.voter_count
    money_chart = {"started": started, "spent": spent, "kept": started - spent, "voters": n,
                   "each": started / n if n else 0.0, "budget": election.budget}

    metric_rows = [{"label": outcome_label(election, k), "key": k, "values": evaluation.metrics[k]} for k in present]
    district_rows = [{"name": d.name, "voters": d.voters, "deserved": d.deserved * election.budget,
                      "deserved_share": d.deserved, "spent": [d.spent.get(k, 0.0) for k in present]}
                     for d in districts(election, evaluation.outcomes)]

    points = []
    for p, pr in election.projects.items():
        lat, lon = (_float(pr.fields.get(c, "")) for c in ("latitude", "longitude"))
        if lat is not None and lon is not None:
            points.append({"id": p, "name": pr.name, "x": lon, "y": lat, "funded": p in funded[chosen]})

    warnings = [str(w) for w in election.warnings]
    return {
        "title": election.title() or Path(election.path).name,
        "file": Path(election.path).name,
        "facts": [("voters", f"{n:,}"), ("projects", f"{len(election.projects):,}"),
                  ("budget", f"{money(election.budget)} {currency}".strip()), ("vote type", election.vote_type),
                  ("rule", "Method of Equal Shares"), ("utilities", utility),
                  ("completion", COMPLETION_LABELS[completion]), *_choice_facts(choices, evaluation)],
        "about": [("city's rule" if k == "rule" else k.replace("_", " "), v) for k, v in election.meta.items()
                  if k in ("country", "unit", "subunit", "instance", "district", "date_begin", "date_end", "rule")],
        "warnings": warnings,
        "chosen": chosen,
        "chosen_label": OUTCOME[chosen].label,
        "headline": _headline(election, evaluation, chosen),
        "summary": str(explained.get("summary", "")),
        "outcomes": [{"key": k, "label": outcome_label(election, k)} for k in present],
        "reference": outcome_label(election, evaluation.reference),
        "projects": projects,
        "max": {"cost": max((p["cost"] for p in projects), default=0) or 1,
                "votes": max((p["votes"] for p in projects), default=0) or 1,
                "effective_votes": max((p["effective_votes"] or 0 for p in projects), default=0) or 1},
        "metrics": METRICS,
        "metric_rows": metric_rows,
        "districts": district_rows,
        "data": {"rounds": rounds, "voters": voters_chart, "money": money_chart, "points": points,
                 "currency": currency},
        "has_rounds": bool(rounds),
        "has_points": bool(points),
        "chart_js": _chart_js(),
    }


def _choice_facts(choices: Choices, evaluation: Evaluation) -> list[tuple[str, str]]:
    """The choices other than the defaults, and the comparison's counts."""
    facts = []
    if not choices.tie_break.is_default:
        facts.append(("tie-break", choices.tie_break.text))
    if choices.add1_step != 1:
        facts.append(("add-one step", f"{choices.add1_step:,} per voter"))
    c = evaluation.comparison
    if c is not None:
        facts.append(("comparison", f"{c.setting}: {c.prefer_equal_shares:,} voters prefer equal shares, "
                                    f"{c.prefer_greedy:,} greedy by votes; {c.adopted} adopted"))
    return facts


def _headline(election: Election, evaluation: Evaluation, chosen: str) -> dict[str, str]:
    m = evaluation.metrics[chosen]
    ref = evaluation.metrics[evaluation.reference]
    return {"projects": f"{m['selected']}", "spent": money(float(m["spent"] or 0)),
            "share": f"{float(m['spent'] or 0) / election.budget:.1%}" if election.budget > 0 else "–",
            "satisfied": _value(m["satisfied"], "share"), "reference": outcome_label(election, evaluation.reference),
            "reference_satisfied": _value(ref["satisfied"], "share")}


def _float(text: str) -> float | None:
    try:
        x = float(text.strip().replace(",", "."))
    except ValueError:
        return None
    return x if math.isfinite(x) else None


def election_page(election: Election, utility: str | None = None, completion: str = "add1",
                  evaluation: Evaluation | None = None, choices: Choices = DEFAULT_CHOICES,
                  certificate: Certificate | None = None, explained: dict[str, Any] | None = None,
                  audits: Sequence[OutcomeAudit] | None = None) -> str:
    """certificate: the exact-arithmetic certificate of the outcome, shown beside it
    (quorix report --exact, quorix batch --html --exact); none by default. explained: as
    for election_context. audits: the proportionality audit of the outcomes
    (quorix.proportionality.document.audit_election), the page's section on it."""
    context = election_context(election, utility, completion, evaluation, choices, explained)
    context |= {"certificate": certificate, "certificate_lines": certificate.lines() if certificate else [],
                "audit": audit_context(election, audits) if audits else None}
    return _environment().get_template("election.html").render(context)


def write_election_page(election: Election, path: str | Path, utility: str | None = None, completion: str = "add1",
                        evaluation: Evaluation | None = None, choices: Choices = DEFAULT_CHOICES,
                        certificate: Certificate | None = None, explained: dict[str, Any] | None = None,
                        audits: Sequence[OutcomeAudit] | None = None) -> None:
    _write(Path(path), election_page(election, utility, completion, evaluation, choices, certificate, explained,
                                     audits))


def index_page(results: Sequence[FileResult], title: str = "Participatory budgets") -> str:
    """The batch table: a row per file, linking to its page where one was written."""
    first, _ = csv_columns()
    forms = {m.key: m.form for m in METRICS}
    columns = [{"column": c, "label": _column_label(o, m), "form": forms[m]} for c, o, m in first]
    rows = [{"file": r.file, "page": quote(r.page), "status": r.status, "message": r.message,
             "vote_type": r.vote_type, "voters": r.voters, "projects": r.projects, "budget": r.budget,
             "values": [r.values.get(c["column"]) for c in columns]} for r in results]
    ok = sum(1 for r in results if r.status == "ok")
    return _environment().get_template("index.html").render(
        title=title, columns=columns, rows=rows, ok=ok, failed=len(results) - ok)


def _column_label(outcome: str, metric: str) -> str:
    return f"{OUTCOME[outcome].label}: {next(m.label for m in METRICS if m.key == metric)}"


def write_index_page(results: Sequence[FileResult], folder: str | Path, title: str = "Participatory budgets") -> Path:
    path = Path(folder) / "index.html"
    _write(path, index_page(results, title))
    return path


def _write(path: Path, text: str) -> None:
    """Written to a temporary file beside it, then renamed: a reader never sees half a page."""
    path.parent.mkdir(parents=True, exist_ok=True)
    part = path.with_name(path.name + ".part")
    part.write_text(text, encoding="utf-8")
    os.replace(part, path)

