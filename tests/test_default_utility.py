"""Where no utility is named, every command and function runs under the one of the
election's votes (approval for approval and ordinal votes, points for cumulative and
scoring votes), says which, and gives what naming it gives."""

import csv
import json

import pytest

from quorix import default_utility, equal_shares_args, evaluate, explain_election, read_pb
from quorix.cli import main
from quorix.rules import equal_shares_outcome, record_election, sequential_phragmen
from quorix.rules.exact import certify_election, exact_election_outcome
from test_pabulib import pb, write

# Two small elections on which the three utilities fund different projects (with and
# without the add-one completion), so that a wrong default shows in every outcome.
APPROVAL = pb("approval", "VOTES\nvoter_id;vote\n1;c\n2;c,b\n3;b\n4;c,b\n",
              projects="PROJECTS\nproject_id;cost;name;selected\na;70;P0;0\nb;50;P1;0\nc;60;P2;1\n")
CUMULATIVE = pb("cumulative", "VOTES\nvoter_id;vote;points\n1;c,b;2,3\n2;c,a;4,5\n3;a,b;3,3\n4;c,b;4,5\n",
                projects="PROJECTS\nproject_id;cost;name;selected\na;30;P0;0\nb;50;P1;1\nc;40;P2;0\n")
ELECTIONS = {"approval": (APPROVAL, {"cost": ["c"], "approval": ["b"], "points": ["b"]}),
             "cumulative": (CUMULATIVE, {"cost": ["b", "c"], "approval": ["c", "a"], "points": ["b", "a"]})}
DEFAULT = {"approval": "approval", "ordinal": "approval", "cumulative": "points", "scoring": "points"}


@pytest.fixture(params=list(ELECTIONS))
def election_file(request, tmp_path):
    text, outcomes = ELECTIONS[request.param]
    path = write(tmp_path, text, f"{request.param}.pb")
    return path, DEFAULT[request.param], outcomes


@pytest.mark.parametrize("vote_type, expected", DEFAULT.items())
def test_the_default_follows_the_kind_of_vote(tmp_path, vote_type, expected):
    votes = ("VOTES\nvoter_id;vote;points\n1;a,b;3,1\n2;b;5\n3;c,a;2,2\n" if expected == "points"
             else "VOTES\nvoter_id;vote\n1;a,b\n2;b\n3;c,a\n")
    election = read_pb(write(tmp_path, pb(vote_type, votes)))
    assert default_utility(election) == expected
    assert equal_shares_args(election) == equal_shares_args(election, expected)


PYTHON_CALLS = {
    "equal_shares_outcome": lambda e, *u: equal_shares_outcome(e, *u),
    "equal_shares_outcome none": lambda e, *u: equal_shares_outcome(e, *u, completion="none"),
    "evaluate": lambda e, *u: evaluate(e, *u).outcomes["add1"],
    "explain_election": lambda e, *u: explain_election(e, *u)["outcome"],
    "record_election": lambda e, *u: record_election(e, *u).outcome,
    "exact_election_outcome": lambda e, *u: exact_election_outcome(e, *u),
    "certify_election": lambda e, *u: certify_election(e, *u).double_outcome,
}


@pytest.mark.parametrize("call", PYTHON_CALLS.values(), ids=PYTHON_CALLS.keys())
def test_python_functions_default_to_the_ballot_utility(election_file, call):
    path, utility, outcomes = election_file
    election = read_pb(path)
    assert call(election) == call(election, utility)
    assert sorted(call(election)) == sorted(outcomes[utility]) != sorted(call(election, "cost"))


def test_the_record_names_the_default_and_phragmen_ties_take_it(election_file):
    path, utility, _ = election_file
    election = read_pb(path)
    assert record_election(election).utility == utility
    assert record_election(election, "cost").utility == "cost"
    assert sequential_phragmen(election, "max-utility") == sequential_phragmen(election, "max-utility", utility)


def _run(capsys, args):
    assert main(args) == 0
    return capsys.readouterr().out


def test_commands_default_to_the_ballot_utility_and_say_so(election_file, tmp_path, capsys):
    path, utility, outcomes = election_file
    run = _run(capsys, [str(path)])
    assert run == _run(capsys, [str(path), "--utility", utility]) != _run(capsys, [str(path), "--utility", "cost"])
    assert f"Method of Equal Shares ({utility} utilities, add-one completion):" in run

    document = json.loads(_run(capsys, ["explain", str(path), "--json"]))
    assert document == json.loads(_run(capsys, ["explain", str(path), "--json", "--utility", utility]))
    assert document["utility"] == utility and sorted(document["outcome"]) == sorted(outcomes[utility])
    text = _run(capsys, ["explain", str(path)]).splitlines()
    assert text[1].startswith(f"Utilities: {utility} (") and "the default for" in text[1]
    assert text[:1] + text[2:] == _run(capsys, ["explain", str(path), "--utility", utility]).splitlines()

    pages = [tmp_path / "default.html", tmp_path / "named.html"]
    _run(capsys, ["report", str(path), "--html", str(pages[0])])
    _run(capsys, ["report", str(path), "--html", str(pages[1]), "--utility", utility])
    assert pages[0].read_bytes() == pages[1].read_bytes()
    assert f"<dt>utilities</dt><dd>{utility}</dd>" in pages[0].read_text()


def test_a_batch_gives_each_file_its_own_default(tmp_path, capsys):
    folder = tmp_path / "mixed"
    folder.mkdir()
    for kind, (text, _) in ELECTIONS.items():
        write(folder, text, f"{kind}.pb")
    tables = {}
    for name, extra in [("default", []), ("cost", ["--utility", "cost"])]:
        out = tmp_path / f"{name}.csv"
        assert main(["batch", str(folder), "--csv", str(out), "--jobs", "1", "--json-dir", str(tmp_path / name),
                     *extra]) == 0
        with open(out, newline="", encoding="utf-8") as f:
            tables[name] = {row["file"]: row for row in csv.DictReader(f)}
    capsys.readouterr()
    for kind, (_, outcomes) in ELECTIONS.items():
        utility, election = DEFAULT[kind], read_pb(folder / f"{kind}.pb")
        for name, used in [("default", utility), ("cost", "cost")]:
            row = tables[name][f"{kind}.pb"]
            document = json.loads((tmp_path / name / f"{kind}.pb.json").read_text())
            assert row["utility"] == document["utility"] == used
            assert sorted(document["outcome"]) == sorted(outcomes[used])
            assert int(row["spent"]) == sum(election.projects[p].cost for p in outcomes[used])
