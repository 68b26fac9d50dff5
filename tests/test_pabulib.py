import gzip
import sys
from pathlib import Path

import pytest

import quorixbindings as qb

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

from pabulib import PabulibError, equal_shares_args, main, read_pb  # noqa: E402

META = "META\nkey;value\nbudget;100\nvote_type;{vote_type}\nrule;greedy\n"
PROJECTS = "PROJECTS\nproject_id;cost;name;selected\na;60;Park;1\nb;40;Bench;0\nc;50;Road;1\n"


APPROVAL_VOTES = "VOTES\nvoter_id;vote\n1;a,b\n2;b\n3;c,a\n"
POINTS_VOTES = "VOTES\nvoter_id;vote;points\n1;a,b;3,1\n2;b;5\n3;c,a;2,2\n"


def pb(vote_type="approval", votes=APPROVAL_VOTES, meta=None, projects=PROJECTS):
    return (meta if meta is not None else META.format(vote_type=vote_type)) + projects + votes


def write(tmp_path, text, name="e.pb"):
    path = tmp_path / name
    if name.endswith(".gz"):
        path.write_bytes(gzip.compress(text.encode()))
    else:
        path.write_text(text, encoding="utf-8")
    return path


@pytest.mark.parametrize(
    "vote_type, votes, utility, supporters",
    [
        ("approval", APPROVAL_VOTES, "cost",
         {"a": [("1", 60), ("3", 60)], "b": [("1", 40), ("2", 40)], "c": [("3", 50)]}),
        ("approval", APPROVAL_VOTES, "approval",
         {"a": [("1", 1), ("3", 1)], "b": [("1", 1), ("2", 1)], "c": [("3", 1)]}),
        ("approval", APPROVAL_VOTES, "points",
         {"a": [("1", 1), ("3", 1)], "b": [("1", 1), ("2", 1)], "c": [("3", 1)]}),
        ("cumulative", POINTS_VOTES, "points",
         {"a": [("1", 3), ("3", 2)], "b": [("1", 1), ("2", 5)], "c": [("3", 2)]}),
        ("scoring", POINTS_VOTES, "points",
         {"a": [("1", 3), ("3", 2)], "b": [("1", 1), ("2", 5)], "c": [("3", 2)]}),
        ("scoring", POINTS_VOTES, "cost",
         {"a": [("1", 60), ("3", 60)], "b": [("1", 40), ("2", 40)], "c": [("3", 50)]}),
    ],
    ids=["approval-cost", "approval-approval", "approval-points", "cumulative-points", "scoring-points",
         "scoring-cost"],
)
def test_vote_types_and_utilities(tmp_path, vote_type, votes, utility, supporters):
    election = read_pb(write(tmp_path, pb(vote_type, votes), "e.pb.gz"))
    voters, projects, cost, sup, total, budget = equal_shares_args(election, utility)
    assert (voters, projects, cost, budget) == (["1", "2", "3"], ["a", "b", "c"], {"a": 60, "b": 40, "c": 50}, 100.0)
    assert sup == supporters
    assert total == {p: sum(u for _, u in s) for p, s in supporters.items()}


@pytest.mark.parametrize(
    "text, line, message",
    [
        ("budget;100\n" + pb(), 1, "data before the first section"),
        (pb(meta="META\nkey;value\nbudget;lots\nvote_type;approval\n"), 3, "budget 'lots' is not a number"),
        (pb(meta="META\nkey;value\nbudget;1;2\nvote_type;approval\n"), 3, "META: expected 2 fields, found 3"),
        (pb(meta="META\nkey;value\nbudget;100\nvote_type;ranked\n"), 4, "vote_type 'ranked' is not one of"),
        (pb(meta="META\nkey;value\nbudget;100\n"), 6, "META has no vote_type"),
        (pb(projects="PROJECTS\nproject_id;name\na;Park\n"), 7, "PROJECTS header has no column 'cost'"),
        (pb(projects="PROJECTS\nproject_id;cost\na;60\na;40\n"), 9, "project a listed twice"),
        (pb(projects="PROJECTS\nproject_id;cost\na;12.5\n"), 8, "cost '12.5' is not a whole number"),
        (pb(projects="PROJECTS\nproject_id;cost;selected\na;60;yes\n"), 8, "selected 'yes' is not a number"),
        (pb(votes="VOTES\nvoter_id;vote\n1;a,x\n"), 13, "vote for unknown project x"),
        (pb(votes="VOTES\nvoter_id;vote\n1;a,a\n"), 13, "a project named twice in one vote"),
        (pb(votes="VOTES\nvoter_id;vote\n1;a\n2;b;c\n"), 14, "VOTES: expected 2 fields, found 3"),
        (pb("cumulative", "VOTES\nvoter_id;vote\n1;a\n"), 12, "VOTES header has no column 'points'"),
        (pb("scoring", "VOTES\nvoter_id;vote;points\n1;a,b;3\n"), 13, "2 projects but 1 points"),
        (pb("scoring", "VOTES\nvoter_id;vote;points\n1;a;2.5\n"), 13, "points '2.5' is not a whole number"),
        (META.format(vote_type="approval") + "VOTES\nvoter_id;vote\n" + PROJECTS, 6, "VOTES before PROJECTS"),
        (pb() + "PROJECTS\n", 16, "a second PROJECTS section"),
        (pb(meta="META\nkey;value\nbudget;100\nvote_type;approval\nnum_votes;4\n"), 5,
         "num_votes is 4 but the file holds 3"),
        (META.format(vote_type="approval") + PROJECTS, None, "no VOTES section"),
    ],
    ids=["before-sections", "budget-not-number", "meta-fields", "vote-type", "no-vote-type", "no-cost-column",
         "duplicate-project", "fractional-cost", "selected-not-number", "unknown-project", "project-twice",
         "vote-fields", "no-points-column", "points-count", "fractional-points", "votes-first",
         "second-section", "num-votes", "no-votes"],
)
def test_malformed_files_name_the_line(tmp_path, text, line, message):
    path = write(tmp_path, text)
    with pytest.raises(PabulibError) as info:
        read_pb(path)
    where = f"{path}:{line}: " if line is not None else f"{path}: "
    assert str(info.value).startswith(where + message), str(info.value)


def test_line_numbers_count_blank_lines_and_quoted_line_breaks(tmp_path):
    text = pb(projects='PROJECTS\nproject_id;cost;name\na;60;"two\nlines"\n\nb;4x;Bench\n')
    with pytest.raises(PabulibError, match=r"e\.pb:11: cost '4x' is not a number"):
        read_pb(write(tmp_path, text))


def test_command_line_prints_outcome_and_comparison_and_draws(tmp_path, capsys):
    # 3 voters with 33.3 each: b (40) is cheapest per approval; then a (60) and c (50)
    # are out of their supporters' reach.
    path = write(tmp_path, pb())
    plot = tmp_path / "cmp.png"
    assert main([str(path), "--completion", "none", "--utility", "approval", "--plot", str(plot)]) == 0
    out = capsys.readouterr().out
    outcome = qb.equal_shares_utils(*equal_shares_args(read_pb(path), "approval"))
    assert outcome == ["b"]
    assert "    1      b           40       2  Bench\n  spent 40 of 100 (40.0%) on 1 projects\n" in out
    assert "  greedy only                    2 projects            110\n" in out
    assert plot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_command_line_reports_a_malformed_file(tmp_path, capsys):
    path = write(tmp_path, pb(votes="VOTES\nvoter_id;vote\n1;z\n"))
    assert main([str(path)]) == 1
    assert capsys.readouterr().err == f"error: {path}:13: vote for unknown project z\n"


def test_bundled_warsaw_election_with_completion():
    election = read_pb(ROOT / "data" / "Poland_Warszawa_2026.pb.gz")
    outcome = qb.equal_shares_add1(*equal_shares_args(election, "cost"))
    assert (len(outcome), sum(election.projects[p].cost for p in outcome)) == (48, 24_070_851)
    assert sum(p.selected is True for p in election.projects.values()) == 17
