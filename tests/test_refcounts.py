"""Reference counts of the arguments, the model object and everything reachable from
them are the same after many calls as before, on success and on every failure path."""

import gc
import io
import sys

import pytest

import quorixbindings as qb
from models import Expression, Model, Variable, table_model

CALLS = 200


def reachable(root):
    """root and every object reachable through containers and attributes."""
    seen, order, stack = set(), [], [root]
    while stack:
        obj = stack.pop()
        if id(obj) in seen:
            continue
        seen.add(id(obj))
        order.append(obj)
        if isinstance(obj, dict):
            stack.extend(obj.keys())
            stack.extend(obj.values())
        if isinstance(obj, (list, tuple, set, frozenset)):
            stack.extend(obj)
        if hasattr(obj, "__dict__") and not isinstance(obj, type):
            stack.extend(vars(obj).values())
        for slot in getattr(type(obj), "__slots__", ()):
            if hasattr(obj, slot):
                stack.append(getattr(obj, slot))
    return order


def refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def assert_refcounts_kept(call, *args):
    objects = reachable(args)
    for _ in range(3):  # first calls may fill caches of the interpreter
        try:
            call(*args)
        except Exception:
            pass
    gc.collect()
    before = refcounts(objects)
    outcome = None
    for _ in range(CALLS):
        try:
            call(*args)
            outcome = "result"
        except Exception as e:
            outcome = type(e)
    gc.collect()
    changed = [(o, b, a) for o, b, a in zip(objects, before, refcounts(objects)) if a != b]
    assert changed == []
    return outcome


VOTERS = ["a", "b", "c"]
COST = {"P": 9, "Q": 12.0, "R": 10, "Z": 0}
SUP = {"P": [("a", 1), ("b", 1), ("c", 1)], "Q": [("a", 2), ("b", 1)], "R": [("c", 3)]}
TOT = {"P": 3, "Q": 3, "R": 3}

ES_CASES = [
    pytest.param((VOTERS, ["P", "Q", "R"], COST, SUP, TOT, 31), "result", id="result"),
    pytest.param((VOTERS, ["P", "Q", "R", "Z"], COST, SUP, TOT, 31), "result", id="completion-ends-early"),
    pytest.param((VOTERS, ["P", "Q", "R", "S"], COST, SUP, TOT, 31), IndexError, id="missing-map-entry"),
    pytest.param((VOTERS, ["P"], COST, {"P": [("a", 1), ("b", 1.5)]}, TOT, 31), TypeError, id="conversion-failure"),
    pytest.param((VOTERS, ["P"], COST, SUP, TOT, 2**1100), TypeError, id="budget-without-double"),
    pytest.param(
        ([b"\xff"], [b"\xfe"], {b"\xfe": 1}, {b"\xfe": [(b"\xff", 1)]}, {b"\xfe": 1}, 1),
        UnicodeDecodeError,
        id="result-not-utf-8",
    ),
    pytest.param(
        ((v for v in VOTERS), {"P", "Q"}, COST, SUP, TOT, 31), "result", id="generator-and-set"
    ),
    pytest.param(
        (["é", "b"], ["ü"], {"ü": 1}, {"ü": [("é", 1), ("b", 1)]}, {"ü": 2}, 2), "result", id="non-ascii-names"
    ),
]


@pytest.mark.parametrize("rule", ["equal_shares_utils", "equal_shares_add1"])
@pytest.mark.parametrize(("args", "outcome"), ES_CASES)
def test_equal_shares_keeps_reference_counts(rule, args, outcome):
    assert assert_refcounts_kept(getattr(qb, rule), *args) == outcome


class Boom(Exception):
    pass


class RaisingName:
    @property
    def name(self):
        raise Boom

    cat = "Integer"


def model_cases():
    rows = [[3, 2, 1], [1, 3, 2], [2, 1, 3]]

    def base():
        return table_model(rows, k=2)

    def without_weights():
        m = base()
        del m.objectives_weights
        return m

    def missing_weight():
        m = base()
        del m.objectives_weights["v1"]
        return m

    def unknown_candidate():
        m = base()
        m.objectives[1][Variable("w")] = 1.0
        return m

    def cast_failure():
        m = base()
        m._variables = m._variables + [Variable(7)]
        return m

    def raising_property():
        m = base()
        m._variables = m._variables + [RaisingName()]
        return m

    def two_constraints():
        m = base()
        m.constraints = dict(m.constraints, other=Expression({}, constant=-1))
        return m

    def unit_weight():
        m = base()
        (constraint,) = m.constraints.values()
        constraint[m._variables[0]] = 2
        return m

    def tie():
        return table_model(rows + [[1, 1, 0]], k=2)

    def warning():
        m = base()
        m._variables[0].cat = "Continuous"
        return m

    def warning_not_utf_8():
        m = base()
        m._variables.append(Variable(b"\xff", "Continuous"))
        return m

    def generator_objectives():
        m = base()
        objectives = m.objectives
        m.objectives = (o for o in objectives)  # read once; later calls see none
        return m

    return [
        pytest.param(base, "result", id="result"),
        pytest.param(warning, "result", id="warning"),
        pytest.param(without_weights, AttributeError, id="missing-attribute"),
        pytest.param(missing_weight, KeyError, id="missing-weight"),
        pytest.param(unknown_candidate, IndexError, id="unknown-candidate"),
        pytest.param(cast_failure, RuntimeError, id="cast-failure"),
        pytest.param(raising_property, Boom, id="raising-property"),
        pytest.param(two_constraints, ValueError, id="two-constraints"),
        pytest.param(unit_weight, ValueError, id="unit-weight"),
        pytest.param(warning_not_utf_8, UnicodeDecodeError, id="warning-not-utf-8"),
        pytest.param(generator_objectives, "result", id="generator-objectives"),
        pytest.param(lambda: None, AttributeError, id="none"),
    ], tie


MODEL_CASES, TIE = model_cases()


@pytest.mark.parametrize("rule", ["expanding_approvals", "single_transferable_vote", "solid_coalition_refinement"])
@pytest.mark.parametrize(("build", "outcome"), MODEL_CASES)
def test_model_rules_keep_reference_counts(rule, build, outcome, monkeypatch):
    monkeypatch.setattr(sys, "stdout", io.StringIO())
    assert assert_refcounts_kept(getattr(qb, rule), build()) == outcome


@pytest.mark.parametrize("rule", ["single_transferable_vote", "solid_coalition_refinement"])
def test_tie_keeps_reference_counts(rule):
    assert assert_refcounts_kept(getattr(qb, rule), TIE()) is ValueError


def test_counting_sees_a_leak():
    # The check itself: a call that keeps a reference to its argument fails it.
    kept = []
    with pytest.raises(AssertionError):
        assert_refcounts_kept(kept.append, Model([], {}, [], {}))
