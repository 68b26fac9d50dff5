"""The documentation site as a reader sees it: built from docs/ with warnings as errors,
then every page opened in headless Chromium (network off, from file://)."""

import os
import warnings
from html.parser import HTMLParser
from pathlib import Path
from urllib.parse import unquote, urlsplit

import pytest

import quorix
import quorixbindings as qb
from quorix.cli import build_parser
from test_pages import browser, visit  # noqa: F401 (browser is a fixture)

ROOT = Path(__file__).resolve().parent.parent
FUNCTIONS = ["equal_shares_utils", "equal_shares_add1", "expanding_approvals", "single_transferable_vote",
             "solid_coalition_refinement"]


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """The site, built as `make docs` builds it: nitpicky, every warning an error."""
    try:
        from sphinx.cmd.build import build_main
    except ImportError:
        message = "Sphinx is missing: the build root's test packages bring it"
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message)
    out = tmp_path_factory.mktemp("site")
    # As `make docs`: the extensions' notices of Sphinx API deprecations are not the site's faults.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        status = build_main(["-W", "--keep-going", "-n", "-q", "-b", "html", "-d", str(out / "doctrees"),
                             str(ROOT / "docs"), str(out / "html")])
    assert status == 0, "the site does not build without warnings (they are above)"
    return out / "html"


class _Page(HTMLParser):
    """The ids of a page and the remote addresses its tags load (not links to follow)."""

    def __init__(self, text):
        super().__init__()
        self.ids, self.remote = set(), []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if attrs.get("id"):
            self.ids.add(attrs["id"])
        loads = {"script": "src", "img": "src", "link": "href", "iframe": "src", "source": "src"}.get(tag)
        if loads and (attrs.get(loads) or "").startswith(("http:", "https:", "//")):
            self.remote.append(f"<{tag} {loads}={attrs[loads]}>")


def pages_of(site):
    return sorted(site.glob("**/*.html"))


def test_every_page_loads_offline_without_console_errors_and_its_links_resolve(browser, site):  # noqa: F811
    parsed = {}

    def page(path):
        if path not in parsed:
            parsed[path] = _Page(path.read_text(encoding="utf-8"))
        return parsed[path]

    pages = pages_of(site)
    names = {p.relative_to(site).as_posix() for p in pages}
    assert {"index.html", "getting-started.html", "equal-shares.html", "choices.html", "cli.html",
            "api.html"} <= names
    broken = []
    for path in pages:
        visit(browser, path)
        name = path.relative_to(site).as_posix()
        assert [e for e in browser.get_log("browser") if e["level"] in ("SEVERE", "WARNING")] == [], name
        assert page(path).remote == [], name
        requested = browser.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)"
            ".concat(performance.getEntriesByType('navigation').map(e => e.name))")
        assert all(url.startswith("file://") for url in requested), (name, requested)
        images = browser.execute_script(
            "return Array.from(document.images, i => [i.getAttribute('src'), i.complete && i.naturalWidth > 0])")
        assert all(shown for _, shown in images), (name, images)
        for url in browser.execute_script("return Array.from(document.querySelectorAll('a[href]'), a => a.href)"):
            parts = urlsplit(url)
            if parts.scheme != "file":
                continue
            target = Path(unquote(parts.path))
            if target.is_dir():
                target = target / "index.html"
            if not target.is_file() or not target.is_relative_to(site):
                broken.append((name, url))
            elif parts.fragment and target.suffix == ".html" and unquote(parts.fragment) not in page(target).ids:
                broken.append((name, url))
    assert broken == []


def test_api_reference_shows_each_function_s_own_doc_and_every_public_name(browser, site):  # noqa: F811
    from selenium.webdriver.common.by import By

    visit(browser, site / "api.html")
    blocks = [e.get_attribute("textContent") for e in browser.find_elements(By.CSS_SELECTOR, "pre")]
    for name in FUNCTIONS:
        assert getattr(qb, name).__doc__ in blocks, name
        assert browser.find_elements(By.ID, f"quorixbindings.{name}"), name
    missing = [name for name in quorix.__all__ if not browser.find_elements(By.ID, f"quorix.{name}")]
    assert missing == []


def test_command_reference_has_every_command_and_option(browser, site):  # noqa: F811
    visit(browser, site / "cli.html")
    text = browser.execute_script("return document.querySelector('article').textContent")
    parser = build_parser()
    commands = parser._subparsers._group_actions[0].choices
    for command, sub in commands.items():
        assert sub.description and sub.description.split(".")[0] in text, command
        for action in sub._actions:
            for option in action.option_strings:
                assert option in text, (command, option)
