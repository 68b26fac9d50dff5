"""What the site adds to Sphinx.

- `pydoc-verbatim NAME`: a function of the compiled module, described by its own
  `__doc__` exactly as Python gives it (pybind11 writes the signature line; there is no
  other docstring), followed by the directive's content.
- References to `quorix.<module>.<Name>` resolve to `quorix.<Name>` where the package
  exports the name: the API reference documents the public names, and type hints name
  the modules that define them.
"""

from __future__ import annotations

import importlib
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
        content += [intro, nodes.literal_block(doc, doc, language="text")]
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


def setup(app: Sphinx) -> dict[str, Any]:
    app.add_directive("pydoc-verbatim", VerbatimDoc)
    app.connect("missing-reference", _public_name)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
