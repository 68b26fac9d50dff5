"""The results pages as a visitor sees them, in a real browser (Chromium, headless, network
off, from file://)."""

import os
import shutil
import tempfile
from pathlib import Path

import pytest

from quorix import read_pb
from quorix.cli import main
from test_pabulib import pb, write

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "data"
DRIVER = Path("/usr/bin/chromedriver")
BROWSER = Path("/usr/bin/chromium-headless-shell")
SCRIPT, IMAGE = "<script>alert(1)</script>", '"><img src=x onerror=alert(1)>'
# The election's title, a project name and a district carry markup; the second name is
# quoted as the file format quotes a field that starts with a quote.
HOSTILE = (
    f"META\nkey;value\nbudget;100\nvote_type;approval\nrule;greedy\ndescription;{SCRIPT}\n"
    "PROJECTS\nproject_id;cost;name;selected;district;latitude;longitude\n"
    f"a;60;{SCRIPT};1;{SCRIPT};52.1;21.0\n"
    '"b<b>";40;"""><img src=x onerror=alert(1)>";0;South;52.2;21.1\n'
    "c;50;Road;1;South;52.3;21.2\n"
    'VOTES\nvoter_id;vote\n1;"a,b<b>"\n2;b<b>\n3;c,a\n'
)


@pytest.fixture(scope="module")
def browser():
    """One headless Chromium for the module, started without the sanitizer runtime that
    `make test-sanitize` preloads into this process (the browser is not built for it)."""
    if not (DRIVER.exists() and BROWSER.exists()):
        message = f"{DRIVER} or {BROWSER} is missing: the build root's test packages bring them"
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message)
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    home = Path(tempfile.mkdtemp(prefix="quorix-chromium-"))
    # The driver starts the browser without a page to open, and the headless shell then
    # opens none, which the driver cannot attach to: give it a blank one.
    launcher = home / "browser"
    launcher.write_text(f'#!/bin/sh\nexec {BROWSER} "$@" about:blank\n')
    launcher.chmod(0o755)
    options = webdriver.ChromeOptions()
    options.binary_location = str(launcher)
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9",
                 f"--user-data-dir={home / 'profile'}", "--window-size=1280,1500"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                                                             "PYTHONMALLOC")}
    driver = webdriver.Chrome(options=options, service=Service(str(DRIVER), env=env))
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(home, ignore_errors=True)


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    """The pages of Warszawa 2026, of Błeszno 2020 and of the hostile election, and a
    batch of a folder with Błeszno, the hostile election, a file of two elections and a
    refused file."""
    out = tmp_path_factory.mktemp("pages")
    folder = out / "in"
    folder.mkdir()
    shutil.copy(DATA / "Poland_Czestochowa_2020_Bleszno.pb.gz", folder)
    write(folder, HOSTILE, "hostile.pb")
    write(folder, "META\nkey;value\n", "refused.pb")
    write(folder, pb() + pb(), "two.pb")
    made = {}
    for name, source in [("warsaw", DATA / "Poland_Warszawa_2026.pb.gz"),
                         ("bleszno", folder / "Poland_Czestochowa_2020_Bleszno.pb.gz"),
                         ("hostile", folder / "hostile.pb")]:
        made[name] = out / f"{name}.html"
        assert main(["report", str(source), "--html", str(made[name])]) == 0
    assert main(["batch", str(folder), "--jobs", "1", "--csv", str(out / "batch.csv"),
                 "--html", str(out / "batch")]) == 0
    made["index"] = out / "batch" / "index.html"
    return made


def visit(driver, path):
    driver.get(path.as_uri())
    driver.get_log("browser")  # what an earlier page logged
    driver.refresh()
    return driver


def rows(driver, table="project-table"):
    from selenium.webdriver.common.by import By

    return driver.find_elements(By.CSS_SELECTOR, f"#{table} tbody tr")


@pytest.mark.parametrize("name, source", [
    ("warsaw", DATA / "Poland_Warszawa_2026.pb.gz"),
    ("bleszno", DATA / "Poland_Czestochowa_2020_Bleszno.pb.gz"),
    ("hostile", None),
], ids=["warsaw-2026", "bleszno-2020", "hostile"])
def test_page_shows_every_project_and_draws_its_charts_offline(browser, pages, name, source, tmp_path):
    from selenium.webdriver.common.by import By

    visit(browser, pages[name])
    if source is None:
        source = write(tmp_path, HOSTILE, "hostile.pb")
    assert len(rows(browser)) == len(read_pb(source).projects)
    charts = browser.find_elements(By.TAG_NAME, "canvas")
    assert len(charts) >= 2
    for chart in charts:
        assert chart.size["width"] > 0 and chart.size["height"] > 0, chart.get_attribute("id")
    # Chart.js sized each canvas's drawing buffer: it drew.
    assert all(int(c.get_attribute("width")) > 0 and int(c.get_attribute("height")) > 0 for c in charts)
    assert [e for e in browser.get_log("browser") if e["level"] in ("SEVERE", "WARNING")] == []
    requested = browser.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)"
        ".concat(performance.getEntriesByType('navigation').map(e => e.name))")
    assert requested and all(url.startswith("file://") for url in requested), requested
    if name == "warsaw":
        (ROOT / "build").mkdir(exist_ok=True)
        browser.save_screenshot(str(ROOT / "build" / "warsaw-2026-page.png"))


def cells(driver, column):
    return [r.find_elements("css selector", "td")[column].get_attribute("data-v") for r in rows(driver)]


def test_clicking_a_header_sorts_and_the_search_box_filters(browser, pages):
    from selenium.webdriver.common.by import By

    visit(browser, pages["warsaw"])
    headers = browser.find_elements(By.CSS_SELECTOR, "#project-table thead th")
    cost = [h.text for h in headers].index("cost")
    before = [float(v) for v in cells(browser, cost)]
    headers[cost].click()  # numbers: largest first
    assert [float(v) for v in cells(browser, cost)] == sorted(before, reverse=True)
    headers[cost].click()
    assert [float(v) for v in cells(browser, cost)] == sorted(before)
    headers[1].click()  # names: A to Z
    names = [r.find_elements(By.TAG_NAME, "td")[1].text for r in rows(browser)]
    assert names == sorted(names, key=str.lower)

    search = browser.find_element(By.ID, "search")
    first = names[0]
    search.send_keys(first)
    shown = [r for r in rows(browser) if r.is_displayed()]
    assert 1 <= len(shown) < len(names) and first in shown[0].text
    assert browser.find_element(By.ID, "shown").text == f"{len(shown)} of {len(names)} projects"


def test_round_selector_shows_each_round(browser, pages):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    visit(browser, pages["warsaw"])
    select = Select(browser.find_element(By.ID, "round-select"))
    winners = [o.text.split()[2] for o in select.options]
    assert len(winners) == len(set(winners)) > 1
    browser.find_element(By.ID, "round-next").click()
    assert browser.find_element(By.ID, "round-caption").text.startswith(f"bought: {winners[1]}")
    select.select_by_index(len(winners) - 1)
    assert browser.find_element(By.ID, "round-caption").text.startswith(f"bought: {winners[-1]}")


def test_names_from_the_file_show_as_text_and_run_nothing(browser, pages):
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.common.by import By

    visit(browser, pages["hostile"])
    assert browser.find_element(By.TAG_NAME, "h1").text == SCRIPT
    assert browser.title.startswith(SCRIPT)
    names = {r.find_elements(By.TAG_NAME, "td")[0].text: r.find_elements(By.TAG_NAME, "td")[1].text
             for r in rows(browser)}
    assert names == {"a": SCRIPT, "b<b>": IMAGE, "c": "Road"}
    assert SCRIPT in [r.find_element(By.TAG_NAME, "td").text for r in rows(browser, "district-table")]
    assert browser.find_elements(By.TAG_NAME, "img") == []
    assert browser.find_elements(By.CSS_SELECTOR, "b") == []
    with pytest.raises(NoAlertPresentException):
        browser.switch_to.alert.text


def test_batch_index_links_open_the_pages(browser, pages):
    from selenium.webdriver.common.by import By

    visit(browser, pages["index"])
    table = {r.find_elements(By.TAG_NAME, "td")[0].text: r for r in rows(browser, "batch-table")}
    assert sorted(table) == ["Poland_Czestochowa_2020_Bleszno.pb.gz", "hostile.pb", "refused.pb", "two.pb#1",
                             "two.pb#2"]
    assert table["refused.pb"].find_elements(By.TAG_NAME, "a") == []
    links = {name: r.find_element(By.TAG_NAME, "a").get_attribute("href") for name, r in table.items()
             if name != "refused.pb"}
    assert [e for e in browser.get_log("browser") if e["level"] == "SEVERE"] == []
    for name, href in links.items():
        browser.get(href)
        # Each election of a file has a page of its own.
        assert browser.find_element(By.CSS_SELECTOR, "p.sub").text == name.partition("#")[0]
        assert len(rows(browser)) == {"Poland_Czestochowa_2020_Bleszno.pb.gz": 17}.get(name, 3)
    assert links["two.pb#1"] != links["two.pb#2"]


def test_report_of_a_file_with_two_elections_writes_a_page_for_each(tmp_path, capsys):
    path = write(tmp_path, pb() + pb(), "two.pb")
    assert main(["report", str(path), "--html", str(tmp_path / "out.html")]) == 0
    assert capsys.readouterr().out == f"wrote {tmp_path / 'out-1.html'}\nwrote {tmp_path / 'out-2.html'}\n"
    assert main(["report", str(path), "--election", "2", "--html", str(tmp_path / "two.html")]) == 0
    assert (tmp_path / "two.html").is_file()


def test_proportionality_section_shows_the_verdicts_and_the_groups_let_down(browser, pages):
    from selenium.webdriver.common.by import By

    visit(browser, pages["warsaw"])
    header = [th.text for th in browser.find_elements(By.CSS_SELECTOR, "#proportionality-table thead th")]
    assert header == ["axiom", "equal-shares", "greedy", "city"]
    table = [[td.text for td in r.find_elements(By.TAG_NAME, "td")] for r in rows(browser, "proportionality-table")]
    assert [r[0] for r in table] == [
        "priceable", "EJR up to one (cost)", "EJR up to one (cardinality)", "EJR up to any (cost)",
        "EJR up to any (cardinality)", "PJR up to one (cost)", "PJR up to one (cardinality)"]
    assert all(r[1] == "holds" and r[3] == "fails" for r in table)
    sentences = [p.text for p in browser.find_elements(By.CSS_SELECTOR, "#proportionality .let-down")]
    assert any(s.startswith("city fails EJR up to one (cost)") and "would pay for it" in s for s in sentences)
