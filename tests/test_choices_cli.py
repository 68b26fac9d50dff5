"""The choices on the command line: --tie-break, --completion greedy, --add1-step,
--compare and --phragmen on run, explain, report and batch. With none of them given,
every output is what it was; each one adds only what it names."""

import csv
import io
import json

import pytest

from quorix.cli import main
from test_choices import TIE_META, TIE_PROJECTS, TIE_VOTES
from test_pabulib import pb, write

DEFAULTS = ["--tie-break", "min-cost,max-utility", "--add1-step", "1", "--compare", "none"]


@pytest.fixture
def election(tmp_path):
    # a 60 (voters 1, 3), b 40 (1, 2), c 50 (3); budget 100; the city selected a and c.
    return write(tmp_path, pb())


@pytest.fixture
def tied(tmp_path):
    return write(tmp_path, TIE_META + TIE_PROJECTS + TIE_VOTES, "tied.pb")


@pytest.mark.parametrize("command", [["run"], ["explain"], ["explain", "--json"]], ids=["run", "explain", "json"])
def test_the_default_choices_change_nothing(election, capsys, command):
    assert main([*command, str(election)]) == 0
    plain = capsys.readouterr()
    assert main([*command, str(election), *DEFAULTS]) == 0
    assert capsys.readouterr() == plain


def test_batch_columns_are_added_only_when_asked(tmp_path, election, capsys):
    def header(*options):
        assert main(["batch", str(tmp_path), "--jobs", "1", *options]) == 0
        return next(csv.reader(io.StringIO(capsys.readouterr().out)))

    plain = header()
    assert header(*DEFAULTS) == plain
    metrics = ["selected", "spent", "satisfied", "money_mean", "money_spread", "count_mean", "count_spread",
               "better_off", "worse_off"]
    assert header("--phragmen") == plain + [f"phragmen_{m}" for m in metrics]
    assert header("--compare", "exclusion") == plain + ["compare", "prefer_equal_shares", "prefer_greedy", "adopted"]
    assert header("--completion", "greedy") == plain + [f"esg_{m}" for m in metrics]


# Cost utilities, --completion none: equal shares buys a; greedy by votes b, then a.
# Voter 1 (a, b) has 1 against 2, voter 2 (b) 0 against 1, voter 3 (c, a) 1 against 1.
@pytest.mark.parametrize("setting, counts", [("satisfaction", (0, 2)), ("exclusion", (0, 1))])
def test_run_and_batch_show_the_comparison_and_adopt_greedy(tmp_path, election, capsys, setting, counts):
    assert main(["run", str(election), "--completion", "none", "--compare", setting]) == 0
    out = capsys.readouterr().out
    assert (f"Compared with greedy by votes ({setting}): {counts[0]} voters prefer equal shares, {counts[1]} prefer "
            "greedy by votes: greedy adopted.\nAdopted outcome, greedy by votes:\n") in out
    # The city's selection is set against the adopted outcome.
    assert "  greedy by votes only           1 projects             40\n" in out

    out_csv = tmp_path / "out.csv"
    assert main(["batch", str(tmp_path), "--jobs", "1", "--completion", "none", "--compare", setting,
                 "--csv", str(out_csv)]) == 0
    [row] = csv.DictReader(io.StringIO(out_csv.read_text()))
    assert (row["compare"], row["prefer_equal_shares"], row["prefer_greedy"], row["adopted"]) == (
        setting, str(counts[0]), str(counts[1]), "greedy")
    # The unprefixed columns follow the adopted outcome, b and a.
    assert (row["selected"], row["spent"], row["es_selected"]) == ("2", "100", "1")
    # --resume keeps the row as it was, comparison included.
    assert main(["batch", str(tmp_path), "--jobs", "1", "--completion", "none", "--compare", setting,
                 "--csv", str(out_csv), "--resume"]) == 0
    assert list(csv.DictReader(io.StringIO(out_csv.read_text()))) == [row]


def test_run_shows_phragmen_beside_equal_shares(election, capsys):
    # a 30, b 20, c 50 at first: b (voters 1, 2 carry 20); then a (20 + 0 + 60) ÷ 2 = 40
    # against c 50: a, and nothing is left for c.
    assert main(["run", str(election), "--phragmen"]) == 0
    out = capsys.readouterr().out
    assert ("Sequential Phragmén (approval votes):\n    #     id         cost   votes  name\n"
            "    1      b           40       2  Bench\n    2      a           60       2  Park\n") in out
    assert "  sequential Phragmén                         2            100    100.0%" in out


def test_explain_says_which_link_broke_each_tie(tied, capsys):
    # x (4; voters 1, 2) and y (2; voters 3 to 6) tie at 8 effective votes in round 1.
    assert main(["explain", str(tied), "--json", "--utility", "cost"]) == 0
    plain = json.loads(capsys.readouterr().out)
    assert "tie_break" not in plain and "tie_decided_by" not in plain["rounds"][0]
    assert plain["outcome"] == ["y", "x"]
    assert main(["explain", str(tied), "--json", "--utility", "cost", "--tie-break", "max-cost", "--completion",
                 "none"]) == 0
    doc = json.loads(capsys.readouterr().out)
    assert doc["tie_break"] == "max-cost"
    assert doc["outcome"] == ["x", "y"]
    assert [r["tie_decided_by"] for r in doc["rounds"]] == ["max-cost", None]
    assert doc["projects"]["x"]["explanation"].endswith(
        "It tied with 1 other project at that count; max-cost broke the tie.")
    assert main(["explain", str(tied), "--json", "--utility", "cost", "--tie-break", "max-utility", "--completion",
                 "none"]) == 0
    doc = json.loads(capsys.readouterr().out)
    assert [r["tie_decided_by"] for r in doc["rounds"]] == ["examination order", None]


def test_explain_document_gains_the_comparison_and_the_adopted_outcome(election, capsys):
    assert main(["explain", str(election), "--json", "--completion", "none", "--compare", "satisfaction",
                 "--add1-step", "3"]) == 0
    doc = json.loads(capsys.readouterr().out)
    assert doc["comparison"] == {"setting": "satisfaction", "prefer_equal_shares": 0, "prefer_greedy": 2,
                                 "adopted": "greedy"}
    assert doc["outcome"] == ["b", "a"]
    assert doc["add1_step"] == 3
    assert (doc["projects"]["b"]["funded"], doc["projects"]["c"]["funded"]) == (True, False)
    assert doc["summary"].endswith("Compared with greedy by votes (satisfaction): 0 voters prefer the equal-shares "
                                   "outcome, 2 greedy by votes; greedy by votes is adopted.")


def test_greedy_completion_fills_after_equal_shares_alone(election, capsys):
    # Equal shares alone buys a (cost utilities); greedy by votes then b into the 40 left.
    assert main(["explain", str(election), "--json", "--completion", "greedy", "--utility", "cost"]) == 0
    doc = json.loads(capsys.readouterr().out)
    assert doc["outcome"] == ["a", "b"]
    assert doc["projects"]["b"]["explanation"] == (
        "Funded by greedy by votes after equal shares: its turn came when 40 was left, enough for its cost.")


@pytest.mark.parametrize("options, message", [
    (["--tie-break", "fewest"], "tie-break: unknown rule 'fewest'"),
    (["--tie-break", "priority:/nonexistent/order.txt"], "cannot read the priority file /nonexistent/order.txt"),
    (["--add1-step", "0"], "0: at least 1"),
    (["--compare", "votes"], "invalid choice: 'votes'"),
    (["--exact", "--tie-break", "max-cost"], "--exact checks the rule's own tie-break chain and add-one step"),
    (["--exact", "--add1-step", "2"], "--exact checks the rule's own tie-break chain and add-one step"),
], ids=["unknown-rule", "missing-priority-file", "step-zero", "unknown-comparison", "exact-with-chain",
        "exact-with-step"])
def test_bad_choices_exit_with_2(election, capsys, options, message):
    with pytest.raises(SystemExit) as info:
        main(["run", str(election), *options])
    assert info.value.code == 2
    assert message in capsys.readouterr().err


def test_page_shows_the_choices_and_phragmen(tmp_path, election, capsys):
    from quorix.present.pages import election_context
    from quorix.election import read_elections
    from quorix.rules.choices import Choices
    from quorix.rules.tiebreak import parse_tie_break

    [e] = read_elections(election)
    context = election_context(e, "cost", "none", choices=Choices(parse_tie_break("max-votes"), 2, "exclusion", True))
    facts = dict(context["facts"])
    assert facts["tie-break"] == "max-votes"
    assert facts["add-one step"] == "2 per voter"
    assert facts["comparison"] == "exclusion: 0 voters prefer equal shares, 1 greedy by votes; greedy adopted"
    assert "sequential Phragmén" in [o["label"] for o in context["outcomes"]]
    assert context["chosen"] == "greedy"
    out = tmp_path / "page.html"
    assert main(["report", str(election), "--html", str(out), "--phragmen", "--compare", "exclusion"]) == 0
    assert "sequential Phragmén" in out.read_text()
