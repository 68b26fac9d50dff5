import ast
import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import quorixbindings as qb
from test_readme import python_blocks

ROOT = Path(__file__).resolve().parent.parent
STUB = ROOT / "stubs" / "quorixbindings-stubs" / "__init__.pyi"

# Where the stub deliberately says more than the module's signature line: a float
# has __int__ but is refused as a utility, and the model object has a protocol.
NARROWINGS = [
    ("typing.SupportsInt | typing.SupportsIndex", "typing.SupportsIndex"),
    ("(arg0: object)", "(arg0: Model)"),
]


def stub_lines():
    tree = ast.parse(STUB.read_text())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            params = ", ".join(f"{a.arg}: {ast.unparse(a.annotation)}" for a in node.args.posonlyargs)
            assert not node.args.args and not node.args.kwonlyargs, node.name
            yield node.name, f"{node.name}({params}) -> {ast.unparse(node.returns)}\n"


def test_stub_agrees_with_signature_lines():
    expected = {}
    for name in (n for n in qb.__dict__ if not n.startswith("__")):
        line = getattr(qb, name).__doc__
        for old, new in NARROWINGS:
            line = line.replace(old, new)
        expected[name] = line
    assert dict(stub_lines()) == expected
    assert [name for name, _ in stub_lines()] == list(expected)


SANITIZER_ENV = {"LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC"}


def mypy(tmp_path, *paths):
    """Runs mypy as a user would: with the stubs installed beside the module, or
    else (in the build tree) with the stub on MYPYPATH."""
    # mypy loads no module of ours: keep a sanitizer run's preloads away from it.
    env = {k: v for k, v in os.environ.items() if k not in SANITIZER_ENV}
    if not (Path(qb.__file__).parent / "quorixbindings-stubs").is_dir():
        (tmp_path / "stubs").mkdir()
        shutil.copy(STUB, tmp_path / "stubs" / "quorixbindings.pyi")
        env["MYPYPATH"] = str(tmp_path / "stubs")
    command = [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir",
               str(tmp_path / "cache"), *map(str, paths)]
    return subprocess.run(command, capture_output=True, text=True, env=env, cwd=ROOT, timeout=600)


def test_examples_type_check(tmp_path):
    result = mypy(tmp_path, ROOT / "examples")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


def test_documented_examples_type_check(tmp_path):
    """The examples of the README and of the documentation pages."""
    blocks = [code for _, code, _ in python_blocks()]
    for i, code in enumerate(blocks):
        (tmp_path / f"example_{i}.py").write_text(code)
    result = mypy(tmp_path, *sorted(tmp_path.glob("example_*.py")))
    assert (len(blocks) > 0, result.returncode, result.stdout) == (True, 0, "")


ELECTION = 'voters = ["v"]; projects = ["p"]; cost = {"p": 1.0}; total = {"p": 1}\n'
BAD_CALLS = {
    "float_utility": ('qb.equal_shares_utils(voters, projects, cost, {"p": [("v", 1.0)]}, total, 1.0)',
                      "[list-item]"),
    "float_total_utility": ('qb.equal_shares_add1(voters, projects, cost, {"p": [("v", 1)]}, {"p": 1.5}, 1.0)',
                            "[dict-item]"),
    "missing_argument": ('qb.equal_shares_add1(voters, projects, cost, {"p": [("v", 1)]}, total)',
                         'Too few arguments for "equal_shares_add1"  [call-arg]'),
    "keyword_argument": ('qb.equal_shares_utils(voters, projects, cost, {}, total, budget=1.0)',
                         '[call-arg]'),
    "model_without_weights": (
        textwrap.dedent("""\
            class NoWeights:
                constraints: dict[str, object] = {}
                objectives: list[object] = []
                def variables(self) -> list[object]:
                    return []
            qb.expanding_approvals(NoWeights())"""),
        '"NoWeights" is missing following "Model" protocol member:'),
}


@pytest.fixture(scope="module")
def bad_call_errors(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("bad_calls")
    files = []
    for name, (call, _) in BAD_CALLS.items():
        files.append(tmp / f"{name}.py")
        files[-1].write_text("import quorixbindings as qb\n" + ELECTION + call + "\n")
    result = mypy(tmp, *files)
    errors = {}
    for line in result.stdout.splitlines():
        m = re.match(r".*/(\w+)\.py:\d+: (?:error|note): (.*)", line)
        if m:
            errors.setdefault(m[1], []).append(m[2])
    return errors


@pytest.mark.parametrize("name", list(BAD_CALLS))
def test_type_checker_rejects_bad_calls(bad_call_errors, name):
    messages = bad_call_errors.get(name, [])
    assert any(BAD_CALLS[name][1] in m for m in messages), messages
