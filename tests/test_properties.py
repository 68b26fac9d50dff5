"""Property tests: arbitrary elections and models, hostile numbers and names. Every
call returns a list of str or raises an exception type that the input calls for;
where the plain Python versions of the rules define the answer, the module agrees.
"""

import contextlib
import io
import math

from hypothesis import given
from hypothesis import strategies as st

import model_oracle
import quorixbindings as qb
from es_oracle import MISSING, equal_shares, equal_shares_add1, far_budgets, settled_add1
from models import Expression, Model, Variable

NOT_CONVERGED = "equal_shares_add1: the completion did not converge after 1000000 reruns"
SURROGATE = "\ud800"  # a str without a UTF-8 form: rejected where a name is expected
I64 = 2**63


class Rejected(Exception):
    """The binding layer refuses the arguments (Python sees TypeError)."""


def as_bytes(name):
    if isinstance(name, str):
        try:
            return name.encode()
        except UnicodeEncodeError:
            raise Rejected from None
    if isinstance(name, (bytes, bytearray)):
        return bytes(name)
    raise Rejected


def as_i64(value):
    if isinstance(value, float) or not -I64 <= value < I64:
        raise Rejected
    return value


def as_double(value):
    try:
        return float(value)
    except OverflowError:
        raise Rejected from None


def decoded(names):
    """The result list as the module builds it: each name decoded strictly."""
    return [name.decode() for name in names]


def mostly(draw, usual, unusual, odds=6):
    """`usual` odds times in odds + 1 (and when shrinking), `unusual` otherwise."""
    return draw(usual if draw(st.integers(0, odds)) < odds else unusual)


# Hostile numbers: signed zeros, NaN, infinities, subnormal, huge, beyond the int64
# and double ranges (10**400 has no double and is rejected).
SPECIAL = [0.0, -0.0, math.nan, math.inf, -math.inf, 5e-324, 1e-300, 1e300, 1.7976931348623157e308, -1e300, 2.0**31,
           2.0**53 + 1, 2.0**63, 2.0**64, -(2.0**63), 2**63, -(2**64)]
hostile_numbers = st.one_of(st.sampled_from(SPECIAL), st.floats(), st.integers(-5, 0))
sane_numbers = st.one_of(st.integers(1, 40), st.floats(0.5, 40).map(lambda x: round(x, 2)))
sane_utilities = st.one_of(st.integers(1, 3), st.integers(0, 5))
hostile_utilities = st.one_of(st.integers(-3, 0), st.sampled_from([I64 - 1, -I64, 2**62, 2**40]))
# Names: str and bytes spellings of one name, non-ASCII, empty, not UTF-8.
VOTER_NAMES = ["a", "b", "c", "d", "é", b"a", bytearray(b"b")]
PROJECT_NAMES = ["P", "Q", "R", "S", "T", "ü", b"P"]
ODD_NAMES = [b"\xff", b"", "", b"\xc3\xa9"]


def names(draw, pool, max_size):
    return draw(st.lists(st.one_of(st.sampled_from(pool), st.sampled_from(pool), st.sampled_from(ODD_NAMES)),
                         max_size=max_size))


@st.composite
def elections(draw):
    voters = names(draw, VOTER_NAMES, 6)
    projects = names(draw, PROJECT_NAMES, 5)
    keys = [p for p in dict.fromkeys(projects) if not isinstance(p, bytearray)]
    supporter_pool = voters + ["ghost"]
    cost, supporters, totals = {}, {}, {}
    for p in keys + ["unlisted"]:
        if mostly(draw, st.just(True), st.just(False), odds=12):
            cost[p] = mostly(draw, sane_numbers, hostile_numbers)
        entries = [(draw(st.sampled_from(supporter_pool)), mostly(draw, sane_utilities, hostile_utilities))
                   for _ in range(draw(st.integers(0, 4)))]
        if mostly(draw, st.just(True), st.just(False), odds=12):
            supporters[p] = entries
        if mostly(draw, st.just(True), st.just(False), odds=12):
            totals[p] = mostly(draw, st.just(sum(u for _, u in entries)), hostile_utilities | sane_utilities)
    budget = mostly(draw, st.integers(0, 60) | st.floats(0, 60).map(lambda x: round(x, 1)), hostile_numbers)
    args = [voters, projects, cost, supporters, totals, budget]
    # Now and then one argument that the binding layer must refuse.
    odd = draw(st.integers(0, 15))
    if odd == 15:
        args[0] = voters + [SURROGATE]
    elif odd == 14 and supporters:
        supporters[next(iter(supporters))] = [("a", 1.0)]
    elif odd == 13 and totals:
        totals[next(iter(totals))] = I64
    elif odd == 12:
        args[5] = 10**400
    return args


def first_read_wins(mapping, convert):
    out = {}
    for key, value in mapping.items():
        out.setdefault(as_bytes(key), convert(value))
    return out


def normalised(args):
    """The arguments as the module sees them (names as bytes), or Rejected."""
    voters, projects, cost, supporters, totals, budget = args
    return (
        [as_bytes(v) for v in voters],
        [as_bytes(p) for p in projects],
        first_read_wins(cost, as_double),
        first_read_wins(supporters, lambda entries: [(as_bytes(v), as_i64(u)) for v, u in entries]),
        first_read_wins(totals, as_i64),
        as_double(budget),
    )


def expected_equal_shares(rule, args):
    try:
        plain = normalised(args)
    except Rejected:
        return TypeError
    try:
        names = rule(*plain)
    except IndexError:
        return IndexError
    if names is None:
        return None
    try:
        return decoded(names)
    except UnicodeDecodeError:
        return UnicodeDecodeError


def call(function, *args):
    try:
        return function(*args)
    except (IndexError, ValueError, TypeError, KeyError, RuntimeError, UnicodeDecodeError) as e:
        return e


def assert_list_of_str(result):
    assert type(result) is list
    assert all(type(name) is str for name in result)


@given(elections())
def test_equal_shares_utils_agrees_with_the_plain_rule(args):
    got = call(qb.equal_shares_utils, *args)
    want = expected_equal_shares(equal_shares, args)
    if isinstance(want, type):
        assert type(got) is want, (got, want)
        if want is IndexError:
            assert str(got) == MISSING
    else:
        assert_list_of_str(got)
        assert got == want


@given(elections())
def test_equal_shares_add1_agrees_with_the_written_loop(args):
    got = call(qb.equal_shares_add1, *args)
    want = expected_equal_shares(lambda *a: equal_shares_add1(*a, max_reruns=100), args)
    if want is None:
        # The written loop did not end; the module ends it on its own terms.
        if isinstance(got, ValueError) and not isinstance(got, UnicodeDecodeError):
            assert str(got) == NOT_CONVERGED
        elif not isinstance(got, UnicodeDecodeError):
            assert_list_of_str(got)
    elif isinstance(want, type):
        assert type(got) is want, (got, want)
    else:
        assert_list_of_str(got)
        assert got == want


@st.composite
def never_ending_completions(draw):
    """Elections on which the completion loop as written never ends: the budget
    covers every project, and beside them a project that no run buys (free, or
    supported only by someone who is not a voter) always fits."""
    voters = draw(st.lists(st.sampled_from("abcd"), min_size=1, max_size=5))
    projects = draw(st.lists(st.sampled_from("PQRST"), min_size=1, max_size=4, unique=True))
    cost, supporters, totals = {}, {}, {}
    for p in projects:
        cost[p] = draw(st.integers(1, 12) | st.floats(0.5, 12).map(lambda x: round(x, 1)))
        entries = draw(st.lists(st.tuples(st.sampled_from(sorted(set(voters))), st.integers(0, 3))
                                | st.tuples(st.just("ghost"), st.integers(1, 2)), min_size=1, max_size=4))
        supporters[p] = entries
        totals[p] = sum(u for _, u in entries) + draw(st.sampled_from([0, 0, 0, 1, -1]))
    projects.append("Z")
    cost["Z"], supporters["Z"], totals["Z"] = draw(st.sampled_from([(0, [], 0), (1, [("ghost", 1)], 1)]))
    budget = sum(cost.values()) + 2 + draw(st.integers(0, 3))
    return voters, projects, cost, supporters, totals, budget


def settles_provably(voters, projects, cost, supporters, totals, budget):
    """Every project that a run may buy has supporters of utility 0 or more and a
    total at least 1 above the utilities of its supporters who are not voters."""
    for p in projects:
        entries = supporters.get(p, [])
        if totals.get(p, -1) < 0 or not any(v in voters for v, _ in entries):
            continue
        if any(u < 0 for _, u in entries) or totals[p] - sum(u for v, u in entries if v not in voters) < 1:
            return False
    return True


@given(never_ending_completions())
def test_equal_shares_add1_returns_the_outcome_the_written_loop_settles_on(args):
    got = qb.equal_shares_add1(*args)
    first = qb.equal_shares_utils(*args)
    want = settled_add1(*args)
    if settles_provably(*args):
        assert want is not None, args
        assert got == want, (got, first)
    elif want is not None and all(equal_shares(*args[:5], far) == want for far in far_budgets(args[0], args[5])):
        # Settled over a long stretch of reruns and at far budgets on the loop's grid.
        assert got == want, (got, first)
    else:
        # Not established: the first run's outcome stands.
        assert got == first, (got, want)


@given(elections())
def test_equal_shares_leaves_arguments_unchanged(args):
    snapshot = repr(args)
    call(qb.equal_shares_utils, *args)
    call(qb.equal_shares_add1, *args)
    assert repr(args) == snapshot


# Models ---------------------------------------------------------------------------

CANDIDATES = ["x", "y", "z", "w", "v", "é", b"u"]
ODD_CANDIDATES = [b"x", b"\xff", b"", 7]  # a duplicate in bytes, not UTF-8, empty, no string at all
voter_weights_ = st.one_of(st.just(1.0), st.integers(1, 3), st.floats(0, 5).map(lambda x: round(x, 1)))
sane_model_utilities = st.one_of(st.floats(0.1, 9).map(lambda x: round(x, 2)), st.integers(-1, 6))
committee_sizes = st.one_of(st.integers(0, 4), st.floats(0, 5).map(lambda x: round(x, 1)))


@st.composite
def models(draw):
    C = draw(st.integers(0, 5))
    names = draw(st.permutations(CANDIDATES))[:C]
    for c in range(C):
        names[c] = mostly(draw, st.just(names[c]), st.sampled_from(ODD_CANDIDATES), odds=15)
    variables = [Variable(name, mostly(draw, st.just("Integer"), st.sampled_from(["Continuous", "integer", ""])))
                 for name in names]
    terms = {v: mostly(draw, st.just(1) | st.just(1.0), st.sampled_from([0, 2.5, math.nan, -1.0, True]), odds=20)
             for v in variables if mostly(draw, st.just(True), st.just(False), odds=30)}
    k = mostly(draw, committee_sizes, hostile_numbers, odds=4)
    constraint = Expression(terms, constant=-k)
    constraints = {f"seats{i}": constraint for i in range(mostly(draw, st.just(1), st.sampled_from([0, 2]), odds=20))}
    objectives, weights = [], {}
    for i in range(draw(st.integers(0, 6))):
        objectives.append(Expression({v: mostly(draw, sane_model_utilities, hostile_numbers, odds=10)
                                 for v in variables if draw(st.booleans())}, name=f"v{i}"))
        if mostly(draw, st.just(True), st.just(False), odds=40):
            weights[f"v{i}"] = mostly(draw, voter_weights_, hostile_numbers, odds=10)
    return Model(variables, constraints, objectives, weights)


def expected_model(rule, model):
    """What the call gives: (result or exception type, message prefix or None,
    warning lines)."""
    lines, names = [], []
    for v in model.variables():
        try:
            name = as_bytes(v.name)
        except Rejected:
            return RuntimeError, "Unable to cast Python instance of type ", lines
        names.append(name)
        if v.cat != "Integer":
            try:
                lines.append(f"Warning: variable {name.decode()} is defined as {v.cat}, but treated as integer instead")
            except UnicodeDecodeError:
                return UnicodeDecodeError, None, lines
    if len(model.constraints) != 1:
        return ValueError, f"Provided {len(model.constraints)} constraints, expected 1", lines
    (constraint,) = model.constraints.values()
    k = -float(constraint.constant)
    index = {name: c for c, name in enumerate(names)}
    candidate_weights = [0.0] * len(names)
    for v, coefficient in constraint.items():
        candidate_weights[index[as_bytes(v.name)]] = float(coefficient)
    rows, voter_weights = [], []
    for objective in model.objectives:
        if objective.name not in model.objectives_weights:
            return KeyError, None, lines
        voter_weights.append(float(model.objectives_weights[objective.name]))
        row = [0.0] * len(names)
        for v, u in objective.items():
            row[index[as_bytes(v.name)]] = float(u)
        rows.append(row)
    for c, w in enumerate(candidate_weights):
        if not w == 1.0:
            try:
                message = f"All candidates are expected to have weight 1, but candidate {names[c].decode()} has "
            except UnicodeDecodeError:
                return UnicodeDecodeError, None, lines
            return ValueError, message, lines
    try:
        committee = model_oracle.RULES[rule](rows, voter_weights, k, len(names))
    except ValueError as e:
        return ValueError, str(e).split(" with utility ")[0], lines
    try:
        return decoded([names[c] for c in committee]), None, lines
    except UnicodeDecodeError:
        return UnicodeDecodeError, None, lines


def check_model_rule(rule, model):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        got = call(getattr(qb, rule), model)
    want, prefix, lines = expected_model(rule, model)
    printed = out.getvalue().splitlines()
    if isinstance(want, type):
        assert type(got) is want, (got, want)
        if prefix is not None:
            assert str(got).startswith(prefix), (str(got), prefix)
    else:
        assert_list_of_str(got)
        assert got == want
    assert printed == lines


@given(models())
def test_expanding_approvals_agrees_with_the_plain_rule(model):
    check_model_rule("expanding_approvals", model)


@given(models())
def test_single_transferable_vote_agrees_with_the_plain_rule(model):
    check_model_rule("single_transferable_vote", model)


@given(models())
def test_solid_coalition_refinement_agrees_with_the_plain_rule(model):
    check_model_rule("solid_coalition_refinement", model)
