"""What the site adds to Sphinx.

- `pydoc-verbatim NAME`: a function of the compiled module, described by its own
  `__doc__` exactly as Python gives it (pybind11 writes the signature line; there is no
  other docstring), followed by the directive's content.
- References to `quorix.<module>.<Name>` resolve to `quorix.<Name>` where the package
  exports the name: the API reference documents the public names, and type hints name
  the modules that define them.
- `file:line: reason`, as the help texts write where an error is reported, is prose:
  reStructuredText would take `file:line` for a hyperlink (the scheme `file:`).
- The site works from file:// (`make docs` writes it for opening where it is): Debian's
  furo ships its script as an ES module that imports a second file, which browsers refuse
  to load from file://, and its stylesheet starts with an import of a file it does not
  ship. The script is loaded as a classic deferred script with the file it imports
  bundled in front, and the dangling import is dropped.
"""

from __future__ import annotations

import importlib
import os
from pathlib import Path
from typing import Any

from docutils import nodes
from docutils.statemachine import StringList
from sphinx import addnodes
from sphinx.addnodes import pending_xref
from sphinx.application import Sphinx
from sphinx.domains.python import PyFunction
from sphinx.environment import BuildEnvironment
from sphinx.util.docutils import SphinxDirective


def _resolve(path: str) -> Any:
    module, _, name = path.rpartition(".")
    return getattr(importlib.import_module(module), name)


class VerbatimDoc(SphinxDirective):
    required_arguments = 1
    has_content = True

    def run(self) -> list[nodes.Node]:
        path = self.arguments[0]
        module, _, name = path.rpartition(".")
        doc = _resolve(path).__doc__
        if not isinstance(doc, str) or not doc.startswith(f"{name}("):
            raise self.error(f"{path}.__doc__ does not start with its signature: {doc!r}")
        function = PyFunction("py:function", [doc.splitlines()[0]], {"module": module}, StringList(),
                              self.lineno, self.content_offset, self.block_text, self.state, self.state_machine)
        result = function.run()
        content = next(n for node in result for n in node.findall(addnodes.desc_content))
        intro = nodes.paragraph("", "", nodes.literal("", "__doc__"), nodes.Text(", exactly:"))
        content += [intro, nodes.literal_block(doc, doc, language="text", classes=["verbatim-doc"])]
        if self.content:
            self.state.nested_parse(self.content, self.content_offset, content)
        return result


def _public_name(app: Sphinx, env: BuildEnvironment, node: pending_xref, contnode: nodes.Element) -> Any:
    target = node.get("reftarget", "")
    if node.get("refdomain") != "py" or not target.startswith("quorix."):
        return None
    name = target.rpartition(".")[2]
    quorix = importlib.import_module("quorix")
    if name not in getattr(quorix, "__all__", ()) or target == f"quorix.{name}":
        return None
    domain = env.get_domain("py")
    node["reftarget"] = f"quorix.{name}"
    return domain.resolve_xref(env, node["refdoc"], app.builder, node["reftype"], f"quorix.{name}", node, contnode)


def _unlink_file_line(app: Sphinx, doctree: nodes.document) -> None:
    for ref in list(doctree.findall(nodes.reference)):
        uri = ref.get("refuri", "")
        if uri.startswith("file:") and not uri.startswith("file://") and ref.astext() == uri:
            ref.replace_self(nodes.Text(uri))


FURO_JS = "scripts/furo.js"
FURO_IMPORT = 'import * as Gumshoe from "./gumshoe-patched.js";\n'
FURO_CSS_IMPORT = '@import "~normalize.css";\n'


def _classic_furo_script(app: Sphinx) -> None:
    if app.builder.format != "html" or app.config.html_theme != "furo":
        return
    # Registered with the application and with the builder: replaced in both.
    app.registry.js_files[:] = [(name, attrs) for name, attrs in app.registry.js_files if name != FURO_JS]
    files = app.builder._js_files  # type: ignore[attr-defined]
    files[:] = [js for js in files if os.fspath(js.filename) != f"_static/{FURO_JS}"]
    app.add_js_file(FURO_JS, priority=200, defer="defer")


def _bundle_furo(app: Sphinx, exception: Exception | None) -> None:
    if exception is not None or app.builder.format != "html" or app.config.html_theme != "furo":
        return
    static = Path(app.outdir) / "_static"
    script = static / FURO_JS
    text = script.read_text(encoding="utf-8")
    if text.startswith(FURO_IMPORT):
        gumshoe = (script.parent / "gumshoe-patched.js").read_text(encoding="utf-8")
        # As a classic script, gumshoe sets window.Gumshoe; furo's code keeps its own scope.
        script.write_text(f"{gumshoe}\n(() => {{\n{text[len(FURO_IMPORT):]}\n}})();\n", encoding="utf-8")
    style = static / "styles" / "furo.css"
    text = style.read_text(encoding="utf-8")
    if text.startswith(FURO_CSS_IMPORT):
        style.write_text(text[len(FURO_CSS_IMPORT):], encoding="utf-8")


def setup(app: Sphinx) -> dict[str, Any]:
    app.add_directive("pydoc-verbatim", VerbatimDoc)
    app.connect("missing-reference", _public_name)
    app.connect("doctree-read", _unlink_file_line)
    app.connect("builder-inited", _classic_furo_script, priority=900)
    app.connect("build-finished", _bundle_furo)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
