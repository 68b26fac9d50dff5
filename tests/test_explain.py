import functools
import json
import math
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorix.explain.explainer
import quorix.rules.record
import quorixbindings as qb
from quorix import Election, Project, Vote, equal_shares_args, read_pb
from quorix.cli import main
from quorix.analysis.outcomes import compute_outcomes
from quorix.explain import explain_election, figure, rule_outcomes
from quorix.rules.record import COMPARED, PASSED_OVER, UNAFFORDABLE, UNPRICED, Record, Round, Run
from quorix.rules import COMPLETIONS, UTILITIES, Choices, fill_greedy
from quorix.rules.tiebreak import parse_tie_break
from test_pabulib import POINTS_VOTES, pb, write

NAN = math.nan

# Voters a, b, c share 30 (points as utilities). P, Q, R all reach 3 in round 1; P, the
# cheapest, is bought and each pays 3. In round 2 Q reaches 2.4 (a pays all its 7, b 5)
# while R's supporter c holds 7 < 10. T, U and V, remembered at 1, are passed over in
# both rounds; V (cost 6, a alone) could have been paid for until round 2. S has no
# votes, T costs more than the budget, U (25, b alone) is never within its supporters'
# means.
TINY = (
    "META\nkey;value\nbudget;30\nvote_type;cumulative\n"
    "PROJECTS\nproject_id;cost;name\nP;9;Park\nQ;12;Quay\nR;10;Road\nS;5;Swings\nT;40;Tram\nU;25;Umbrellas\nV;6;Vines\n"
    "VOTES\nvoter_id;vote;points\na;P,Q,V;1,2,1\nb;P,Q,U;1,1,1\nc;P,R,T;1,3,1\n"
)


def _round(winner, count, price, entries, payers=(), payments=(), paid_all=()):
    opened, status, counts, held = zip(*entries)
    return Round(winner, count, price, opened, status, counts, held, payers, payments, paid_all)


# Projects in play: P 0, Q 1, R 2, T 3, U 4, V 5; voters a 0, b 1, c 2.
TINY_RECORD = Record(
    projects=["P", "Q", "R", "T", "U", "V"], voters=["a", "b", "c"], returned=0,
    runs=[Run(
        budget=30.0, outcome=[0, 1], cost=21.0, adopted=True,
        rounds=[
            _round(0, 3.0, 3.0, [(0, COMPARED, 3.0, 30.0), (1, COMPARED, 3.0, 20.0), (2, COMPARED, 3.0, 10.0),
                                 (3, PASSED_OVER, NAN, 10.0), (4, PASSED_OVER, NAN, 10.0), (5, PASSED_OVER, 1.0, 10.0)],
                   [0, 1, 2], [3.0, 3.0, 3.0], [False, False, False]),
            _round(1, 2.4, 5.0, [(1, COMPARED, 2.4, 14.0), (2, UNAFFORDABLE, NAN, 7.0), (3, PASSED_OVER, NAN, 7.0),
                                 (4, PASSED_OVER, NAN, 7.0), (5, PASSED_OVER, 1.0, 7.0)],
                   [0, 1], [7.0, 5.0], [True, False]),
        ],
        last=_round(-1, 0.0, NAN, [(3, UNAFFORDABLE, NAN, 7.0), (4, UNAFFORDABLE, NAN, 2.0),
                                   (5, UNAFFORDABLE, NAN, 0.0)]),
        money_left=[0.0, 2.0, 7.0], money_behind=[9.0, 2.0, 7.0, 7.0, 2.0, 0.0])],
)


@pytest.fixture
def tiny(tmp_path, monkeypatch):
    """The tiny election's file, with its record standing in for the rule's."""
    path = write(tmp_path, TINY)
    args = equal_shares_args(read_pb(path), "points")
    assert qb.equal_shares_utils(*args) == ["P", "Q"]

    def recorded(election, utility, *, completion):
        assert equal_shares_args(election, utility) == args and completion == "none"
        return TINY_RECORD

    monkeypatch.setattr(quorix.explain.explainer, "record_election", recorded)
    return path


def test_document_keys(tiny):
    doc = explain_election(read_pb(tiny), "points", "none")
    assert list(doc) == ["file", "utility", "completion", "budget", "virtual_budget", "runs", "returned_run",
                         "completion_runs", "outcome", "rounds", "projects", "summary"]
    assert list(doc["rounds"][0]) == ["winner", "effective_votes", "price", "supporters", "paid_all", "counts",
                                      "passed_over"]
    assert list(doc["projects"]["P"]) == ["name", "cost", "votes", "in_play", "funded", "step", "round", "price",
                                          "supporters", "paid_all", "effective_votes", "best_effective_votes",
                                          "money_behind", "explanation"]
    assert list(doc["completion_runs"][0]) == ["budget", "outcome", "cost", "adopted"]
    assert doc["runs"] == len(doc["completion_runs"]) == 1
    assert doc["outcome"] == ["P", "Q"] and list(doc["projects"]) == list("PQRSTUV")
    assert doc["rounds"][1] == {"winner": "Q", "effective_votes": 2.4, "price": 5.0, "supporters": 2, "paid_all": 1,
                                "counts": {"Q": 2.4, "R": None, "T": None, "U": None, "V": 1.0},
                                "passed_over": ["T", "U", "V"]}
    assert json.loads(json.dumps(doc, allow_nan=False)) == doc


def test_explanations_of_a_hand_checked_election(tiny):
    doc = explain_election(read_pb(tiny), "points", "none")
    said = {p: e["explanation"] for p, e in doc["projects"].items()}
    assert said == {
        "P": "Funded in round 1 with 3 effective votes, the most in that round: its 3 supporters paid 3 per unit "
             "of utility (3 each), none of them all they had left.",
        "Q": "Funded in round 2 with 2.4 effective votes, the most in that round: its 2 supporters paid 5 per unit "
             "of utility (from 5 to 7 each), 1 of them all they had left.",
        "R": "Not funded: round 1 was the last in which its supporters could pay for it; it reached 3 effective "
             "votes, as many as P, which won the tie as the cheaper project. At the end its supporters held 7 "
             "against its cost of 10: short by 3.",
        "S": "Not funded: nobody voted for it.",
        "T": "Not funded: it costs 40, more than the whole budget of 30.",
        "U": "Not funded: its supporters never held its cost: 10 in the first round, 2 at the end against its "
             "cost of 25: short by 23.",
        "V": "Not funded: round 2 was the last in which its supporters could pay for it; the rule did not compare "
             "it there, as its remembered count was below the 2.4 effective votes of Q, which was bought (its own "
             "count then: 1). At the end its supporters held 0 against its cost of 6: short by 6.",
    }
    assert doc["summary"] == "Equal shares with the budget of 30, one run: 2 projects bought for 21 of 30."
    v = doc["projects"]["V"]
    assert (v["funded"], v["effective_votes"], v["money_behind"], doc["projects"]["S"]["in_play"]) == (False, 1.0, 0.0,
                                                                                                        False)


@pytest.mark.parametrize("x, shown", [(3.0, "3"), (2.4, "2.4"), (1234.56, "1,234.6"), (0.000333333, "0.0003333"),
                                      (873441.04, "873,441"), (math.inf, "undefined")])
def test_figures(x, shown):
    assert figure(x) == shown


@pytest.mark.parametrize(
    "votes, outcome, filled",
    [
        # Votes a 2, b 2, c 1: b before a (equal votes, cheaper first), then c.
        (None, [], ["b", "a"]),
        (None, ["c"], ["c", "b"]),  # 50 left: b fits, then a does not
        (None, ["b", "a"], ["b", "a"]),  # nothing left: nothing added, nothing twice
        (POINTS_VOTES, ["a"], ["a", "b"]),  # points: b 6, a 5, c 2
        (POINTS_VOTES, ["c"], ["c", "b"]),
    ],
)
def test_fill_greedy(tmp_path, votes, outcome, filled):
    election = read_pb(write(tmp_path, pb() if votes is None else pb("cumulative", votes)))
    assert fill_greedy(election, outcome) == filled


def test_run_with_add1_greedy_lists_the_filled_outcome(tmp_path, capsys):
    path = write(tmp_path, pb())
    election = read_pb(path)
    add_one = qb.equal_shares_add1(*equal_shares_args(election, "cost"))
    filled = fill_greedy(election, add_one)
    assert main([str(path), "--completion", "add1-greedy", "--utility", "cost"]) == 0
    out = capsys.readouterr().out
    assert "Method of Equal Shares (cost utilities, add-one completion, then greedy by votes):" in out
    assert f"on {len(filled)} projects\n" in out and "  equal shares (add-one, greedy) " in out


def test_explain_command(tiny, capsys):
    assert main(["explain", str(tiny), "V", "P", "--utility", "points", "--completion", "none"]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[1] == "Equal shares with the budget of 30, one run: 2 projects bought for 21 of 30."
    assert out[3] == "V  Vines (cost 6, 1 vote)" and out[5] == "P  Park (cost 9, 3 votes)"
    assert out[4].startswith("    Not funded: round 2") and out[6].startswith("    Funded in round 1")
    assert main(["explain", str(tiny), "Q", "--utility", "points", "--completion", "none", "--json"]) == 0
    doc = json.loads(capsys.readouterr().out)
    assert list(doc["projects"]) == ["Q"] and doc["outcome"] == ["P", "Q"] and doc["file"] == str(tiny)


def test_explain_command_on_a_file_of_two_elections(tiny, tmp_path, capsys):
    two = write(tmp_path, TINY + TINY, "two.pb")
    assert main(["explain", str(two), "P", "--utility", "points", "--completion", "none"]) == 0
    out = capsys.readouterr().out
    assert out.count("Election ") == 2 and out.count("    Funded in round 1 with 3 effective votes") == 2
    assert main(["explain", str(two), "--election", "2", "--json", "--utility", "points", "--completion", "none"]) == 0
    assert json.loads(capsys.readouterr().out)["outcome"] == ["P", "Q"]


def test_explain_command_errors(tiny, capsys):
    assert main(["explain", str(tiny), "P", "nope", "zz"]) == 1
    assert capsys.readouterr() == ("", f"{tiny}: no project nope, zz in this election\n")
    with pytest.raises(SystemExit) as exit:
        main(["explain", str(tiny), "--completion", "add2"])
    assert exit.value.code == 2 and "invalid choice: 'add2'" in capsys.readouterr().err


def test_batch_writes_each_explanation(tiny, tmp_path):
    root = tmp_path / "in"
    (root / "a").mkdir(parents=True)
    (root / "a" / "b.pb").write_bytes(tiny.read_bytes())
    (root / "bad.pb").write_text("not a file\n")
    out = tmp_path / "out"
    csv = tmp_path / "t.csv"
    assert main(["batch", str(root), "--jobs", "1", "--utility", "points", "--completion", "none",
                 "--json-dir", str(out), "--csv", str(csv)]) == 0
    assert sorted(p.relative_to(out).as_posix() for p in out.rglob("*") if p.is_file()) == ["a/b.pb.json"]
    doc = json.loads((out / "a" / "b.pb.json").read_text(encoding="utf-8"))
    assert doc["file"] == "a/b.pb" and doc["outcome"] == ["P", "Q"]
    # The row's outcome columns follow the completion chosen: here equal shares alone.
    row = csv.read_text().splitlines()[1].split(",")
    assert row[:2] == ["a/b.pb", "ok"] and row[8:11] == ["2", "21", "1.000000"] == row[11:14]


def check_explanation(election, utility, completion):
    """What an explanation must show, whatever the election: the rule's own outcome in
    purchase order; payments that add up to each winner's cost; in each round a winner
    whose count is the best of those compared, ties broken as the rule breaks them; and
    every project left out either short of money at the end or outbid in the last round
    its supporters could pay for it."""
    args = equal_shares_args(election, utility)
    _, _, cost, _, total, _ = args
    add_one = completion in ("add1", "add1-greedy")
    record = quorix.rules.record.record_equal_shares(*args, completion="add1" if add_one else "none")
    rule = qb.equal_shares_add1 if add_one else qb.equal_shares_utils
    assert record.outcome == rule(*args)
    names, run = record.projects, record.runs[record.returned]
    assert [r.winner for r in run.rounds] == list(run.outcome)
    for rnd in run.rounds:
        winner = names[rnd.winner]
        assert math.isclose(sum(rnd.payments), cost[winner], rel_tol=1e-9)
        compared = [(p, c) for p, s, c in zip(rnd.open, rnd.status, rnd.counts) if s == COMPARED]
        best = max(c for _, c in compared)
        assert rnd.effective_votes == best
        tied = [p for p, c in compared if c == best]
        cheapest = min(cost[names[p]] for p in tied)
        tied = [p for p in tied if cost[names[p]] == cheapest]
        most = max(total[names[p]] for p in tied)
        assert rnd.winner == [p for p in tied if total[names[p]] == most][0]
    ends = list(run.rounds) + ([run.last] if run.last else [])
    for i, p in enumerate(names):
        if i in run.outcome or run.money_behind[i] < cost[p]:
            continue
        payable = [r for r in ends for q, s, m in zip(r.open, r.status, r.money_behind)
                   if q == i and (s in (COMPARED, UNPRICED) or s == PASSED_OVER and m >= cost[p])]
        assert payable and payable[-1].winner not in (-1, i), (p, run.money_behind[i], cost[p])

    doc = explain_election(election, utility, completion)
    # The outcomes its runs gave, which a page or a batch row takes instead of running them again.
    known = rule_outcomes(doc)
    assert known == {k: o for k, o in compute_outcomes(election, utility, completion).items() if k in known}
    assert set(known) == ({"es", "add1"} if add_one else {"es"})
    greedy_after = completion in ("add1-greedy", "greedy")
    assert doc["outcome"] == (fill_greedy(election, record.outcome) if greedy_after else record.outcome)
    assert [r["winner"] for r in doc["rounds"]] == record.outcome
    assert json.loads(json.dumps(doc, allow_nan=False)) == doc
    for p, entry in doc["projects"].items():
        assert entry["funded"] == (p in doc["outcome"]) and entry["explanation"]
        if entry["step"] == "equal shares":
            assert doc["rounds"][entry["round"] - 1]["winner"] == p
    return record


def test_hand_built_record_has_the_properties(tiny):
    check_explanation(read_pb(tiny), "points", "none")


DATA = sorted((Path(__file__).resolve().parent.parent / "data").glob("*.pb.gz"))


def _bundled_cases():
    """Every utility and completion on the small election; on the large ones equal shares
    alone with every utility, and one add-one case (its run is the slowest)."""
    for path in DATA:
        for utility in UTILITIES:
            for completion in COMPLETIONS:
                if "Bleszno" in path.name or completion == "none" or (
                        "Warszawa" in path.name and utility == "cost" and completion == "add1-greedy"):
                    yield pytest.param(path, utility, completion, id=f"{path.name.split('.')[0]}-{utility}-{completion}")


@pytest.mark.parametrize("path, utility, completion", list(_bundled_cases()))
def test_explanations_of_the_bundled_elections(path, utility, completion):
    check_explanation(_read(path), utility, completion)


@functools.cache
def _read(path):
    return read_pb(path)


@st.composite
def small_elections(draw):
    """Pabulib elections of a few voters and projects, approval or point votes."""
    ids = draw(st.lists(st.sampled_from("PQRSTUVW"), min_size=1, max_size=6, unique=True))
    costs = draw(st.lists(st.integers(0, 30) | st.sampled_from([2.5, 7.25]), min_size=len(ids), max_size=len(ids)))
    projects = {p: Project(p, c, p, None, {}, int(c * 100)) for p, c in zip(ids, costs)}
    points = draw(st.booleans())
    votes = []
    for v in range(draw(st.integers(0, 6))):
        chosen = draw(st.lists(st.sampled_from(ids), max_size=len(ids), unique=True))
        given_points = draw(st.lists(st.integers(1, 4), min_size=len(chosen), max_size=len(chosen)))
        votes.append(Vote(f"v{v}", chosen, given_points if points else None))
    budget = draw(st.integers(0, 60))
    return Election("random.pb", {}, projects, votes, float(budget), "cumulative" if points else "approval",
                    cost_scale=100)


@settings(max_examples=150)
@given(small_elections(), st.sampled_from(UTILITIES), st.sampled_from(COMPLETIONS))
def test_explanations_of_random_elections(election, utility, completion):
    check_explanation(election, utility, completion)


@pytest.mark.parametrize("tie_break, step, compare", [("max-votes", 2, "exclusion"), ("min-cost,max-utility", 7, "none")])
@pytest.mark.parametrize("completion", ["add1", "add1-greedy", "greedy"])
def test_outcomes_of_an_explanation_under_the_choices(tie_break, step, compare, completion):
    election = _read(DATA[0])
    choices = Choices(parse_tie_break(tie_break), step, compare)
    known = rule_outcomes(explain_election(election, "cost", completion, choices))
    computed = compute_outcomes(election, "cost", completion, choices)
    assert known == {k: computed[k] for k in known}
    assert compute_outcomes(election, "cost", completion, choices, known=known) == computed


def test_outcomes_of_an_exact_explanation_are_refused(tiny):
    with pytest.raises(ValueError, match="exact run"):
        rule_outcomes(explain_election(read_pb(tiny), "cost", "add1", exact=True))


def test_docs_show_the_current_explanation(capsys, monkeypatch):
    root = Path(__file__).resolve().parent.parent
    page = (root / "docs" / "equal-shares.md").read_text(encoding="utf-8")
    monkeypatch.chdir(root)
    command_line = "$ quorix explain data/Poland_Czestochowa_2020_Bleszno.pb.gz 408 567\n"
    start = page.index(command_line) + len(command_line)
    assert main(command_line.split()[2:]) == 0
    assert capsys.readouterr().out == page[start:page.index("```", start)]


def test_greedy_step_after_add_one():
    # Add-one leaves 105,551 of 318,776; greedy by points then buys 530 (70,000).
    doc = explain_election(_read(DATA[0]), "cost", "add1-greedy")
    assert doc["outcome"][-1] == "530" and doc["projects"]["530"]["step"] == "greedy"
    assert doc["projects"]["530"]["explanation"] == ("Funded by greedy by votes after the add-one completion: its "
                                                     "turn came when 105,551 was left, enough for its cost.")
    assert doc["projects"]["567"]["explanation"].endswith(
        " Greedy by votes after the add-one completion had 105,551 left when its turn came, less than its cost.")
