import collections
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import pytest

import quorixbindings as qb
from inputs import Num

ES_ARGS = (
    "arg0: collections.abc.Sequence[str], arg1: collections.abc.Sequence[str], "
    "arg2: collections.abc.Mapping[str, typing.SupportsFloat | typing.SupportsIndex], "
    "arg3: collections.abc.Mapping[str, collections.abc.Sequence[tuple[str, typing.SupportsInt | typing.SupportsIndex]]], "
    "arg4: collections.abc.Mapping[str, typing.SupportsInt | typing.SupportsIndex], "
    "arg5: typing.SupportsFloat | typing.SupportsIndex"
)
DOCS = {
    "equal_shares_add1": f"equal_shares_add1({ES_ARGS}) -> list[str]\n",
    "equal_shares_utils": f"equal_shares_utils({ES_ARGS}) -> list[str]\n",
    "expanding_approvals": "expanding_approvals(arg0: object) -> list[str]\n",
    "single_transferable_vote": "single_transferable_vote(arg0: object) -> list[str]\n",
    "solid_coalition_refinement": "solid_coalition_refinement(arg0: object) -> list[str]\n",
}


def test_module_defines_only_its_functions_in_table_order():
    assert qb.__doc__ is None
    own = [name for name in qb.__dict__ if not name.startswith("__")]
    assert own == list(DOCS)


@pytest.mark.parametrize("name", list(DOCS))
def test_signature_lines(name):
    assert getattr(qb, name).__doc__ == DOCS[name]


def run_python(executable, code):
    return subprocess.run([executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60)


def test_other_interpreter_versions_are_refused():
    other = next((p for p in ("/usr/bin/python3.13", "/usr/bin/python3.15") if Path(p).exists()), None)
    if other is None:
        pytest.skip("no Python 3.13 or 3.15 on this machine")
    code = f"""
        import importlib.util, sys
        spec = importlib.util.spec_from_file_location("quorixbindings", {qb.__file__!r})
        try:
            importlib.util.module_from_spec(spec)
        except ImportError as e:
            print(e)
    """
    out = run_python(other, code)
    version = run_python(other, "import sys; print(sys.version)").stdout.strip()
    assert out.stdout.strip() == (
        "Python version mismatch: module was compiled for Python 3.14, "
        f"but the interpreter version is incompatible: {version}."
    )


def test_isolated_subinterpreter_cannot_import():
    code = f"""
        import sys
        from concurrent import interpreters
        interp = interpreters.create()
        try:
            interp.exec("import sys; sys.path.insert(0, {str(Path(qb.__file__).parent)!r}); import quorixbindings")
        except interpreters.ExecutionFailed as e:
            print(e.excinfo.type.__name__)
    """
    out = run_python(sys.executable, code)
    assert out.stdout.strip() == "ImportError", out.stderr


def test_reimport_gives_the_same_module():
    import importlib

    saved = sys.modules.pop("quorixbindings")
    try:
        again = importlib.import_module("quorixbindings")
        assert again is saved
    finally:
        sys.modules["quorixbindings"] = saved


COST = {"P": 1}
SUP = {"P": [("a", 1)]}
TOT = {"P": 1}


def es(voters=("a",), projects=("P",), cost=COST, sup=SUP, tot=TOT, budget=1.0):
    return qb.equal_shares_utils(voters, projects, cost, sup, tot, budget)


@pytest.mark.parametrize(
    "kwargs",
    [
        pytest.param(dict(voters=(v for v in ["a"])), id="generator-of-names"),
        pytest.param(dict(voters={"a"}), id="set-of-names"),
        pytest.param(dict(voters=frozenset({"a"})), id="frozenset-of-names"),
        pytest.param(dict(voters={"a": 0}.keys()), id="dict-keys"),
        pytest.param(dict(voters=[b"a"]), id="bytes-name"),
        pytest.param(dict(voters=[bytearray(b"a")]), id="bytearray-name"),
        pytest.param(dict(projects=map(str, "P")), id="map-object"),
        pytest.param(dict(cost=types.MappingProxyType({"P": 1})), id="mapping-proxy"),
        pytest.param(dict(cost=collections.OrderedDict(P=1.0)), id="dict-subclass"),
        pytest.param(dict(cost={"P": True}), id="bool-cost"),
        pytest.param(dict(cost={"P": Num(1)}), id="float-like-cost"),
        pytest.param(dict(sup={"P": [["a", 1]]}), id="list-as-pair"),
        pytest.param(dict(sup={"P": [("a", True)]}), id="bool-utility"),
        pytest.param(dict(tot={"P": Num(1)}), id="int-like-total"),
        pytest.param(dict(budget=1), id="int-budget"),
        pytest.param(dict(budget=Num(1)), id="float-like-budget"),
    ],
)
def test_accepted_conversions(kwargs):
    assert es(**kwargs) == ["P"]


@pytest.mark.parametrize(
    "kwargs",
    [
        pytest.param(dict(voters="a"), id="one-string-is-not-a-list"),
        pytest.param(dict(voters=[1]), id="int-name"),
        pytest.param(dict(voters=["\udc80"]), id="lone-surrogate"),
        pytest.param(dict(cost={"P": "1"}), id="str-cost"),
        pytest.param(dict(cost=[("P", 1)]), id="list-of-pairs-is-not-a-mapping"),
        pytest.param(dict(sup={"P": [("a", 1.0)]}), id="float-utility"),
        pytest.param(dict(sup={"P": [("a", 1, 2)]}), id="triple-as-pair"),
        pytest.param(dict(tot={"P": 2**63}), id="total-beyond-int64"),
        pytest.param(dict(tot={"P": 2.0}), id="float-total"),
        pytest.param(dict(budget="1"), id="str-budget"),
        pytest.param(dict(budget=None), id="none-budget"),
    ],
)
def test_rejected_conversions(kwargs):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        es(**kwargs)


def test_keyword_and_wrong_count_calls_do_not_match():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        qb.equal_shares_utils(["a"], ["P"], COST, SUP, TOT, budget=1.0)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        qb.equal_shares_utils(["a"], ["P"], COST, SUP, TOT)


def test_str_and_bytes_keys_first_read_wins():
    # "P" and b"P" convert to the same name: the entry read first is kept.
    assert es(cost={"P": 1, b"P": 100}) == ["P"]
    assert es(cost={b"P": 100, "P": 1}) == []


def test_result_names_decode_strictly():
    with pytest.raises(UnicodeDecodeError):
        es(projects=[b"\xff"], cost={b"\xff": 1}, sup={b"\xff": [("a", 1)]}, tot={b"\xff": 1})


def test_each_call_returns_a_new_list():
    first, second = es(), es()
    assert first == second == ["P"] and first is not second
