import sys

import pytest

import quorixbindings as qb
from inputs import Num, base_model
from models import Expression, Model, Variable

MISSING = "invalid unordered_map<K, T> key"
CAST = "Unable to cast Python instance of type "


def with_changes(change):
    model = base_model()
    change(model)
    return model


class RaisingFloat:
    def __float__(self):
        raise ArithmeticError("not a number after all")


class Index:
    def __index__(self):
        return 1


class Pairs(list):
    """A list of (variable, coefficient) pairs with a name or a constant: dict(...) reads it."""

    def __init__(self, pairs, **attrs):
        super().__init__(pairs)
        self.__dict__.update(attrs)


class Weights(dict):
    def __missing__(self, key):
        return 1


def rebuild(model, variables=None, constraint=None, objectives=None):
    a, b = model.variables()
    if variables:
        model._variables = variables(a, b)
    if constraint:
        model.constraints = {"seats": constraint(a, b)}
    if objectives:
        model.objectives = objectives(a, b)


def set_name(var, name):
    var.name = name


@pytest.mark.parametrize(
    "change",
    [
        pytest.param(lambda m: rebuild(m, variables=lambda a, b: (a, b)), id="variables-as-tuple"),
        pytest.param(
            lambda m: rebuild(m, variables=lambda a, b: (v for v in (a, b))), id="variables-as-generator"
        ),
        pytest.param(lambda m: setattr(m, "constraints", list(m.constraints.items())), id="constraints-as-pairs"),
        pytest.param(
            lambda m: rebuild(m, constraint=lambda a, b: Pairs([(a, 1), (b, 1)], constant=-1)), id="constraint-as-pairs"
        ),
        pytest.param(
            lambda m: rebuild(m, constraint=lambda a, b: Expression({a: 1.0, b: True}, constant=Num(-1))),
            id="number-like-coefficients",
        ),
        pytest.param(
            lambda m: rebuild(m, constraint=lambda a, b: Expression({a: Index(), b: 1}, constant=-1.0)), id="index-coefficient"
        ),
        pytest.param(
            lambda m: rebuild(m, constraint=lambda a, b: Expression({a: 7, Variable("a"): 1, b: 1}, constant=-1)),
            id="later-term-of-a-name-wins",
        ),
        pytest.param(lambda m: setattr(m, "objectives", tuple(m.objectives)), id="objectives-as-tuple"),
        pytest.param(
            lambda m: rebuild(
                m, objectives=lambda a, b: [Pairs([(a, 2), (b, 1)], name="v0"), Pairs([(b, Num(1))], name="v1")]
            ),
            id="objective-as-pairs",
        ),
        pytest.param(lambda m: setattr(m, "objectives_weights", Weights()), id="weights-by-item-lookup"),
        pytest.param(lambda m: setattr(m, "objectives_weights", [("v0", 1), ("v1", 1.0)]), id="weights-as-pairs"),
        pytest.param(lambda m: [set_name(v, v.name.encode()) for v in m.variables()], id="bytes-names"),
    ],
)
def test_accepted_model_forms(change, capsys):
    assert qb.expanding_approvals(with_changes(change)) == ["b"]
    assert capsys.readouterr().out == ""


def test_committee_size_is_the_negated_constant():
    # Two seats, quota 1: v0 elects a, v1 then b. One seat, quota 2: b, valued by both.
    assert qb.expanding_approvals(base_model(k=2)) == ["a", "b"]
    assert qb.expanding_approvals(base_model(k=1)) == ["b"]


def test_model_without_variables_or_objectives():
    empty = Model([], {"seats": Expression(constant=-1)}, [], {})
    assert qb.expanding_approvals(empty) == []
    assert qb.solid_coalition_refinement(Model([], {"seats": Expression(constant=-1)}, [Expression(name="v")], {"v": 1})) == []


def warn(name, cat):
    return f"Warning: variable {name} is defined as {cat}, but treated as integer instead\n"


def test_warnings_for_variables_not_declared_integer(capsys):
    model = base_model()
    vs = [Variable("a"), Variable("b", "Continuous"), Variable("c", "integer"), Variable("d", ""), Variable("e", b"Integer")]
    model._variables = vs
    model.constraints = {"seats": Expression({v: 1 for v in vs}, constant=-1)}
    model.objectives = [Expression({vs[0]: 1}, name="v0")]
    model.objectives_weights = {"v0": 1}
    assert qb.expanding_approvals(model) == ["a"]
    assert capsys.readouterr().out == warn("b", "Continuous") + warn("c", "integer") + warn("d", "")


class Log:
    def __init__(self):
        self.events = []

    def write(self, text):
        self.events.append(("write", text))

    def flush(self):
        self.events.append(("flush",))


class LoggedVar:
    def __init__(self, log, name, cat):
        self._log, self._name, self._cat = log, name, cat

    @property
    def name(self):
        self._log.events.append(("name", self._name))
        return self._name

    @property
    def cat(self):
        self._log.events.append(("cat", self._name))
        return self._cat


def test_each_warning_is_written_before_the_next_variable_is_read(monkeypatch):
    log = Log()
    monkeypatch.setattr(sys, "stdout", log)
    x, y = LoggedVar(log, "x", "Continuous"), LoggedVar(log, "y", "Integer")
    model = Model([x, y], {"seats": Expression({x: 1, y: 1}, constant=-1)}, [], {})
    qb.expanding_approvals(model)
    assert log.events[:7] == [
        ("name", "x"),
        ("cat", "x"),
        ("write", warn("x", "Continuous")[:-1]),
        ("write", "\n"),
        ("name", "y"),
        ("cat", "y"),
        ("name", "x"),
    ]
    assert ("flush",) not in log.events


def continuous_model():
    model = base_model()
    model.variables()[1].cat = "Continuous"
    return model


def test_warning_that_is_not_utf8_fails(capsys):
    model = base_model()
    model.variables()[1].cat = b"\xff"
    with pytest.raises(UnicodeDecodeError):
        qb.expanding_approvals(model)
    assert capsys.readouterr().out == ""


def test_warnings_stay_written_when_reading_fails_later(capsys):
    model = continuous_model()
    del model.constraints
    with pytest.raises(AttributeError):
        qb.expanding_approvals(model)
    assert capsys.readouterr().out == warn("b", "Continuous")


class NoVariables:
    constraints = {}
    objectives = []
    objectives_weights = {}


class Opaque:
    """Has a name and a constant but cannot be turned into a dict."""

    name = "v0"
    constant = -1


def unknown_objective_term(model, value):
    model.objectives[1][Variable("z")] = value


def objective(model, i, terms):
    model.objectives[i] = terms


def same_names(model, name):
    for v in model.variables():
        v.name = name


# (change to the base model, exception type, exact message or None), in the order
# in which the reader meets them.
FAILURES = [
    pytest.param(lambda m: setattr(m, "_variables", 5), TypeError, None, id="variables-not-iterable"),
    pytest.param(lambda m: set_name(m.variables()[0], 1), RuntimeError, CAST, id="name-not-a-string"),
    pytest.param(lambda m: set_name(m.variables()[0], "\udc80"), RuntimeError, CAST, id="name-not-encodable"),
    pytest.param(lambda m: setattr(m.variables()[0], "cat", None), RuntimeError, CAST, id="cat-not-a-string"),
    pytest.param(lambda m: delattr(m, "constraints"), AttributeError, None, id="constraints-missing"),
    pytest.param(lambda m: setattr(m, "constraints", 5), TypeError, None, id="constraints-not-a-mapping"),
    pytest.param(
        lambda m: setattr(m, "constraints", {}), ValueError, "Provided 0 constraints, expected 1", id="no-constraint"
    ),
    pytest.param(
        lambda m: m.constraints.update(more=Expression(constant=0)),
        ValueError,
        "Provided 2 constraints, expected 1",
        id="two-constraints",
    ),
    pytest.param(lambda m: delattr(m.constraints["seats"], "constant"), AttributeError, None, id="constant-missing"),
    pytest.param(
        lambda m: setattr(m.constraints["seats"], "constant", "3"), RuntimeError, CAST, id="constant-not-a-number"
    ),
    pytest.param(
        lambda m: setattr(m.constraints["seats"], "constant", RaisingFloat()), RuntimeError, CAST, id="constant-float-raises"
    ),
    pytest.param(
        lambda m: setattr(m, "constraints", {"seats": Opaque()}), TypeError, None, id="constraint-not-a-mapping"
    ),
    pytest.param(
        lambda m: m.constraints["seats"].update({5: 1}), AttributeError, None, id="constraint-term-without-name"
    ),
    pytest.param(
        lambda m: m.constraints["seats"].update({Variable(5): 1}), RuntimeError, CAST, id="constraint-term-name-not-a-string"
    ),
    pytest.param(
        lambda m: m.constraints["seats"].update({m.variables()[0]: "1"}), RuntimeError, CAST, id="coefficient-not-a-number"
    ),
    pytest.param(
        lambda m: m.constraints["seats"].update({m.variables()[0]: RaisingFloat()}),
        RuntimeError,
        CAST,
        id="coefficient-float-raises",
    ),
    pytest.param(
        lambda m: m.constraints["seats"].update({Variable("z"): 1}), IndexError, MISSING, id="constraint-term-unknown"
    ),
    pytest.param(
        lambda m: m.constraints["seats"].update({Variable("z"): "x"}),
        RuntimeError,
        CAST,
        id="constraint-coefficient-before-its-lookup",
    ),
    pytest.param(lambda m: delattr(m, "objectives"), AttributeError, None, id="objectives-missing"),
    pytest.param(lambda m: setattr(m, "objectives", 5), TypeError, None, id="objectives-not-iterable"),
    pytest.param(lambda m: delattr(m, "objectives_weights"), AttributeError, None, id="weights-missing"),
    pytest.param(lambda m: setattr(m, "objectives_weights", 5), TypeError, None, id="weights-not-a-mapping"),
    pytest.param(
        lambda m: objective(m, 1, {m.variables()[1]: 1}), AttributeError, None, id="objective-without-name"
    ),
    pytest.param(lambda m: m.objectives_weights.pop("v1"), KeyError, None, id="no-weight-for-objective"),
    pytest.param(lambda m: m.objectives_weights.update(v1="1"), RuntimeError, CAST, id="weight-not-a-number"),
    pytest.param(
        lambda m: m.objectives_weights.update(v1=RaisingFloat()), RuntimeError, CAST, id="weight-float-raises"
    ),
    pytest.param(lambda m: objective(m, 1, Opaque()), TypeError, None, id="objective-not-a-mapping"),
    pytest.param(lambda m: unknown_objective_term(m, 1), IndexError, MISSING, id="objective-term-unknown"),
    pytest.param(lambda m: unknown_objective_term(m, "x"), IndexError, MISSING, id="unknown-term-before-its-value"),
    pytest.param(
        lambda m: m.objectives[1].update({m.variables()[0]: "1"}), RuntimeError, CAST, id="utility-not-a-number"
    ),
    pytest.param(
        lambda m: m.objectives[1].update({m.variables()[0]: RaisingFloat()}),
        RuntimeError,
        CAST,
        id="utility-float-raises",
    ),
    pytest.param(
        lambda m: m.constraints["seats"].pop(m.variables()[1]),
        ValueError,
        "All candidates are expected to have weight 1, but candidate b has 0",
        id="candidate-left-out-of-constraint",
    ),
    pytest.param(
        lambda m: m.constraints["seats"].update({m.variables()[0]: 2.5, m.variables()[1]: 3}),
        ValueError,
        "All candidates are expected to have weight 1, but candidate a has 2.5",
        id="first-wrong-weight-named",
    ),
    pytest.param(
        lambda m: m.constraints["seats"].update({m.variables()[1]: 1e6}),
        ValueError,
        "All candidates are expected to have weight 1, but candidate b has 1e+06",
        id="weight-in-exponent-form",
    ),
    pytest.param(
        lambda m: m.constraints["seats"].update({m.variables()[1]: float("nan")}),
        ValueError,
        "All candidates are expected to have weight 1, but candidate b has nan",
        id="nan-weight",
    ),
    pytest.param(
        lambda m: same_names(m, "x"),
        ValueError,
        "All candidates are expected to have weight 1, but candidate x has 0",
        id="duplicate-name-reaches-the-later",
    ),
]


RESULT_OF_TWO_SEATS = {
    "expanding_approvals": ["a", "b"],
    "single_transferable_vote": ["b", "a"],
    "solid_coalition_refinement": ["a", "b"],
}


@pytest.mark.parametrize(("change", "error", "message"), FAILURES)
@pytest.mark.parametrize("rule", ["expanding_approvals", "single_transferable_vote", "solid_coalition_refinement"])
def test_reader_failures(rule, change, error, message):
    with pytest.raises(error) as e:
        getattr(qb, rule)(with_changes(change))
    if message == CAST:
        assert str(e.value).startswith(CAST)
    elif message is not None:
        assert str(e.value) == message
    # Nothing of the failure is left behind (a pending Python error, a swallowed one).
    assert getattr(qb, rule)(base_model(k=2)) == RESULT_OF_TWO_SEATS[rule]


@pytest.mark.parametrize(
    ("model", "error"),
    [
        pytest.param(None, AttributeError, id="none"),
        pytest.param(NoVariables(), AttributeError, id="no-variables"),
        pytest.param(type("Listed", (NoVariables,), {"variables": []})(), TypeError, id="variables-not-callable"),
    ],
)
def test_models_without_callable_variables(model, error):
    with pytest.raises(error):
        qb.expanding_approvals(model)


def test_first_failing_operation_decides():
    model = base_model()
    model.constraints["more"] = Expression(constant=0)
    model.objectives = 5
    with pytest.raises(ValueError, match="^Provided 2 constraints, expected 1$"):
        qb.expanding_approvals(model)
    model = base_model()
    del model.objectives, model.objectives_weights
    with pytest.raises(AttributeError) as e:
        qb.expanding_approvals(model)
    assert e.value.name == "objectives"
    model = base_model()
    model.objectives[1] = Opaque()
    model.objectives_weights.pop("v0")
    with pytest.raises(KeyError):
        qb.expanding_approvals(model)


def test_names_return_decoded_strictly():
    model = base_model()
    set_name(model.variables()[1], b"\xff")
    with pytest.raises(UnicodeDecodeError):
        qb.expanding_approvals(model)
