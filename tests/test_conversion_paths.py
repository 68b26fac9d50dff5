"""The equal-shares functions read arguments of exactly the built-in types (list, str,
dict, tuple, float, int) straight into their election, and anything else through
the stock conversion. Both paths must be indistinguishable: the same election given
in exact form and in other accepted forms (subclasses, tuples for lists, read-only
mappings, lists for pairs, bools and NumPy scalars for numbers) gives the same result
or the same exception with the same message.
"""

import types

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import quorixbindings as qb

FUNCTIONS = [qb.equal_shares_utils, qb.equal_shares_add1]
SURROGATE = "\ud800"
I64 = 2**63
LONG = "a voter name longer than sixteen bytes"


class Str(str):
    pass


class List(list):
    pass


class Tuple(tuple):
    pass


class Dict(dict):
    pass


class Int(int):
    pass


class Float(float):
    pass


def outcome(function, args):
    """The result, or the exception's type and message (for a TypeError the message
    up to the arguments it shows, which are written differently in each form)."""
    try:
        return function(*args)
    except Exception as e:  # noqa: BLE001 - every exception must be the same on both paths
        return type(e), str(e).split("\n\nInvoked with:")[0]


# Elections in exact form; now and then one value that the stock conversion refuses.
VOTERS = ["a", "b", "c", "é", "", LONG, "0123456789ab"]
PROJECTS = ["P", "Q", "R", "ü", "project with a long name"]
costs = st.one_of(st.integers(1, 40), st.floats(0.5, 40), st.sampled_from([0, -1, 0.0, -0.0, float("nan")]))
utilities = st.one_of(st.integers(1, 3), st.integers(-1, 5))
large_utilities = st.sampled_from([I64 - 1, -I64, 2**40, 2**31])
budgets = st.one_of(st.integers(20, 90), st.floats(0, 90), st.sampled_from([float("inf"), float("nan"), -1]))
REFUSED = [
    lambda args: args[0].append(SURROGATE),
    lambda args: args[2].update({SURROGATE: 1.0}),
    lambda args: args[2].update({"unlisted": 10**400}),
    lambda args: args[3].update({"unlisted": [("a", 1.0)]}),
    lambda args: args[3].update({"unlisted": [(SURROGATE, 1)]}),
    lambda args: args[3].update({"unlisted": [("a", I64)]}),
    lambda args: args[4].update({"unlisted": I64}),
    lambda args: args.__setitem__(5, 10**400),
]


def pick(draw, mostly, rarely, odds=6):
    return draw(mostly if draw(st.integers(0, odds)) else rarely)


@st.composite
def exact_elections(draw):
    voters = draw(st.lists(st.sampled_from(VOTERS), min_size=pick(draw, st.just(1), st.just(0)), max_size=6))
    projects = draw(st.lists(st.sampled_from(PROJECTS), min_size=pick(draw, st.just(1), st.just(0)), max_size=5))
    cost, supporters, totals = {}, {}, {}
    for p in [*dict.fromkeys(projects), "unlisted"]:
        if draw(st.integers(0, 30)):
            cost[p] = draw(costs)
        pool = st.sampled_from(pick(draw, st.just(voters or ["ghost"]), st.just([*VOTERS, "ghost"])))
        entries = [(draw(pool), pick(draw, utilities, large_utilities, odds=12)) for _ in range(draw(st.integers(0, 4)))]
        if draw(st.integers(0, 30)):
            supporters[p] = entries
        if draw(st.integers(0, 30)):
            total = sum(u for _, u in entries)
            totals[p] = pick(draw, st.just(total if -I64 <= total < I64 else 0), utilities)
    args = [voters, projects, cost, supporters, totals, draw(budgets)]
    if draw(st.integers(0, 4)) == 4:
        draw(st.sampled_from(REFUSED))(args)
    return args


# Each form keeps what the stock conversion reads: the same names, in the same
# order, and the same numbers.
def name_form(draw, name):
    return draw(st.sampled_from([name, Str(name)]))


def names_form(draw, names_):
    items = [name_form(draw, n) for n in names_]
    return draw(st.sampled_from([items, tuple(items), List(items)]))


def mapping_form(draw, mapping, value_form):
    items = {name_form(draw, k): value_form(draw, v) for k, v in mapping.items()}
    return draw(st.sampled_from([items, Dict(items), types.MappingProxyType(items)]))


def float_form(draw, x):
    forms = [x, Float(x) if isinstance(x, float) else Int(x)]
    if isinstance(x, float):
        forms.append(np.float64(x))
    if x in (0, 1) and not isinstance(x, float):
        forms.append(bool(x))
    return draw(st.sampled_from(forms))


def int_form(draw, n):
    if not isinstance(n, int):
        return n
    forms = [n, Int(n)]
    if -I64 <= n < I64:
        forms.append(np.int64(n))
    if n in (0, 1):
        forms.append(bool(n))
    return draw(st.sampled_from(forms))


def entry_form(draw, entry):
    name, utility = entry
    items = (name_form(draw, name), int_form(draw, utility))
    return draw(st.sampled_from([items, list(items), Tuple(items)]))


def entries_form(draw, entries):
    items = [entry_form(draw, e) for e in entries]
    return draw(st.sampled_from([items, tuple(items), List(items)]))


FORMS = [
    lambda draw, a: names_form(draw, a),
    lambda draw, a: names_form(draw, a),
    lambda draw, a: mapping_form(draw, a, float_form),
    lambda draw, a: mapping_form(draw, a, entries_form),
    lambda draw, a: mapping_form(draw, a, int_form),
    float_form,
]


@st.composite
def two_forms(draw):
    exact = draw(exact_elections())
    changed = draw(st.sets(st.integers(0, 5), min_size=1))
    other = [FORMS[i](draw, a) if i in changed else a for i, a in enumerate(exact)]
    return exact, other


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
@given(forms=two_forms())
def test_exact_and_other_forms_agree(function, forms):
    exact, other = forms
    assert outcome(function, exact) == outcome(function, other)


# The worked example (outcome [P, Q]) with one argument at a time in another form:
# the stock conversion of each argument.
EXAMPLE = (
    ["a", "b", "c"],
    ["P", "Q", "R"],
    {"P": 9, "Q": 12.0, "R": 10},
    {"P": [("a", 1), ("b", 1), ("c", 1)], "Q": [("a", 2), ("b", 1)], "R": [("c", 3)]},
    {"P": 3, "Q": 3, "R": 3},
    30,
)
OTHER_FORMS = [
    (0, "tuple", tuple(EXAMPLE[0])),
    (0, "str subclass", [Str(v) for v in EXAMPLE[0]]),
    (1, "list subclass", List(EXAMPLE[1])),
    (2, "mapping proxy", types.MappingProxyType(EXAMPLE[2])),
    (2, "float subclass", {**EXAMPLE[2], "Q": Float(12)}),
    (2, "numpy float", {**EXAMPLE[2], "Q": np.float64(12)}),
    (3, "dict subclass", Dict(EXAMPLE[3])),
    (3, "tuple of entries", {**EXAMPLE[3], "R": (("c", 3),)}),
    (3, "list for a pair", {**EXAMPLE[3], "R": [["c", 3]]}),
    (3, "bool utility", {**EXAMPLE[3], "P": [("a", True), ("b", 1), ("c", 1)]}),
    (3, "str subclass key", {Str("P"): EXAMPLE[3]["P"], "Q": EXAMPLE[3]["Q"], "R": EXAMPLE[3]["R"]}),
    (4, "int subclass", {**EXAMPLE[4], "R": Int(3)}),
    (4, "numpy int", {**EXAMPLE[4], "R": np.int64(3)}),
    (5, "float subclass", Float(30)),
    (5, "numpy float", np.float64(30)),
]


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize(("position", "form", "value"), OTHER_FORMS,
                         ids=[f"arg{i} {form}" for i, form, _ in OTHER_FORMS])
def test_each_argument_in_another_form(function, position, form, value):
    args = list(EXAMPLE)
    args[position] = value
    assert function(*args) == function(*EXAMPLE) == ["P", "Q"]


# Exact forms whose every part must still be checked before a project is looked up:
# the stock conversion of all six arguments comes first.
REFUSED_BEFORE_LOOKUP = [
    ("unlisted project's utility is a float", 3, {**EXAMPLE[3], "X": [("a", 1.0)]}, TypeError),
    ("unlisted project's total beyond int64", 4, {**EXAMPLE[4], "X": I64}, TypeError),
    ("cost key without UTF-8", 2, {**EXAMPLE[2], SURROGATE: 1}, TypeError),
    ("supporter list shared with an unlisted project", 3, {**EXAMPLE[3], "X": EXAMPLE[3]["P"]}, None),
    ("budget beyond the double range", 5, 10**400, TypeError),
    ("budget True", 5, True, None),
]


@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("missing", [False, True], ids=["all listed", "one missing from cost"])
@pytest.mark.parametrize(("case", "position", "value", "error"), REFUSED_BEFORE_LOOKUP,
                         ids=[c for c, *_ in REFUSED_BEFORE_LOOKUP])
def test_every_part_converts_before_any_lookup(function, missing, case, position, value, error):
    args = list(EXAMPLE)
    args[position] = value
    if missing:
        args[1] = [*args[1], "unknown"]
        error = error or IndexError
    if error is None:
        assert function(*args) == (["P", "Q"] if position != 5 else function(*EXAMPLE[:5], 1.0))
    else:
        with pytest.raises(error):
            function(*args)
