import re
from pathlib import Path

import pytest

README = Path(__file__).resolve().parent.parent / "README.md"


def python_blocks():
    text = README.read_text(encoding="utf-8")
    for m in re.finditer(r"^```python\n(.*?)^```", text, re.S | re.M):
        yield pytest.param(m[1], id=f"line{text.count(chr(10), 0, m.start()) + 1}")


@pytest.mark.parametrize("code", list(python_blocks()))
def test_readme_example_runs(code):
    exec(compile(code, str(README), "exec"), {"__name__": "readme_example"})
