"""The Python examples of the README and of the documentation pages run as written."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
# The README and the site's Markdown pages: every ```python block in them is an example.
DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]


def python_blocks(paths=DOCUMENTS):
    """(path, code, line) of each ```python block."""
    for path in paths:
        text = path.read_text(encoding="utf-8")
        for m in re.finditer(r"^```python\n(.*?)^```", text, re.S | re.M):
            yield path, m[1], text.count("\n", 0, m.start()) + 1


@pytest.mark.parametrize("path, code", [
    pytest.param(path, code, id=f"{path.relative_to(ROOT)}:{line}") for path, code, line in python_blocks()])
def test_documented_example_runs(path, code):
    exec(compile(code, str(path), "exec"), {"__name__": "documented_example"})


def test_readme_and_pages_have_examples():
    assert {path.name for path, _, _ in python_blocks()} >= {"README.md", "equal-shares.md", "pabulib.md",
                                                            "record.md"}
