"""Exact equal shares with its completions, and maximin support: hand-worked elections,
and the compiled rules against the Fraction versions of tests/ees_oracle.py."""

from __future__ import annotations

from fractions import Fraction

import pytest
from hypothesis import given, settings, strategies as st

import ees_oracle as oracle
from quorix import Election, Project, Vote, ees, maximin_support
from quorix.rules.ees import ees_run, maximin_run, unit_terms


def election(costs: dict[str, int | float], ballots: list[list[str]], budget: int | float,
             scale: int = 1) -> Election:
    projects = {p: Project(p, c, p, None, {}, cost_utility=round(c * scale)) for p, c in costs.items()}
    votes = [Vote(f"v{i}", b, None) for i, b in enumerate(ballots)]
    return Election(projects=projects, votes=votes, budget=budget, cost_scale=scale)


# A (2) named by v0, v1; B (2) by v1, v2; C (1) by v2; budget 3, so b = 1.
SMALL = election({"A": 2, "B": 2, "C": 1}, [["A"], ["A", "B"], ["B", "C"]], 3)


@pytest.mark.parametrize("case, satisfaction, completion, expected", [
    # A and B tie at 2 voters: equal costs and utilities, so file order gives A; v2 then buys C.
    ("ties by the chain", "cost", "none", ["A", "C"]),
    # Under cardinality A, B and C tie at score 1: the cheapest, C, first; then A.
    ("cardinality", "cardinality", "none", ["C", "A"]),
    ("add-one stops at an exhaustive outcome", "cost", "add-one", ["A", "C"]),
    ("add-opt keeps the first that spends the most", "cost", "add-opt", ["A", "C"]),
])
def test_ees_small_election(case, satisfaction, completion, expected):
    assert ees(SMALL, satisfaction, completion) == expected, case


def test_ees_completions_reach_what_plain_ees_leaves():
    # 4 voters, budget 8 (b = 2): P (6) named by all, Q (3) by v0 alone. P's 4 voters pay
    # 1.5 each; Q needs v0 to hold 3 after that, so b = 4.5, where the outcome costs 9 > 8:
    # every completion keeps P alone.
    e = election({"P": 6, "Q": 3}, [["P", "Q"], ["P"], ["P"], ["P"]], 8)
    for completion in ("none", "add-one", "add-opt"):
        assert ees(e, completion=completion) == ["P"]
    # With a budget of 9 the outcome at b = 4.5 fits: add-one and add-opt buy both.
    e9 = election({"P": 6, "Q": 3}, [["P", "Q"], ["P"], ["P"], ["P"]], 9)
    assert ees(e9) == ["P"]
    assert ees(e9, completion="add-one") == ees(e9, completion="add-opt") == ["P", "Q"]
    run = ees_run(e9, completion="add-opt")
    assert run.per_voter == Fraction(9, 2)


@pytest.mark.parametrize("rule", [lambda e: ees(e, completion="add-opt"), lambda e: ees(e, "cardinality", "add-one"),
                                  maximin_support])
def test_unnamed_expensive_free_and_empty(rule):
    # N is named by no one, X costs more than the budget, F costs nothing: none is bought.
    e = election({"N": 1, "X": 50, "F": 0, "A": 4}, [["X", "A", "F"], ["A", "X"], [], ["F"]], 10)
    assert rule(e) == ["A"]
    assert rule(election({"A": 1}, [], 10)) == []
    assert rule(election({"A": 1}, [[], []], 10)) == []
    assert rule(election({}, [["x"]] * 0, 10)) == []


def test_maximin_small_election_and_loads():
    # Round 1: A, B and C all load their supporters 1; the cheapest, C. Round 2: with C,
    # A still loads 1, B would load v1, v2 with 3/2. B then does not fit.
    run = maximin_run(SMALL)
    assert run.outcome == ["C", "A"]
    assert run.support == [1, 1]


def test_maximin_several_equal_groups():
    # Two blocs of 2 voters each with a 4-unit project: each loads 2 and they tie (C, named
    # by one voter, would load 3); no link of the chain splits them, file order does.
    # With A, B still loads 2 and C 3: B, and the budget is spent.
    e = election({"A": 4, "B": 4, "C": 3}, [["A"], ["A"], ["B"], ["B"], ["C"]], 8)
    assert maximin_run(e).support == [2, 2]
    assert maximin_support(e) == maximin_support(e, tie_break="max-votes,max-cost") == ["A", "B"]


def test_decimals_decide_exactly():
    # Costs 0.1, 0.2, 0.3 (scale 10) and a budget of 0.3 over 3 voters: a tenth each.
    e = election({"a": 0.1, "b": 0.2, "c": 0.3}, [["a", "c"], ["b", "c"], ["c"]], 0.3, scale=10)
    e.meta["budget"] = "0.3"
    assert unit_terms(e).cost == [1, 2, 3] and unit_terms(e).budget == 3
    assert ees(e) == ["c"]
    assert maximin_support(e) == ["a", "b"]


@pytest.mark.parametrize("call, message", [
    (lambda: ees(SMALL, satisfaction="utility"), "unknown satisfaction 'utility'"),
    (lambda: ees(SMALL, completion="add1"), "unknown completion 'add1'"),
    (lambda: ees(SMALL, tie_break="fewest"), "tie-break: unknown rule 'fewest'"),
    (lambda: maximin_support(election({"A": 2 ** 60}, [["A"]], 1)), r"beyond 2\^52 units"),
])
def test_bad_input(call, message):
    with pytest.raises(ValueError, match=message):
        call()


# ---- against the oracles, on small whole-number elections

@st.composite
def small_elections(draw, voters=4, projects=4, largest=6):
    n = draw(st.integers(1, voters))
    m = draw(st.integers(1, projects))
    costs = draw(st.lists(st.integers(0, largest), min_size=m, max_size=m))
    ballots = draw(st.lists(st.sets(st.integers(0, m - 1)), min_size=n, max_size=n))
    budget = draw(st.integers(0, sum(costs) + 2))
    return costs, ballots, budget


def as_election(costs, ballots, budget) -> Election:
    return election({f"p{i}": c for i, c in enumerate(costs)}, [[f"p{i}" for i in sorted(b)] for b in ballots], budget)


def utilities(costs, ballots, satisfaction):
    votes = [sum(1 for b in ballots if p in b) for p in range(len(costs))]
    return [v * (c if satisfaction == "cost" else 1) for c, v in zip(costs, votes)]


def names(outcome):
    return [f"p{i}" for i in outcome]


@settings(max_examples=300)
@given(st.one_of(small_elections(voters=5, projects=5, largest=9),
                 # enough voters and rounds for payers to split into many classes
                 small_elections(voters=12, projects=7, largest=12)),
       st.sampled_from(["cost", "cardinality"]))
def test_ees_matches_oracle(case, satisfaction):
    costs, ballots, budget = case
    fr = [Fraction(c) for c in costs]
    util = utilities(costs, ballots, satisfaction)
    e = as_election(costs, ballots, budget)
    assert ees(e, satisfaction) == names(oracle.ees_run(fr, ballots, Fraction(budget, len(ballots)), satisfaction, util))
    assert ees(e, satisfaction, "add-one") == names(oracle.ees_add_one(fr, ballots, budget, satisfaction, util))


@settings(max_examples=120)
@given(small_elections(), st.sampled_from(["cost", "cardinality"]))
def test_ees_add_opt_equals_a_walk_over_every_change_point(case, satisfaction):
    costs, ballots, budget = case
    fr = [Fraction(c) for c in costs]
    util = utilities(costs, ballots, satisfaction)
    expected = oracle.ees_add_opt_on_grid(fr, ballots, budget, satisfaction, util)
    assert ees(as_election(costs, ballots, budget), satisfaction, "add-opt") == names(expected)


@settings(max_examples=300)
@given(small_elections(voters=6, projects=5, largest=9))
def test_maximin_matches_oracle(case):
    costs, ballots, budget = case
    run = maximin_run(as_election(costs, ballots, budget))
    expected = oracle.maximin([Fraction(c) for c in costs], ballots, budget, utilities(costs, ballots, "cost"))
    assert run.outcome == names(expected)
    assert run.support == [oracle.support_value([Fraction(c) for c in costs], ballots, expected[:i + 1])
                           for i in range(len(expected))]
