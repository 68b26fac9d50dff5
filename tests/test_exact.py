"""The exact engine (equal shares and its add-one completion with no operation rounding)
and the certificate that compares it with the double rule of quorixbindings."""

import math
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import es_exact_oracle
import quorixbindings as qb
from es_oracle import MISSING
from quorix import read_pb
from quorix.rules.exact import certify_election, certify_equal_shares, exact_args, exact_equal_shares

D = Decimal
INF, NAN = math.inf, math.nan
DATA = Path(__file__).resolve().parent.parent / "data"


def double_rule(completion):
    return qb.equal_shares_add1 if completion == "add1" else qb.equal_shares_utils


def election(voters, projects, budget):
    """projects: {name: (cost, [(voter, utility)...], total or None)}"""
    cost = {p: c for p, (c, _, _) in projects.items()}
    sup = {p: s for p, (_, s, _) in projects.items() if s is not None}
    tot = {p: t for p, (_, s, t) in projects.items() if t is not None}
    return voters, list(projects), cost, sup, tot, budget


PQR = election(["a", "b", "c"], {"P": (9, [("a", 1), ("b", 1), ("c", 1)], 3), "Q": (12, [("a", 2), ("b", 1)], 3),
                                 "R": (10, [("c", 3)], 3)}, 30)

# Elections whose numbers the double rule computes without rounding (whole numbers and
# halves), among them every value that is not a finite number: the exact engine must take
# the double rule's decisions there.
UNROUNDED = [
    pytest.param(PQR, id="three-way-tie-then-capped-price"),
    pytest.param(PQR[:5] + (31,), id="completion-reruns-until-R-fits"),
    pytest.param(election(["a"], {"Z": (1, [("a", 0)], 0), "P": (1, [("a", 1)], 1)}, 4),
                 id="total-utility-0-price-infinite-count-0"),
    pytest.param(election(["a"], {"Z": (2, [("a", 0)], 0)}, 4), id="zero-utility-project-alone"),
    pytest.param(election(["a", "b"], {"M": (4, [("a", 1), ("b", 1)], 1), "P": (2, [("a", 1)], 1)}, 8),
                 id="total-below-supporters-open-utility-falls-to-0"),
    pytest.param(election(["a", "b"], {"N": (2, [("a", -1), ("b", 2)], 1), "P": (2, [("b", 1)], 1)}, 8),
                 id="negative-utility"),
    pytest.param(election(["a", "b"], {"N": (1, [("a", 1)], -1), "P": (8, [("b", 1)], 1)}, 2),
                 id="negative-remembered-count-stops-examination"),
    pytest.param(PQR[:5] + (-30,), id="negative-budget"),
    pytest.param(PQR[:5] + (-0.0,), id="negative-zero-budget"),
    pytest.param(PQR[:5] + (NAN,), id="nan-budget"),
    pytest.param(PQR[:5] + (INF,), id="infinite-budget"),
    pytest.param(PQR[:5] + (-INF,), id="minus-infinite-budget"),
    pytest.param(election(["a"], {"I": (INF, [("a", 1)], 1), "P": (1, [("a", 1)], 1)}, 5), id="infinite-cost"),
    pytest.param(election(["a"], {"I": (NAN, None, None), "Z": (-0.0, None, None), "P": (1, [("a", 1)], 1)}, 5),
                 id="nan-and-negative-zero-costs-never-in-play"),
    pytest.param(election(["a"], {"P": (1, [("x", 1)], 1), "Q": (1, [("a", 1)], 1)}, 10),
                 id="supporter-outside-voters-holds-nothing"),
    pytest.param(election([], {"P": (1, [("a", 1)], 1)}, 5), id="no-voters"),
    pytest.param((["a"], ["P", "P"], {"P": 1}, {"P": [("a", 1)]}, {"P": 1}, 5), id="project-listed-twice"),
    pytest.param(election(["a", "b"], {"P": (5, [("a", 1)], 1), "Z": (0, None, None)}, 6),
                 id="completion-that-would-never-end"),
    pytest.param(election(["a"], {"A": (33, [("a", 1)], 1), "B": (0.5, [("a", 1)], 1),
                                  "G": (19.75, [("ghost", 1)], 1), "N": (0.5, [("a", 1)], -1)}, 52.5),
                 id="projects-never-bought-do-not-count-towards-what-fits"),
]


@pytest.mark.parametrize("completion", ["none", "add1"])
@pytest.mark.parametrize("args", UNROUNDED)
def test_exact_engine_takes_the_double_rules_decisions_where_nothing_rounds(args, completion):
    double = double_rule(completion)(*args)
    assert exact_equal_shares(*args, completion=completion) == double
    certificate = certify_equal_shares(*args, completion=completion)
    assert certificate.same and certificate.status() == "same"
    assert certificate.double_outcome == certificate.exact_outcome == double


# Elections where rounding decides the outcome, costs and budgets as decimals.
ROUNDING = [
    pytest.param(  # A and B reach exactly 7; in doubles A reaches 7.000000000000001
        (["a", "b"], ["A", "B"], {"A": D("0.28"), "B": D("0.26")}, {"A": [("a", 7)], "B": [("b", 7)]},
         {"A": 7, "B": 7}, D("0.66")), "none", ["A", "B"], ["B", "A"], 1, "A", "B", Fraction(7), id="tie-rounding-breaks"),
    pytest.param(  # three shares of 0.07 sum to 0.20999999999999996 in doubles
        (["a", "b", "c"], ["P"], {"P": D("0.21")}, {"P": [("a", 1), ("b", 1), ("c", 1)]}, {"P": 3}, D("0.21")),
        "none", [], ["P"], 1, None, "P", Fraction(3), id="shares-sum-short-of-the-budget"),
    pytest.param(  # 0.3 - 0.1 is 0.19999999999999998 in doubles, short of 0.2
        (["a"], ["A", "B"], {"A": D("0.1"), "B": D("0.2")}, {"A": [("a", 1)], "B": [("a", 1)]}, {"A": 1, "B": 1},
         D("0.3")), "none", ["A"], ["A", "B"], 2, None, "B", Fraction(1), id="tenths"),
    pytest.param(  # what B's supporters keep covers A exactly; in doubles it falls short
        (["a", "b", "c"], ["A", "B"], {"A": D("0.2"), "B": D("0.53")},
         {"A": [("a", 8), ("b", 1), ("c", 8)], "B": [("a", 7), ("b", 4), ("c", 8)]}, {"A": 17, "B": 19}, D("0.73")),
        "none", ["B"], ["B", "A"], 2, None, "A", Fraction(1140, 751), id="money-left-covers-the-cost-exactly"),
    pytest.param(  # 0.16 + 0.81 is 0.9700000000000001 in doubles: A does not fit, no rerun
        (["a", "b"], ["A", "B"], {"A": D("0.81"), "B": D("0.16")}, {"A": [("b", 2)], "B": [("a", 5)]},
         {"A": 2, "B": 5}, D("0.97")), "add1", ["B"], ["B", "A"], None, None, None, None,
        id="completion-adoption-turns-on-rounding"),
]


@pytest.mark.parametrize(
    ("args", "completion", "double", "exact", "round", "double_bought", "exact_bought", "exact_count"), ROUNDING)
def test_certificate_names_where_rounding_decides(args, completion, double, exact, round, double_bought, exact_bought,
                                                   exact_count):
    assert double_rule(completion)(*args) == double
    assert exact_equal_shares(*args, completion=completion) == exact
    c = certify_equal_shares(*args, completion=completion)
    assert (c.same, c.double_outcome, c.exact_outcome, c.round) == (False, double, exact, round)
    assert (c.double_bought, c.exact_bought, c.exact_count) == (double_bought, exact_bought, exact_count)
    if completion == "add1":
        assert (c.run, c.double_adopted, c.exact_adopted, c.exact_budget) == (1, None, True, Fraction(2))
        assert c.status() == "differs from rerun 1"
    else:
        assert c.status() == f"differs from round {round}"
    assert c.lines()[0] == "Exact arithmetic gives another outcome: rounding decided it."


def test_certificate_shows_both_counts_of_a_tie():
    c = certify_equal_shares(*ROUNDING[0].values[0])
    assert c.double_count == 7.000000000000001
    assert c.exact_count_of_double_bought == Fraction(7)
    assert math.isnan(c.double_count_of_exact_bought)  # pruned in doubles: remembered 7 < 7.000000000000001
    assert c.lines()[1] == "Round 1: doubles buy A (count 7.000000000000001), exact arithmetic buys B (count 7)."


@pytest.mark.parametrize(
    ("convert", "expected"),
    [(Fraction, ["A", "B"]), (Decimal, ["A", "B"]), (float, ["A"])],
    ids=["fraction", "decimal", "float"],
)
def test_inputs_are_taken_exactly(convert, expected):
    """Costs 0.1 and 0.2, budget 0.3: as Fraction or Decimal the tenths, and 0.3 - 0.1
    covers 0.2; as floats their binary values, and the float 0.3 less the float 0.1 falls
    short of the float 0.2, exactly as in doubles."""
    tenths = ROUNDING[2].values[0]
    to = float if convert is float else (lambda x: convert(str(x)))
    args = tenths[:2] + ({p: to(c) for p, c in tenths[2].items()},) + tenths[3:5] + (to(tenths[5]),)
    assert exact_equal_shares(*args) == expected
    assert es_exact_oracle.equal_shares(*args[:5], Fraction(args[5])) == expected
    assert certify_equal_shares(*args).same == (convert is float)


def test_whole_numbers_of_every_type_are_the_same():
    args = PQR[:2] + ({"P": Fraction(9), "Q": Decimal(12), "R": 10.0},) + PQR[3:5] + (Decimal("31.0"),)
    assert exact_equal_shares(*args, completion="add1") == qb.equal_shares_add1(*PQR[:5], 31) == ["P", "R", "Q"]


@pytest.mark.parametrize("completion", ["none", "add1"])
@pytest.mark.parametrize(
    "args",
    [
        pytest.param((["a"], ["P"], {}, {"P": [("a", 1)]}, {"P": 1}, D("1")), id="missing-cost"),
        pytest.param((["a"], ["P"], {"P": D("1")}, {}, {"P": 1}, D("1")), id="missing-supporters"),
        pytest.param((["a"], ["P"], {"P": D("1")}, {"P": [("a", 1)]}, {}, D("1")), id="missing-total"),
        pytest.param((["a"], ["P"], {"P": "1"}, {"P": [("a", 1)]}, {"P": 1}, 1), id="cost-a-string"),
        pytest.param((["a"], ["P"], {"P": 1}, {"P": [("a", 1.5)]}, {"P": 1}, 1), id="utility-a-float"),
        pytest.param((["a"], ["P"], {"P": 1}, {"P": [("a", 1)]}, {"P": 1}, "1"), id="budget-a-string"),
        pytest.param((["a"], "P", {"P": 1}, {"P": [("a", 1)]}, {"P": 1}, 1), id="projects-a-string"),
    ],
)
def test_bad_input_gets_the_double_rules_exception(args, completion):
    with pytest.raises(Exception) as double:
        double_rule(completion)(*args)
    for call in (exact_equal_shares, certify_equal_shares):
        with pytest.raises(type(double.value)) as exact:
            call(*args, completion=completion)
        assert str(exact.value) == str(double.value)
    if isinstance(double.value, IndexError):
        assert str(double.value) == MISSING


def test_unknown_completion():
    with pytest.raises(ValueError, match="completion must be 'none' or 'add1'"):
        exact_equal_shares(*PQR, completion="greedy")


@st.composite
def small_elections(draw):
    """1-3 voters, 1-4 projects with costs of two decimals, utilities 1-9, a supporter
    outside the voters now and then; the totals match the supporters."""
    voters = [f"v{i}" for i in range(draw(st.integers(1, 3)))]
    projects = ["A", "B", "C", "D"][: draw(st.integers(1, 4))]
    cost = {p: D(draw(st.integers(1, 100))) / 100 for p in projects}
    supporters = {}
    for p in projects:
        chosen = draw(st.lists(st.sampled_from(voters + ["ghost"]), min_size=1, max_size=3, unique=True))
        supporters[p] = [(v, draw(st.integers(1, 9))) for v in chosen]
    total = {p: sum(u for _, u in supporters[p]) for p in projects}
    return voters, projects, cost, supporters, total, D(draw(st.integers(1, 150))) / 100


@given(small_elections(), st.sampled_from(["none", "add1"]))
def test_exact_engine_agrees_with_fraction_transcription_and_certificate_with_both(args, completion):
    fraction_args = args[:2] + ({p: Fraction(c) for p, c in args[2].items()},) + args[3:5] + (Fraction(args[5]),)
    oracle = (es_exact_oracle.equal_shares if completion == "none" else es_exact_oracle.equal_shares_add1)
    expected = oracle(*fraction_args)
    if expected is None:  # a completion that does not end within the transcription's reruns
        return
    assert exact_equal_shares(*args, completion=completion) == expected
    c = certify_equal_shares(*args, completion=completion)
    double = double_rule(completion)(*args)
    assert (c.double_outcome, c.exact_outcome, c.same) == (double, expected, double == expected)
    if completion == "none" and not c.same:
        parts = next(k for k in range(len(double) + 1) if k == len(double) or k == len(expected)
                     or double[k] != expected[k])
        assert c.round == parts + 1
        assert (c.double_bought, c.exact_bought) == (
            double[parts] if parts < len(double) else None, expected[parts] if parts < len(expected) else None)


@pytest.mark.parametrize("utility", ["cost", "approval"])
def test_election_from_a_file_is_checked_on_its_decimals(utility):
    election = read_pb(DATA / "Poland_Czestochowa_2020_Bleszno.pb.gz")
    args = exact_args(election, utility)
    assert isinstance(args[5], Decimal) and float(args[5]) == election.budget
    assert all(float(args[2][p]) == pr.cost for p, pr in election.projects.items())
    for completion in ("none", "add1"):
        c = certify_election(election, utility, completion)
        assert c.same and c.filtered and c.double_outcome == c.exact_outcome
        assert c.exact_outcome == exact_equal_shares(*args, completion=completion)


@pytest.mark.parametrize("completion", ["none", "add1"])
def test_filter_leaves_exact_ties_to_the_exact_engine(completion):
    """Two projects reach exactly the same count, 2.25, each with a capped supporter: the
    bounds cannot order them, and the exact engine decides (the first in order of the
    projects, as in doubles)."""
    args = (["a", "b", "c", "d"], ["A", "B"], {"A": D("1.8"), "B": D("1.8")},
            {"A": [("a", 1), ("b", 2)], "B": [("c", 1), ("d", 2)]}, {"A": 3, "B": 3}, 4)
    c = certify_equal_shares(*args, completion=completion)
    assert (c.same, c.filtered, c.exact_outcome) == (True, False, ["A", "B"])


TENTHS_PB = "META\nkey;value\nbudget;0.3\nvote_type;approval\nPROJECTS\nproject_id;cost;name\nA;0.1;First\nB;0.2;Second\n" \
            "VOTES\nvoter_id;vote\n1;A,B\n"


@pytest.fixture
def tenths(tmp_path):
    """One voter, budget 0.3, projects of 0.1 and 0.2: in doubles 0.3 - 0.2 leaves 0.09999999999999998."""
    folder = tmp_path / "elections"
    folder.mkdir()
    (folder / "tenths.pb").write_text(TENTHS_PB)
    return folder / "tenths.pb"


def quorix(*argv):
    import contextlib
    import io

    from quorix.cli import main
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = main([str(a) for a in argv])
    return status, out.getvalue()


def test_run_prints_the_certificate_after_the_outcomes(tenths):
    status, plain = quorix(tenths, "--completion", "none", "--utility", "cost")
    status_exact, text = quorix(tenths, "--completion", "none", "--utility", "cost", "--exact")
    assert status == status_exact == 0
    assert text.startswith(plain)
    assert text[len(plain):].splitlines() == [
        "", "Exact arithmetic gives another outcome: rounding decided it.",
        "Round 2: doubles buy nothing (the run ends), exact arithmetic buys A (count 1).",
        "Outcome in doubles: B", "Outcome exactly:    B, A"]


def test_batch_adds_the_exact_column_only_when_asked(tenths, tmp_path):
    import csv
    plain, exact = tmp_path / "plain.csv", tmp_path / "exact.csv"
    election = DATA / "Poland_Czestochowa_2020_Bleszno.pb.gz"
    (tenths.parent / election.name).write_bytes(election.read_bytes())
    assert quorix("batch", tenths.parent, "--jobs", "1", "--csv", plain)[0] == 0
    assert quorix("batch", tenths.parent, "--jobs", "1", "--csv", exact, "--exact")[0] == 0
    plain_rows = list(csv.reader(plain.read_text().splitlines()))
    exact_rows = list(csv.reader(exact.read_text().splitlines()))
    assert "exact" not in plain_rows[0] and exact_rows[0] == plain_rows[0] + ["exact"]
    assert {r[0]: r[-1] for r in exact_rows[1:]} == {election.name: "same", "tenths.pb": "differs from round 2"}


def test_results_page_shows_the_certificate_only_when_asked(tenths, tmp_path):
    plain, exact = tmp_path / "plain.html", tmp_path / "exact.html"
    quorix("report", tenths, "--html", plain)
    quorix("report", tenths, "--html", exact, "--exact")
    assert 'id="exact"' not in plain.read_text()
    assert '<div id="exact" class="differs"><p>Exact arithmetic gives another outcome: rounding decided it.</p>' \
           in exact.read_text()


def test_explain_exact_documents_the_exact_run(tenths):
    import json
    _, text = quorix("explain", tenths, "--completion", "none", "--utility", "cost", "--exact", "--json")
    document = json.loads(text)
    assert document["arithmetic"] == "exact" and document["outcome"] == ["B", "A"]
    assert [r["effective_votes"] for r in document["rounds"]] == [2.0, 1.0]
    assert document["exact"]["rounds"][1] == {"effective_votes_exact": "1", "price_exact": "1/10",
                                              "counts_exact": {"A": "1"}}
    assert document["exact"]["completion_runs"] == [{"budget_exact": "3/10", "cost_exact": "3/10"}]
    _, plain = quorix("explain", tenths, "--completion", "none", "--utility", "cost", "--json")
    assert "arithmetic" not in json.loads(plain) and json.loads(plain)["outcome"] == ["B"]


def test_a_certificate_over_its_time_is_not_checked():
    from quorix.rules.exact import not_checked
    c = not_checked(["A"], "timeout after 60 s")
    assert c.status() == "not checked (timeout after 60 s)"
    args = (["a", "b", "c", "d"], ["A", "B"], {"A": D("1.8"), "B": D("1.8")},
            {"A": [("a", 1), ("b", 2)], "B": [("c", 1), ("d", 2)]}, {"A": 3, "B": 3}, 4)
    with pytest.raises(TimeoutError):
        exact_equal_shares(*args, max_seconds=1e-9)
