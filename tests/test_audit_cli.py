import csv
import io
import json
from fractions import Fraction
from pathlib import Path

import pytest

from quorix import ees, maximin_support, read_pb
from quorix.cli import main
from quorix.proportionality import AXIOMS
from test_pabulib import pb, write

ROOT = Path(__file__).resolve().parent.parent
BLESZNO = ROOT / "data" / "Poland_Czestochowa_2020_Bleszno.pb.gz"


def test_table_and_the_group_let_down(tmp_path, capsys):
    # a (60) and c (50), the city's selection, cost 110 of a budget of 100: audited,
    # with a warning. Voters 1 and 2 name only b (40), which their two thirds of the
    # budget (66.67) would pay; the city funds nothing of theirs, greedy (b, a) does.
    path = write(tmp_path, pb(votes="VOTES\nvoter_id;vote\n1;b\n2;b\n3;c,a\n"))
    assert main(["audit", str(path), "--utility", "approval"]) == 0
    out, err = capsys.readouterr()
    lines = out.splitlines()
    assert lines[1].split() == ["axiom", "equal-shares", "greedy", "city"]
    assert [line[:28].rstrip() for line in lines[2:9]] == [
        "priceable", "EJR up to one (cost)", "EJR up to one (cardinality)", "EJR up to any (cost)",
        "EJR up to any (cardinality)", "PJR up to one (cost)", "PJR up to one (cardinality)"]
    assert "city fails EJR up to one (cost), " in out
    assert ("2 voters named the project b (cost 40), and their share of the budget, 66.67, would pay for it; "
            "yet city funds none of the projects any of them named.") in out
    assert err == ("quorix audit: warning: the city's selection cost 110, more than the budget of 100; "
                   "audited as it is\n")


def test_json_has_the_documented_keys_and_witnesses_that_check(capsys):
    assert main(["audit", str(BLESZNO), "--json", "--outcome", "equal-shares", "--outcome", "greedy",
                 "--outcome", "projects:454"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert list(document) == ["file", "election", "outcomes"]
    assert (document["file"], document["election"]) == (str(BLESZNO), 1)
    names = [o["name"] for o in document["outcomes"]]
    assert names == ["equal-shares", "greedy", "projects:454"]
    election = read_pb(BLESZNO)
    named = {v.voter_id: {p for p, x in zip(v.projects, v.points or []) if x > 0} for v in election.votes}
    for outcome in document["outcomes"]:
        assert list(outcome) == ["name", "projects", "axioms"]
        assert list(outcome["axioms"]) == list(AXIOMS)
        for key, verdict in outcome["axioms"].items():
            assert {"holds", "by", "seconds", "witness"} <= set(verdict)
            assert verdict["holds"] in (True, False) and verdict["by"] in ("exact", "solver")
            if verdict["holds"] is False and key != "priceable":
                t, group = verdict["witness"]["projects"], verdict["witness"]["voters"]
                assert all(set(t) <= named[v] for v in group)
                cost = sum(Fraction(str(election.projects[p].cost)) for p in t)
                assert len(group) * Fraction(str(election.budget)) >= len(named) * cost
                assert not set(t) <= set(outcome["projects"])
    priced = document["outcomes"][0]["axioms"]["priceable"]
    assert (priced["holds"], priced["by"]) == (True, "exact")
    assert Fraction(priced["witness"]["voter_budget"]) * len(named) >= Fraction(str(election.budget))
    assert document["outcomes"][1]["axioms"]["ejr-up-to-one:cost"]["holds"] is False


@pytest.mark.parametrize("satisfaction", ["cost", "cardinality"])
def test_the_rules_compared_are_audited_as_they_choose(capsys, satisfaction):
    assert main(["audit", str(BLESZNO), "--json", "--satisfaction", satisfaction, "--outcome", "ees",
                 "--outcome", "ees-add-opt", "--outcome", "maximin"]) == 0
    document = json.loads(capsys.readouterr().out)
    election = read_pb(BLESZNO)
    assert [(o["name"], o["projects"]) for o in document["outcomes"]] == [
        ("ees", ees(election, satisfaction)), ("ees-add-opt", ees(election, satisfaction, "add-opt")),
        ("maximin", maximin_support(election))]
    assert all(list(o["axioms"]) == list(AXIOMS) for o in document["outcomes"])


@pytest.mark.parametrize("args, message", [
    (["--outcome", "projects:a,zz"], "quorix audit: projects:a,zz: no project zz in this election\n"),
    (["--outcome", "projects:a,b,c"], "quorix audit: projects:a,b,c: the projects cost 150, more than the budget "
                                      "of 100\n"),
    (["--outcome", "best"], "quorix audit: --outcome unknown outcome 'best' (choose from equal-shares, greedy, city, "
                            "phragmen, ees, ees-add-one, ees-add-opt, maximin or projects:ID,ID,...)\n"),
])
def test_bad_outcomes_are_one_line_and_exit_2(tmp_path, capsys, args, message):
    assert main(["audit", str(write(tmp_path, pb())), *args]) == 2
    out, err = capsys.readouterr()
    assert (out, err) == ("", message)


def test_city_asked_of_a_file_without_a_selection_is_a_warning(tmp_path, capsys):
    path = write(tmp_path, pb(projects="PROJECTS\nproject_id;cost\na;60\nb;40\nc;50\n"))
    assert main(["audit", str(path), "--outcome", "city", "--outcome", "greedy", "--json"]) == 0
    out, err = capsys.readouterr()
    assert [o["name"] for o in json.loads(out)["outcomes"]] == ["greedy"]
    assert err == "quorix audit: warning: the file marks no project as selected: no city's selection to audit\n"


def test_no_voters_audit_trivially(tmp_path, capsys):
    assert main(["audit", str(write(tmp_path, pb(votes="VOTES\nvoter_id;vote\n"))), "--outcome", "greedy"]) == 0
    out = capsys.readouterr().out
    assert "No voters: every check holds trivially." in out
    assert "EJR up to one (cost)         holds" in out


def test_batch_audit_columns_and_resume_keep_them(tmp_path, capsys):
    folder = tmp_path / "in"
    folder.mkdir()
    write(folder, pb(votes="VOTES\nvoter_id;vote\n1;b\n2;b\n3;c,a\n"), "city.pb")
    write(folder, pb(projects="PROJECTS\nproject_id;cost\na;60\nb;40\nc;50\n"), "plain.pb")
    table = tmp_path / "t.csv"
    assert main(["batch", str(folder), "--jobs", "1", "--csv", str(table), "--audit"]) == 0
    before = table.read_text()
    rows = list(csv.DictReader(io.StringIO(before)))
    header = list(rows[0])
    assert header[-14:] == [f"audit_{a}" for a in AXIOMS] + [f"city_audit_{a}" for a in AXIOMS]
    city, plain = rows
    assert city["audit_ejr-up-to-one:cost"] == "holds" and city["city_audit_ejr-up-to-one:cost"] == "fails"
    assert plain["city_audit_priceable"] == "" and plain["audit_priceable"] == "holds"
    # The rows kept by --resume keep their audit's words.
    assert main(["batch", str(folder), "--jobs", "1", "--csv", str(table), "--audit", "--resume"]) == 0
    assert table.read_text() == before


def test_progress_shows_on_a_terminal_only(tmp_path, monkeypatch, capsys):
    class Terminal(io.StringIO):
        def isatty(self):
            return True

    terminal = Terminal()
    monkeypatch.setattr("sys.stderr", terminal)
    assert main(["audit", str(write(tmp_path, pb())), "--outcome", "greedy"]) == 0
    shown = terminal.getvalue()
    assert "\rauditing greedy: priceable ..." in shown and "\rauditing greedy: pjr-up-to-one:cardinality ..." in shown
    assert shown.endswith("\r\033[K")
    assert "\r" not in capsys.readouterr().out


def test_a_file_of_two_elections_gives_a_document_each(tmp_path, capsys):
    path = write(tmp_path, pb() + pb(), "two.pb")
    assert main(["audit", str(path), "--json", "--outcome", "greedy"]) == 0
    documents = [json.loads(line) for line in capsys.readouterr().out.splitlines()]
    assert [d["election"] for d in documents] == [1, 2]
    assert main(["audit", str(path), "--outcome", "greedy", "--election", "2"]) == 0
    assert capsys.readouterr().out.count("axiom") == 1
