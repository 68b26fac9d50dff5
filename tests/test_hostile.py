"""Hostile arguments and model objects: raising attributes, generators and keys,
mappings that change while they are read, a broken sys.stdout, impossible sizes,
huge committee sizes and budgets, and concurrent callers. Every call either returns
or raises at once; a Python exception raised by the caller's objects arrives
unchanged; the interpreter stays usable."""

import collections.abc
import faulthandler
import gc
import math
import random
import sys
import threading

import pytest

import es_oracle
import model_oracle
import quorixbindings as qb
from inputs import base_model
from models import Expression, Model, Variable, table_model

MODEL_RULES = ["expanding_approvals", "single_transferable_vote", "solid_coalition_refinement"]
ES_RULES = ["equal_shares_utils", "equal_shares_add1"]


class Boom(Exception):
    """Raised by the hostile objects; nothing else raises it."""


@pytest.fixture
def prompt():
    """Ends the test run with a traceback if the test hangs (a hang under the
    interpreter lock cannot be interrupted otherwise)."""
    faulthandler.dump_traceback_later(120, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def healthy():
    """The interpreter still works: a normal call of each rule gives its result."""
    gc.collect()
    model = table_model([[3, 2, 1], [1, 3, 2], [2, 1, 3]], k=3)
    for rule in MODEL_RULES:
        assert len(getattr(qb, rule)(model)) == 3
    args = (["a", "b"], ["P", "Q"], {"P": 1, "Q": 1}, {"P": [("a", 1)], "Q": [("b", 1)]}, {"P": 1, "Q": 1}, 2)
    for rule in ES_RULES:
        assert getattr(qb, rule)(*args) == ["P", "Q"]


def raises_unchanged(call, error):
    """The call raises exactly `error` (the same object), and nothing else happens."""
    with pytest.raises(type(error)) as info:
        call()
    assert info.value is error
    healthy()


def boom_after(items, n, error):
    """A generator yielding n items, then raising."""
    yield from items[:n]
    raise error


# Model objects whose reading raises -------------------------------------------------


class RaisingAttribute:
    """A property that raises the given error when read."""

    def __init__(self, error):
        self.error = error

    def __get__(self, obj, owner=None):
        raise self.error


def with_attribute(model, name, value):
    """A copy of the model's class with one attribute replaced (a descriptor or a value)."""
    cls = type("HostileModel", (Model,), {name: value})
    hostile = cls.__new__(cls)
    hostile.__dict__.update({k: v for k, v in vars(model).items() if k != name})
    return hostile


def var_with(attribute, error):
    """A variable named z whose `attribute` raises."""
    cls = type("HostileVar", (), {"name": "z", "cat": "Integer"} | {attribute: RaisingAttribute(error)})
    return cls()


def hostile_models():
    """(id, builder): each builder takes the error to raise and returns a model."""

    def attribute(name):
        return lambda e: with_attribute(base_model(), name, RaisingAttribute(e))

    def variables_generator(e):
        model = base_model()
        vs = list(model.variables())
        return with_attribute(model, "variables", lambda self: boom_after(vs, 1, e))

    def variable_attribute(name):
        def build(e):
            model = base_model()
            vs = list(model.variables())
            bad = var_with(name, e)
            return with_attribute(model, "variables", lambda self: vs + [bad])

        return build

    def constraint_constant(e):
        model = base_model()
        (constraint,) = model.constraints.values()
        bad = type("HostileTerms", (Expression,), {"constant": RaisingAttribute(e)})(constraint)
        model.constraints = {"seats": bad}
        return model

    def constraints_items(e):
        model = base_model()
        good = model.constraints

        class Items(collections.abc.Mapping):
            def __getitem__(self, key):
                return good[key]

            def __iter__(self):
                return boom_after(list(good), 0, e)

            def __len__(self):
                return 1

            def keys(self):
                return boom_after(list(good), 0, e)

        model.constraints = Items()
        return model

    def objectives_generator(e):
        model = base_model()
        objectives = model.objectives
        model.objectives = boom_after(objectives, 1, e)
        return model

    def objective_name(e):
        model = base_model()
        bad = type("HostileTerms", (Expression,), {"name": RaisingAttribute(e)})(model.objectives[1])
        model.objectives = [model.objectives[0], bad]
        return model

    def objective_mapping(e):
        model = base_model()
        first, second = model.objectives

        class LookupRaises(collections.abc.Mapping):
            name = "v1"

            def __getitem__(self, key):
                raise e

            def __iter__(self):
                return iter(second)

            def __len__(self):
                return len(second)

        model.objectives = [first, LookupRaises()]
        return model

    def term_key_name(e):
        model = base_model()
        bad = var_with("name", e)
        model.objectives[1][bad] = 1.0
        return model

    def weight_key_hash(e):
        class Key:
            def __hash__(self):
                raise e

        model = base_model()
        model.objectives[1].name = Key()
        return model

    def weight_key_eq(e):
        class Key:
            def __hash__(self):
                return hash("v1")

            def __eq__(self, other):
                raise e

        model = base_model()
        model.objectives[1].name = Key()
        return model

    def weight_lookup(e):
        class Weights(dict):
            def __getitem__(self, key):
                raise e

        model = base_model()
        model.objectives_weights = Weights(model.objectives_weights)
        return model

    return [
        ("variables-attribute", attribute("variables")),
        ("constraints-attribute", attribute("constraints")),
        ("objectives-attribute", attribute("objectives")),
        ("objectives-weights-attribute", attribute("objectives_weights")),
        ("variables-generator-raises-midway", variables_generator),
        ("variable-name", variable_attribute("name")),
        ("variable-cat", variable_attribute("cat")),
        ("constraint-constant", constraint_constant),
        ("constraints-mapping-iteration", constraints_items),
        ("objectives-generator-raises-midway", objectives_generator),
        ("objective-name", objective_name),
        ("objective-mapping-lookup", objective_mapping),
        ("term-key-name", term_key_name),
        ("weight-key-hash", weight_key_hash),
        ("weight-key-eq", weight_key_eq),
        ("weight-mapping-lookup", weight_lookup),
    ]


HOSTILE_MODELS = hostile_models()


@pytest.mark.parametrize("rule", MODEL_RULES)
@pytest.mark.parametrize(("case", "build"), HOSTILE_MODELS, ids=[case for case, _ in HOSTILE_MODELS])
def test_exception_from_the_model_arrives_unchanged(rule, case, build):
    error = Boom(case)
    model = build(error)
    raises_unchanged(lambda: getattr(qb, rule)(model), error)


def test_the_base_model_reads():
    assert qb.expanding_approvals(base_model()) == ["b"]


# Mappings and lists that change while they are read ---------------------------------


class Mutating:
    """A variable whose `name` runs `action` the first time it is read."""

    def __init__(self, name, action):
        self._name = name
        self.cat = "Integer"
        self.action = action

    @property
    def name(self):
        action, self.action = self.action, None
        if action:
            action()
        return self._name


def growing(target):
    return lambda: target.update({Variable(f"n{i}"): 1.0 for i in range(50)})


class Churning:
    """A term key that, each time its name is read, takes itself out of the mapping
    and puts a new key of its kind in: the same size, new keys without end."""

    cat = "Integer"

    def __init__(self, terms, grow=False):
        self.terms = terms
        self.grow = grow

    @property
    def name(self):
        if not self.grow:
            del self.terms[self]
        self.terms[Churning(self.terms, self.grow)] = 1.0
        return "a"


SIZE_CHANGED = (RuntimeError, "dictionary changed size during iteration")
KEYS_CHANGED = (RuntimeError, "dictionary keys changed during iteration")


def mutated_models():
    def objective(action):
        def build():
            model = base_model()
            terms = model.objectives[0]
            terms[Mutating("a", action(terms))] = 2.0
            return model

        return build

    def constraint_grows():
        model = base_model()
        (constraint,) = model.constraints.values()
        constraint[Mutating("a", growing(constraint))] = 1
        return model

    def churning(grow):
        def build():
            model = base_model()
            terms = model.objectives[0]
            terms[Churning(terms, grow)] = 2.0
            return model

        return build

    def objectives_shrink():
        model = base_model()
        objectives = model.objectives
        objectives[0][Mutating("a", objectives.clear)] = 2.0
        return model

    def weights_cleared():
        model = base_model()
        model.objectives[0][Mutating("a", model.objectives_weights.clear)] = 2.0
        return model

    def variables_grow():
        model = base_model()
        variables = model.variables()
        variables.append(Mutating("z", lambda: variables.extend(Variable(f"w{i}") for i in range(100))))
        return model

    return [
        ("objective-grows", objective(growing), SIZE_CHANGED),
        ("objective-cleared", objective(lambda terms: terms.clear), SIZE_CHANGED),
        ("constraint-grows", constraint_grows, SIZE_CHANGED),
        ("objective-grows-on-every-read", churning(grow=True), SIZE_CHANGED),
        ("objective-replaces-keys-on-every-read", churning(grow=False), KEYS_CHANGED),
        # Lists are read by position up to the length they had when the read began.
        ("objectives-list-shrinks", objectives_shrink, (IndexError, "list index out of range")),
        ("weights-cleared", weights_cleared, (KeyError, "'v1'")),
        ("variables-list-grows", variables_grow,
         (ValueError, "All candidates are expected to have weight 1, but candidate z has 0")),
    ]


MUTATED = mutated_models()


@pytest.mark.parametrize("rule", MODEL_RULES)
@pytest.mark.parametrize(("case", "build", "error"), MUTATED, ids=[case for case, _, _ in MUTATED])
def test_model_changing_while_read_raises(rule, case, build, error, prompt):
    with pytest.raises(error[0]) as info:
        getattr(qb, rule)(build())
    assert str(info.value) == error[1]
    healthy()


# sys.stdout -------------------------------------------------------------------------


def warning_model():
    """Two candidates with unit weights, the first declared Continuous; no voters."""
    x, y = Variable("x", "Continuous"), Variable("y")
    return Model([x, y], {"seats": Expression({x: 1, y: 1}, constant=-1)}, [], {})


class RaisingWriter:
    """A stdout whose write raises once `after` texts are written."""

    def __init__(self, after):
        self.error = Boom("write")
        self.after = after
        self.written = []

    def write(self, text):
        if len(self.written) >= self.after:
            raise self.error
        self.written.append(text)


WARNING = "Warning: variable x is defined as Continuous, but treated as integer instead"


@pytest.mark.parametrize("rule", MODEL_RULES)
@pytest.mark.parametrize(
    ("stdout", "written", "outcome"),
    [
        pytest.param("deleted", None, [], id="no-stdout-skips-the-warning"),
        pytest.param(None, None, (AttributeError, "'NoneType' object has no attribute 'write'"), id="stdout-none"),
        pytest.param(lambda: RaisingWriter(0), [], Boom, id="first-write-raises"),
        pytest.param(lambda: RaisingWriter(1), [WARNING], Boom, id="second-write-raises"),
    ],
)
def test_warning_on_unusual_stdout(rule, stdout, written, outcome, monkeypatch):
    writer = stdout() if callable(stdout) else stdout
    if stdout == "deleted":
        monkeypatch.delattr(sys, "stdout")
    else:
        monkeypatch.setattr(sys, "stdout", writer)
    try:
        result = getattr(qb, rule)(warning_model())
    except Exception as e:
        result = e
    monkeypatch.undo()
    if outcome is Boom:
        assert result is writer.error
        assert writer.written == written
    elif isinstance(outcome, tuple):
        assert (type(result), str(result)) == outcome
    else:
        assert result == outcome
    healthy()


# Equal-shares arguments that raise while they are converted -------------------------


class RaisingSequence(collections.abc.Sequence):
    def __init__(self, items, error):
        self.items = items
        self.error = error

    def __len__(self):
        return len(self.items) + 1

    def __getitem__(self, i):
        if i == len(self.items):
            raise self.error
        return self.items[i]


class RaisingMapping(collections.abc.Mapping):
    def __init__(self, data, error):
        self.data = data
        self.error = error

    def __getitem__(self, key):
        return self.data[key]

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        return len(self.data)

    def items(self):
        return boom_after(list(self.data.items()), 1, self.error)


class RaisingNumber:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error

    def __index__(self):
        raise self.error

    def __int__(self):
        raise self.error


ES_ARGS = (["a", "b"], ["P", "Q"], {"P": 1, "Q": 1}, {"P": [("a", 1)], "Q": [("b", 1)]}, {"P": 1, "Q": 1}, 2)


def es_hostile_cases():
    voters, projects, cost, sup, tot, budget = ES_ARGS

    def replaced(i, value):
        args = list(ES_ARGS)
        args[i] = value
        return args

    # An error raised while a sequence or mapping is read passes through (Boom); a
    # number whose conversion raises makes the arguments incompatible (TypeError).
    return [
        ("voters-sequence-raises", lambda e: replaced(0, RaisingSequence(voters, e)), Boom),
        ("voters-generator-raises", lambda e: replaced(0, boom_after(voters, 1, e)), Boom),
        ("projects-sequence-raises", lambda e: replaced(1, RaisingSequence(projects, e)), Boom),
        ("cost-items-raise", lambda e: replaced(2, RaisingMapping(cost, e)), Boom),
        ("cost-value-raises", lambda e: replaced(2, {"P": 1, "Q": RaisingNumber(e)}), TypeError),
        (
            "supporters-list-raises",
            lambda e: replaced(3, {"P": RaisingSequence([("a", 1)], e), "Q": [("b", 1)]}),
            Boom,
        ),
        (
            "supporter-utility-raises",
            lambda e: replaced(3, {"P": [("a", RaisingNumber(e))], "Q": [("b", 1)]}),
            TypeError,
        ),
        ("total-items-raise", lambda e: replaced(4, RaisingMapping(tot, e)), Boom),
        ("budget-raises", lambda e: replaced(5, RaisingNumber(e)), TypeError),
    ]


ES_HOSTILE = es_hostile_cases()


@pytest.mark.parametrize("rule", ES_RULES)
@pytest.mark.parametrize(("case", "build", "outcome"), ES_HOSTILE, ids=[case for case, _, _ in ES_HOSTILE])
def test_equal_shares_argument_raising_while_converted(rule, case, build, outcome):
    error = Boom(case)
    with pytest.raises(outcome) as info:
        getattr(qb, rule)(*build(error))
    if outcome is Boom:
        assert info.value is error
    else:
        assert str(info.value).startswith(f"{rule}(): incompatible function arguments.")
    healthy()


# Impossible sizes ------------------------------------------------------------------


class Repeated(collections.abc.Sequence):
    """A sequence of `length` times the same item, without holding them."""

    def __init__(self, item, length):
        self.item = item
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        if not 0 <= i < self.length:
            raise IndexError(i)
        return self.item


@pytest.mark.parametrize("rule", MODEL_RULES)
def test_utility_table_beyond_memory_is_a_memory_error(rule, prompt):
    # 2^19 voters x 2^19 candidates: four terabytes of utilities.
    x = Variable("x")
    objective = Expression({x: 1.0}, name="v")
    model = Model(Repeated(x, 2**19), {"seats": Expression({x: 1}, constant=-1)}, Repeated(objective, 2**19), {"v": 1.0})
    with pytest.raises(MemoryError):
        getattr(qb, rule)(model)
    healthy()


# Bounded work ----------------------------------------------------------------------

HUGE_SIZES = [1e300, math.inf, 2.0**64, 2.0**63, 2.0**32, 4294967297.0, 1e18]


@pytest.mark.parametrize("k", HUGE_SIZES, ids=repr)
@pytest.mark.parametrize("rule", MODEL_RULES)
def test_huge_committee_sizes_return_promptly(rule, k, prompt):
    rng = random.Random(5)
    utilities = [rng.sample(range(1, 30), 20) for _ in range(60)]
    committee = model_oracle.RULES[rule](utilities, [1.0] * 60, k, 20)
    assert getattr(qb, rule)(table_model(utilities, k=k)) == [f"c{c}" for c in committee]


# With a quota of -0.0 (k = -inf or -1e300), expanding approvals elects every
# approved candidate; the ranked rules elect nobody for a size below one.
@pytest.mark.parametrize(
    ("k", "expected"),
    [
        (math.nan, []),
        (-math.inf, ["c2", "c1", "c0"]),
        (-1e300, ["c2", "c1", "c0"]),
        (-0.0, []),
        (0.5, []),
        (5e-324, []),
    ],
    ids=lambda value: repr(value) if isinstance(value, float) else None,
)
@pytest.mark.parametrize("rule", MODEL_RULES)
def test_odd_committee_sizes_return_promptly(rule, k, expected, prompt):
    result = getattr(qb, rule)(table_model([[3, 2, 1], [1, 3, 2], [2, 1, 3]], k=k))
    assert result == (expected if rule == "expanding_approvals" else [])


@pytest.mark.parametrize("k", [1e300, math.inf], ids=repr)
def test_refinement_with_more_passes_than_candidates_elects_each_once(k, prompt):
    # c2 and c3 are ranked by nobody: after c0 and c1 no coalition qualifies.
    assert qb.solid_coalition_refinement(table_model([[1, 0, 0, 0], [0, 1, 0, 0]], k=k)) == ["c0", "c1"]


def completion(budget, projects, voters=("a",)):
    """projects: {name: (cost, supporters)} with unit utilities."""
    cost = {p: c for p, (c, _) in projects.items()}
    sup = {p: [(v, 1) for v in s] for p, (_, s) in projects.items()}
    tot = {p: len(s) for p, (_, s) in projects.items()}
    return list(voters), list(projects), cost, sup, tot, budget


# Inputs on which the completion as written would rerun without end, or for a very
# long time: the virtual budget starts near a huge budget and grows by one voter's
# unit, or stops growing, or never grows. Each ends with the outcome the loop settles
# on (a free or unbuyable project fits beside every outcome) or its last adopted one.
ADD1_CASES = [
    pytest.param(completion(1e18, {"P": (1, "a"), "Z": (0, "")}), ["P"], id="huge-budget-and-free-project"),
    pytest.param(completion(1e300, {"P": (1, "a"), "Z": (0, "")}), ["P"], id="budget-1e300"),
    pytest.param(completion(math.inf, {"P": (1, "a"), "Z": (0, "")}), ["P"], id="infinite-budget"),
    pytest.param(completion(math.nan, {"P": (1, "a"), "Z": (0, "")}), ["P"], id="nan-budget"),
    pytest.param(completion(-math.inf, {"P": (1, "a"), "Z": (-1, "")}), [], id="negative-infinite-budget"),
    pytest.param(completion(2.0**53, {"P": (1, "a"), "Q": (2.0**52, "a"), "Z": (0, "")}), ["P", "Q"], id="budget-beyond-2-53"),
    pytest.param(completion(1e9, {"P": (1, "a"), "G": (5, "g")}), ["P"], id="ghost-supported-project"),
    pytest.param(completion(1e9, {"P": (1, "a"), "E": (5, "")}, voters=()), [], id="no-voters"),
    pytest.param(completion(1e9, {"P": (math.inf, "a"), "Q": (1, "a")}), ["Q"], id="infinite-cost"),
    pytest.param(completion(5e-324, {"P": (5e-324, "a"), "Z": (0, "")}), ["P"], id="subnormal-budget"),
    pytest.param(completion(1e15, {f"P{i}": (1e13, "a") for i in range(50)} | {"Z": (0, "")}), [f"P{i}" for i in range(50)], id="many-projects"),
]


@pytest.mark.parametrize(("args", "expected"), ADD1_CASES)
def test_completion_on_hostile_inputs_returns_promptly(args, expected, prompt):
    assert qb.equal_shares_add1(*args) == expected


ALL_THIRTY = [f"P{i}" for i in range(30)]


# The results of the plain transcription (es_oracle), pinned.
@pytest.mark.parametrize(
    ("budget", "expected"),
    [(1e300, ALL_THIRTY), (math.inf, ALL_THIRTY), (math.nan, ALL_THIRTY), (-math.inf, []), (5e-324, []), (-0.0, [])],
    ids=lambda value: repr(value) if isinstance(value, float) else None,
)
def test_equal_shares_on_hostile_budgets_returns_promptly(budget, expected, prompt):
    args = completion(budget, {f"P{i}": (i + 1, "ab") for i in range(30)}, voters="ab")
    assert qb.equal_shares_utils(*args) == expected == es_oracle.equal_shares(*args)


# Threads ---------------------------------------------------------------------------


def thread_cases():
    rng = random.Random(11)
    cases = []
    for seed in range(6):
        voters = [f"v{i}" for i in range(8)]
        projects = [f"p{i}" for i in range(10)]
        cost = {p: rng.randint(1, 30) for p in projects}
        sup = {p: [(v, rng.randint(1, 4)) for v in rng.sample(voters, rng.randint(1, 5))] for p in projects}
        tot = {p: sum(u for _, u in s) for p, s in sup.items()}
        budget = rng.randint(20, 120)
        cases.append(("equal_shares_utils", (voters, projects, cost, sup, tot, budget)))
        cases.append(("equal_shares_add1", (voters, projects, cost, sup, tot, budget)))
        cases.append(("equal_shares_utils", (voters, projects + ["missing"], cost, sup, tot, budget)))
        utilities = [rng.sample([0, 0, 1, 2, 3, 4, 5, 6, 7, 8], 8) for _ in range(12)]
        for rule in MODEL_RULES:
            cases.append((rule, (table_model(utilities, k=rng.randint(1, 5)),)))
        tied = [[1, 1, 0, 0, 0, 0, 0, 0]] + utilities
        cases.append(("single_transferable_vote", (table_model(tied, k=2),)))
    return cases


def run_case(rule, args):
    try:
        return getattr(qb, rule)(*args)
    except (IndexError, ValueError) as e:
        return type(e), str(e)


def test_concurrent_calls_match_sequential_ones(prompt):
    cases = thread_cases()
    expected = [run_case(rule, args) for rule, args in cases]
    barrier = threading.Barrier(8)
    mismatches = []

    def worker(seed):
        order = list(range(len(cases)))
        random.Random(seed).shuffle(order)
        barrier.wait()
        for _ in range(20):
            for i in order:
                got = run_case(*cases[i])
                if got != expected[i]:
                    mismatches.append((cases[i][0], i, got, expected[i]))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=worker, args=(seed,)) for seed in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert mismatches == []
