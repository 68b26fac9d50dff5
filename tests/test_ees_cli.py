"""--rules and --satisfaction on run, report and batch: each chosen rule's outcome beside
equal shares, its batch columns, and a clear error for a rule that does not exist."""

import csv
import io

import pytest

from quorix.cli import main
from test_pabulib import pb, write

METRICS = ["selected", "spent", "satisfied", "money_mean", "money_spread", "count_mean", "count_spread",
           "better_off", "worse_off"]


@pytest.fixture
def election(tmp_path):
    # a 60 (voters 1, 3), b 40 (1, 2), c 50 (3); budget 100, so 100/3 per voter.
    return write(tmp_path, pb())


def block(out: str, title: str) -> list[str]:
    """The project ids listed under a title."""
    lines = out.split(title + "\n", 1)[1].split("\n\n", 1)[0].splitlines()[1:-1]
    return [line.split()[1] for line in lines]


def test_run_shows_each_rule_beside_equal_shares(election, capsys):
    # EES: a and b both have groups of 2 (each holds 100/3 >= 60/2, 40/2); the cheaper, b,
    # is bought; then nobody holds enough for a or c. Maximin support: b loads 20, then a
    # loads v1, v2, v3 with 100/3 against c's 50.
    assert main(["run", str(election), "--rules", "maximin,ees", "--phragmen"]) == 0
    out = capsys.readouterr().out
    assert block(out, "Exact equal shares rule (EES), cost satisfaction:") == ["b"]
    assert block(out, "Maximin support:") == ["b", "a"]
    assert out.index("Sequential Phragmén") < out.index("Exact equal shares rule") < out.index("Maximin support")
    assert "  maximin support                             2            100" in out


def test_batch_columns_and_page(tmp_path, election, capsys):
    assert main(["batch", str(tmp_path), "--jobs", "1"]) == 0
    plain = next(csv.reader(io.StringIO(capsys.readouterr().out)))
    out_csv = tmp_path / "out" / "rows.csv"
    assert main(["batch", str(tmp_path), "--jobs", "1", "--rules", "ees-add-opt,maximin,ees-add-one",
                 "--satisfaction", "cardinality", "--csv", str(out_csv)]) == 0
    [row] = csv.DictReader(io.StringIO(out_csv.read_text()))
    assert list(row) == plain + [f"{rule}_{m}" for rule in ("ees_add_one", "ees_add_opt", "maximin")
                                 for m in METRICS]
    assert (row["maximin_selected"], row["maximin_spent"]) == ("2", "100")
    page = tmp_path / "page.html"
    assert main(["report", str(election), "--html", str(page), "--rules", "ees,maximin"]) == 0
    text = page.read_text()
    assert "exact equal shares rule (EES)" in text and "maximin support" in text


@pytest.mark.parametrize("option", [["--rules", "ees,mes"], ["--rules", ","], ["--satisfaction", "utility"]])
def test_bad_rules_exit_2(election, capsys, option):
    with pytest.raises(SystemExit) as exit_:
        main(["run", str(election), *option])
    assert exit_.value.code == 2
    assert "quorix run: error: argument" in capsys.readouterr().err
