"""The voter metrics on the native code against their Python definitions
(metrics_oracle): the same values, bit for bit, ints where Python has ints."""

import array
import math
import sys
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import metrics_oracle as oracle
from quorix import _record, read_elections
from quorix.analysis import districts, evaluate
from quorix.analysis.metrics import district_column
from quorix.election.model import Election, Project, Vote

ROOT = Path(__file__).resolve().parent.parent
FIGURES = ("satisfied", "money_mean", "money_spread", "count_mean", "count_spread", "better_off", "worse_off")


def same_number(native, python):
    """Equal and of one type, or an int that a float column holds exactly."""
    if isinstance(native, float) and type(python) is int:
        return float(python) == native and abs(python) <= 2 ** 53
    return type(native) is type(python) and repr(native) == repr(python)


def assert_matches(evaluation, election, outcomes):
    keys = [k for k, o in outcomes.items() if o is not None]
    expected = oracle.measure(election, [outcomes[k] for k in keys], keys.index(evaluation.reference))
    for k, (count, money, figures) in zip(keys, expected):
        got = evaluation.voters[k]
        assert list(got.count) == count, k
        assert all(same_number(n, p) for n, p in zip(got.money, money, strict=True)), (k, list(got.money), money)
        assert {f: evaluation.metrics[k][f] for f in FIGURES} == pytest.approx(figures, nan_ok=True), k
        assert [repr(evaluation.metrics[k][f]) for f in FIGURES] == [repr(figures[f]) for f in FIGURES], k


@pytest.mark.parametrize("name", sorted(p.name for p in (ROOT / "data").glob("*.pb.gz")))
def test_every_bundled_election_and_outcome_as_python_computes_it(name):
    for election in read_elections(ROOT / "data" / name):
        evaluation = evaluate(election)
        assert_matches(evaluation, election, evaluation.outcomes)
        column = district_column(election)
        if column is not None:
            where = [pr.fields.get(column, "").strip() or "(none)" for pr in election.projects.values()]
            rows = districts(election, evaluation.outcomes)
            assert {d.name: d.voters for d in rows} == oracle.district_voters(election, where)


SPECIAL_COSTS = [0, 1, -1, 0.0, -0.0, 0.1, 0.2, 0.3, 1e16, -1e16, 1e100, -1e100, 2 ** 53 + 1, 2 ** 62,
                 -2 ** 63, 2 ** 63 - 1, 2 ** 63, -2 ** 64, 10 ** 30, 1e308, -1e308, math.inf, -math.inf, math.nan,
                 True, 5e-324]
costs = st.one_of(st.sampled_from(SPECIAL_COSTS), st.integers(-10 ** 7, 10 ** 7),
                  st.floats(-1e9, 1e9), st.integers(-2 ** 63, 2 ** 63 - 1))


@st.composite
def elections(draw, cost=costs):
    n = draw(st.integers(1, 6))
    ids = [f"p{i}" for i in range(n)]
    projects = {p: Project(p, draw(cost), p, None, {}) for p in ids}
    point_votes = draw(st.booleans())
    votes = []
    for v in range(draw(st.integers(0, 6))):
        chosen = draw(st.lists(st.sampled_from(ids), max_size=7))
        points = draw(st.lists(st.integers(-2, 3), min_size=len(chosen), max_size=len(chosen))) if point_votes else None
        votes.append(Vote(str(v), chosen, points))
    election = Election(projects=projects, votes=votes, vote_type="cumulative" if point_votes else "approval")
    subsets = st.lists(st.sampled_from(ids), unique=True)
    outcomes = {"add1": draw(subsets), "greedy": draw(subsets), "city": draw(st.none() | subsets)}
    return election, outcomes


def run_both(election, outcomes):
    """The native evaluation and the oracle's, or the exception type both raise."""
    try:
        evaluation = evaluate(election, outcomes=outcomes)
    except (OverflowError, ValueError) as exc:
        with pytest.raises(type(exc)):
            keys = [k for k, o in outcomes.items() if o is not None]
            oracle.measure(election, [outcomes[k] for k in keys], keys.index("city" if outcomes["city"] is not None
                                                                              else "greedy"))
        return
    assert_matches(evaluation, election, outcomes)


@given(elections())
def test_random_elections_as_python_computes_them(case):
    run_both(*case)


@given(elections(st.one_of(st.integers(-10 ** 6, 10 ** 6), st.floats(-1e6, 1e6, width=32))))
def test_random_elections_with_plain_costs(case):
    run_both(*case)


@given(st.lists(costs, max_size=24))
def test_a_voters_money_is_the_builtin_sum_of_its_costs(items):
    ids = [f"p{i}" for i in range(len(items))]
    election = Election(projects={p: Project(p, c, p, None, {}) for p, c in zip(ids, items)},
                        votes=[Vote("v", ids, None)])
    money = evaluate(election, outcomes={"add1": ids, "greedy": [], "city": None}).voters["add1"].money
    assert same_number(money[0], sum(items)), (money[0], sum(items))


def test_compensated_sum_takes_ints_after_the_first_float():
    # 0.1 + 1e16 + 1 - 1e16 is 1.1 where the 1 is compensated too, 2.0 where it is not.
    election = Election(projects={p: Project(p, c, p, None, {}) for p, c in
                                  [("a", 0.1), ("b", 10 ** 16), ("c", 1), ("d", -10 ** 16)]},
                        votes=[Vote("v", ["a", "b", "c", "d"], None)])
    money = evaluate(election, outcomes={"add1": ["a", "b", "c", "d"], "greedy": [], "city": None}).voters["add1"].money
    assert list(money) == [sum([0.1, 10 ** 16, 1, -10 ** 16])] == [1.1]


def offsets(*xs, code="Q"):
    return array.array(code, xs)


GOOD = dict(vote_offsets=offsets(0, 2), entries=array.array("I", [0, 1]), points=None, costs=[1, 2.5],
            outcomes=[b"\x01\x00"], reference=0)


@pytest.mark.parametrize("change, error, message", [
    (dict(vote_offsets=offsets()), ValueError, "vote_offsets is empty: it needs voters + 1 items"),
    (dict(vote_offsets=offsets(1, 2)), ValueError, "vote_offsets must start at 0"),
    (dict(vote_offsets=offsets(0, 3)), ValueError, "vote_offsets ends at 3, entries has 2 items"),
    (dict(vote_offsets=offsets(0, 2, 1, 2)), ValueError, "vote_offsets decreases at voter 1"),
    (dict(vote_offsets=offsets(0, 2, code="q")), ValueError,
     "vote_offsets must hold unsigned integers of 8 bytes, not format 'q'"),
    (dict(vote_offsets=offsets(0, 2, code="d")), ValueError,
     "vote_offsets must hold unsigned integers of 8 bytes, not format 'd'"),
    (dict(entries=array.array("I", [0, 2])), ValueError, "entry 1 is project 2, of only 2 projects"),
    (dict(entries=array.array("Q", [0, 1])), ValueError,
     "entries must hold unsigned integers of 4 bytes, not format 'Q'"),
    (dict(points=array.array("q", [1])), ValueError, "points has 1 items, entries 2"),
    (dict(vote_offsets=memoryview(offsets(0, 1, 2, 2))[::2]), ValueError,
     "vote_offsets must be one-dimensional and contiguous"),
    (dict(outcomes=[b"\x01"]), ValueError, "outcome 0 must be 2 bytes, a flag per project"),
    (dict(reference=1), IndexError, "reference 1 of 1 outcomes"),
    (dict(outcomes=[[1, 0]]), TypeError, "outcome 0 must support the buffer protocol, not list"),
    (dict(points=[1, 1]), TypeError, "points must support the buffer protocol, not list"),
    (dict(costs=[1, 2 ** 63]), TypeError,
     "cost 1 is 9223372036854775808: only ints within 64 bits and floats are summed natively"),
    (dict(costs=[1, "2"]), TypeError, "cost 1 is '2': only ints within 64 bits and floats are summed natively"),
], ids=["no-offsets", "offsets-start", "offsets-end", "offsets-decrease", "signed-offsets", "float-offsets",
        "entry-beyond", "wide-entries", "short-points", "strided", "short-outcome", "reference", "list-outcome",
        "list-points", "big-cost",
        "text-cost"])
def test_inconsistent_arrays_are_refused(change, error, message):
    with pytest.raises(error) as caught:
        _record.voter_metrics(**{**GOOD, **change})
    assert str(caught.value) == message


def test_district_voters_refuses_a_district_beyond_the_count():
    with pytest.raises(ValueError, match="^district 2 of only 2$"):
        _record.district_voters(offsets(0, 2), array.array("I", [0, 1]), None, [0, 2], 2)


def test_calls_release_their_buffers_and_references():
    args = {k: (array.array(v.typecode, v) if isinstance(v, array.array) else v) for k, v in GOOD.items()}
    before = {k: sys.getrefcount(v) for k, v in args.items()}
    for _ in range(100):
        _record.voter_metrics(**args)
        with pytest.raises(ValueError):
            _record.voter_metrics(**{**args, "outcomes": [b"\x01"]})
        _record.district_voters(args["vote_offsets"], args["entries"], None, [0, 1], 2)
    assert {k: sys.getrefcount(v) for k, v in args.items()} == before
    args["entries"].append(0)  # no export left: the array can grow again
