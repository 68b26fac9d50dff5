"""Sphinx configuration of the quorixbindings site (`make docs` writes it to build/docs).

The compiled module is imported from the build tree: `make docs` puts it on PYTHONPATH;
the package quorix comes from this checkout."""

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "_ext"))
sys.path.append(str(HERE.parent))

project = "quorixbindings"
author = "the quorixbindings developers"
copyright = "the quorixbindings developers"

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx_autodoc_typehints",
    "sphinxarg.ext",
    "quorix_docs",
]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
exclude_patterns = ["_build"]
templates_path: list[str] = []

# Markdown: anchors for headings down to ### so that pages can link to sections.
myst_heading_anchors = 3
myst_enable_extensions = ["colon_fence", "deflist"]

# Help texts and prose name options (--election): no typographic dashes or quotes.
smartquotes = False

html_theme = "furo"
html_title = "quorixbindings"
html_static_path = ["_static"]
html_css_files = ["site.css"]
html_show_sourcelink = False
html_copy_source = False

autodoc_member_order = "bysource"
autodoc_typehints = "description"
typehints_fully_qualified = False
always_document_param_types = True
typehints_document_rtype = True

# The site links nothing outside itself: the standard library's names stay plain text
# (no inventory is fetched), and every other reference must resolve.
nitpicky = True
nitpick_ignore_regex = [
    (r"py:(class|obj|data|exc)",
     r"(builtins\.)?(str|int|float|bool|bytes|object|list|dict|tuple|set|None|type|Ellipsis)"),
    (r"py:(class|obj|data|exc)",
     r"(collections\.abc|typing|decimal|fractions|pathlib|os|io|argparse|enum|dataclasses)\..*"),
    (r"py:(class|obj|data|exc)", r"(Decimal|Fraction|Path|PathLike|Sequence|Mapping|Iterable|Iterator|Callable|Any|TextIO|"
                                 r"SupportsFloat|SupportsIndex|SupportsInt|Hashable|ValueError)"),
    # The compiled quorix._record has no page of its own: its Ballots is described where
    # Election holds it.
    (r"py:(class|obj)", r"quorix\._record\.Ballots"),
]
