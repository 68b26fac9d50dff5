"""The choices around the rules: tie-break chains, the completions and the add-one
step, the comparison with greedy by votes, and sequential Phragmén. Small elections
worked by hand, then properties on random ones."""

import math
import os
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import quorixbindings as qb
from quorix import _record, read_pb
from quorix.election import Election, Project, Vote
from quorix.rules.choices import compare_outcomes, equal_shares_outcome
from quorix.rules.completions import THREADS_VARIABLE, processor_share, rerun_threads
from quorix.rules.phragmen import phragmen_run, sequential_phragmen
from quorix.rules.tiebreak import TieBreak, parse_tie_break
from quorix.rules import equal_shares_args
from test_pabulib import PROJECTS, pb, write

DATA = Path(__file__).resolve().parent.parent / "data"

# ---- tie-break chains


@pytest.mark.parametrize("text, rules, priority", [
    ("min-cost,max-utility", ("min-cost", "max-utility"), ()),
    (" max-votes , max-cost ", ("max-votes", "max-cost"), ()),
    ("max-utility,priority:{file}", ("max-utility", "priority"), ("7", "3")),
], ids=["default", "spaces", "priority-file"])
def test_tie_break_chains_parse(tmp_path, text, rules, priority):
    (tmp_path / "order.txt").write_text("7\n\n  3 \n")
    chain = parse_tie_break(text.format(file=tmp_path / "order.txt"))
    assert (chain.rules, chain.priority) == (rules, priority)
    assert chain.is_default == (rules == ("min-cost", "max-utility"))


@pytest.mark.parametrize("text, message", [
    ("min-cost,fewest", "tie-break: unknown rule 'fewest' (choose from min-cost, max-cost, max-votes, max-utility, "
                        "priority:FILE)"),
    ("", "tie-break: unknown rule ''"),
    ("min-cost,min-cost", "tie-break: min-cost named twice"),
    ("priority", "tie-break: priority needs a file: priority:FILE"),
    ("max-cost:x", "tie-break: unknown rule 'max-cost:x'"),
    ("priority:{missing}", "tie-break: cannot read the priority file {missing}: No such file or directory"),
], ids=["unknown", "empty", "twice", "priority-without-file", "argument-to-plain-rule", "missing-file"])
def test_tie_break_chains_refused(tmp_path, text, message):
    missing = tmp_path / "none.txt"
    with pytest.raises(ValueError) as info:
        parse_tie_break(text.format(missing=missing))
    assert str(info.value).startswith(message.format(missing=missing))


# Cost utilities, 8 voters holding 4 each (budget 32). x (cost 4, voters 1 and 2) and y
# (cost 2, voters 3 to 6) both reach 8 effective votes in round 1 (cost × supporters:
# nobody is capped), with equal total utility 8; x costs more, y has more votes. The tie
# decides which is bought first; the other follows in round 2.
TIE_PROJECTS = "PROJECTS\nproject_id;cost;name\nx;4;X\ny;2;Y\n"
TIE_VOTES = "VOTES\nvoter_id;vote\n1;x\n2;x\n3;y\n4;y\n5;y\n6;y\n7;\n8;\n"
TIE_META = "META\nkey;value\nbudget;32\nvote_type;approval\n"


@pytest.fixture
def tied(tmp_path):
    return read_pb(write(tmp_path, TIE_META + TIE_PROJECTS + TIE_VOTES))


@pytest.mark.parametrize("chain, outcome", [
    ("min-cost,max-utility", ["y", "x"]),
    ("max-cost", ["x", "y"]),
    ("max-votes", ["y", "x"]),
    ("max-utility", ["x", "y"]),  # still tied: x, first in examination order
    ("max-utility,max-votes", ["y", "x"]),
    ("priority:{file}", ["x", "y"]),
], ids=["default", "max-cost", "max-votes", "max-utility-then-order", "utility-then-votes", "priority"])
def test_the_chain_decides_equal_shares_ties(tied, tmp_path, chain, outcome):
    (tmp_path / "order.txt").write_text("z\nx\ny\n")
    chain = chain.format(file=tmp_path / "order.txt")
    assert equal_shares_outcome(tied, "cost", "none", chain) == outcome
    assert equal_shares_outcome(tied, "cost", "add1", chain) == outcome


# ---- completions and the add-one step

# The reader's election: a 60 (voters 1, 3), b 40 (1, 2), c 50 (3); budget 100.
# Cost utilities: each voter holds 33.33; a's supporters pay 30 each (count 120), b's
# would pay 20 each (count 80): a is bought; then b's supporters hold 36.67 < 40 and c's
# 3.33 < 50. Greedy by votes over what is left (40): a and b have 2 votes, b is cheaper
# and fits; then c does not.


@pytest.fixture
def election(tmp_path):
    return read_pb(write(tmp_path, pb()))


@pytest.mark.parametrize("completion, outcome", [
    ("none", ["a"]),
    ("greedy", ["a", "b"]),
    ("add1", None),
    ("add1-greedy", None),
], ids=["none", "greedy", "add1", "add1-greedy"])
def test_completions(election, completion, outcome):
    args = equal_shares_args(election, "cost")
    expected = {"add1": qb.equal_shares_add1(*args)}
    expected["add1-greedy"] = fill(election, expected["add1"])
    assert equal_shares_outcome(election, "cost", completion) == (outcome or expected[completion])


def fill(election, outcome):
    from quorix.rules import fill_greedy

    return fill_greedy(election, outcome)


# Voters a, b, c; budget 31; P (9; a, b, c), Q (12; a with utility 2, b), R (10; c with
# utility 3). The first run gives P, Q; the virtual budget starts at 30 and grows by 3 ×
# step: step 1 reruns at 33 and 36 (P, Q), then 39 (P, R, Q: exhaustive); step 2 at 36
# and 42 (each holds 14: P, then R and Q tie at 3 and the cheaper R goes first); step 3
# at 39 at once; step 10 at 60, which buys all three for 31 as well.
EXAMPLE = (["a", "b", "c"], ["P", "Q", "R"], {"P": 9, "Q": 12, "R": 10},
           {"P": [("a", 1), ("b", 1), ("c", 1)], "Q": [("a", 2), ("b", 1)], "R": [("c", 3)]},
           {"P": 3, "Q": 3, "R": 3}, 31)


@pytest.mark.parametrize("step, budgets", [
    (1, [31, 33, 36, 39]), (2, [31, 36, 42]), (3, [31, 39]), (10, [31, 60]),
], ids=["1", "2", "3", "10"])
def test_add1_step_raises_the_virtual_budget_by_step_units_per_voter(step, budgets):
    record = _record.record(*EXAMPLE, True, add1_step=step)
    assert [run["budget"] for run in record["runs"]] == budgets
    assert _record.equal_shares(*EXAMPLE, add_one=True, add1_step=step) == ["P", "R", "Q"]


@pytest.mark.parametrize("step", [0, -1, 1.5, True], ids=["zero", "negative", "fraction", "bool"])
def test_add1_step_is_a_whole_number_of_at_least_one(election, step):
    with pytest.raises(ValueError, match="add1_step must be a whole number of at least 1"):
        equal_shares_outcome(election, add1_step=step)


@pytest.mark.parametrize("value, threads", [
    ("1", 1), (" 3 ", 3), ("", None), ("0", ValueError), ("-2", ValueError), ("two", ValueError), ("1.5", ValueError),
], ids=["one", "three", "unset", "zero", "negative", "word", "fraction"])
def test_quorix_threads_sets_the_reruns_made_at_once(monkeypatch, value, threads):
    monkeypatch.setenv(THREADS_VARIABLE, value)
    if threads is ValueError:
        with pytest.raises(ValueError, match=f"QUORIX_THREADS must be a whole number of at least 1, not {value.strip()!r}"):
            rerun_threads()
    else:
        assert rerun_threads() == (threads or os.process_cpu_count() or 1)


@pytest.mark.parametrize("value, threads", [("", 3), ("2", 2)], ids=["share", "variable-wins"])
def test_a_share_of_the_processors_holds_within_its_context(monkeypatch, value, threads):
    monkeypatch.setenv(THREADS_VARIABLE, value)
    with processor_share(3):
        assert rerun_threads() == threads
        with processor_share(0):
            assert rerun_threads() == (1 if not value else threads)
        assert rerun_threads() == threads
    assert rerun_threads() == (int(value) if value else os.process_cpu_count() or 1)


@pytest.mark.parametrize("utility", ["cost", "approval"])
def test_reruns_made_at_once_give_the_same_outcome(monkeypatch, utility):
    election = read_pb(DATA / "Poland_Warszawa_2026.pb.gz")
    outcomes = []
    for threads in ("1", "2", "5"):
        monkeypatch.setenv(THREADS_VARIABLE, threads)
        outcomes.append(equal_shares_outcome(election, utility, "add1"))
    assert outcomes[0] == outcomes[1] == outcomes[2] == qb.equal_shares_add1(*equal_shares_args(election, utility))


# ---- comparison with greedy by votes


@pytest.mark.parametrize("setting, ours, theirs, counts, adopted", [
    # Voters: 1 {a, b}, 2 {b}, 3 {c, a}.
    # a, b funded against c: 1 has 2 against 0, 2 has 1 against 0, 3 has 1 against 1.
    ("satisfaction", ["a", "b"], ["c"], (2, 0), "equal shares"),
    ("exclusion", ["a", "b"], ["c"], (2, 0), "equal shares"),
    # b against a, c: 1 has 1 against 1, 2 has 1 against 0, 3 has 0 against 2.
    ("satisfaction", ["b"], ["a", "c"], (1, 1), "equal shares"),  # equal counts: equal shares stays
    ("exclusion", ["b"], ["a", "c"], (1, 1), "equal shares"),
    # c against a, b: 1 has 0 against 2, 2 has 0 against 1, 3 has 1 against 1.
    ("satisfaction", ["c"], ["a", "b"], (0, 2), "greedy"),
    # a against a, b: satisfaction: 1 and 2 prefer greedy; exclusion: only 2 (1 has one either way).
    ("satisfaction", ["a"], ["a", "b"], (0, 2), "greedy"),
    ("exclusion", ["a"], ["a", "b"], (0, 1), "greedy"),
], ids=["sat-es", "excl-es", "sat-tie", "excl-tie", "sat-greedy", "sat-superset", "excl-superset"])
def test_comparison_adopts_what_more_voters_prefer(election, setting, ours, theirs, counts, adopted):
    c = compare_outcomes(election, ours, theirs, setting)
    assert (c.prefer_equal_shares, c.prefer_greedy, c.adopted) == (*counts, adopted)
    assert c.outcome == (theirs if adopted == "greedy" else ours)


def test_comparison_counts_for_point_votes_only_projects_given_points(tmp_path):
    votes = "VOTES\nvoter_id;vote;points\n1;a,b;3,0\n2;b;5\n"
    election = read_pb(write(tmp_path, pb("cumulative", votes)))
    # Voter 1 gave b no points: only voter 2 counts b as its own.
    c = compare_outcomes(election, ["a"], ["b"], "satisfaction")
    assert (c.prefer_equal_shares, c.prefer_greedy, c.adopted) == (1, 1, "equal shares")


# ---- sequential Phragmén

# a 60 (voters 1, 3), b 40 (1, 2), c 40 (3); budget 100. Round 1: a (0 + 0 + 60) ÷ 2 = 30,
# b 40 ÷ 2 = 20, c 40: b (voters 1, 2 carry 20; 60 left). Round 2: a (20 + 0 + 60) ÷ 2 =
# 40 and c (0 + 40) ÷ 1 = 40 tie. The cheaper c fits (voter 3 carries 40; 20 left); round
# 3: a at (20 + 40 + 60) ÷ 2 = 60 costs 60 > 20: the rule stops. The dearer a (or a with
# more votes) fits into 60 (voters 1, 3 carry 40; 0 left); then c at (40 + 40) ÷ 1 = 80
# costs 40 > 0.
PHRAGMEN_PROJECTS = PROJECTS.replace("c;50;Road;1", "c;40;Road;1")


@pytest.mark.parametrize("chain, outcome, load, decided_by", [
    ("min-cost,max-utility", ["b", "c"], [20, 40], [None, "min-cost"]),
    ("max-cost", ["b", "a"], [20, 40], [None, "max-cost"]),
    ("max-votes", ["b", "a"], [20, 40], [None, "max-votes"]),  # a has 2 votes, c 1
    ("priority:{file}", ["b", "c"], [20, 40], [None, "priority:{file}"]),
], ids=["default", "max-cost", "max-votes", "priority"])
def test_phragmen_buys_the_smallest_load_while_it_fits(tmp_path, chain, outcome, load, decided_by):
    (tmp_path / "order.txt").write_text("c\na\n")
    election = read_pb(write(tmp_path, pb(projects=PHRAGMEN_PROJECTS)))
    chain = chain.format(file=tmp_path / "order.txt")
    run = phragmen_run(election, chain)
    assert (run.outcome, run.load) == (outcome, load)
    assert run.decided_by == [d if d is None else d.format(file=tmp_path / "order.txt") for d in decided_by]
    assert sequential_phragmen(election, chain) == outcome


def test_phragmen_never_buys_a_project_without_supporters(tmp_path):
    votes = "VOTES\nvoter_id;vote\n1;b\n2;b\n"
    election = read_pb(write(tmp_path, pb(votes=votes)))
    assert sequential_phragmen(election) == ["b"]


# ---- properties on random elections


def plain_phragmen(election, rules, priority):
    """Sequential Phragmén as written, with the chain in plain Python."""
    ids = [p for p in election.projects if election.projects[p].cost > 0]
    supporters = {p: [v.voter_id for v in election.votes if p in v.projects] for p in ids}
    ids = [p for p in ids if supporters[p]]
    load = {v.voter_id: 0.0 for v in election.votes}
    bought, loads, left = [], [], float(election.budget)
    rank = {p: i for i, p in reversed(list(enumerate(priority)))}
    keys = {"min-cost": lambda p: election.projects[p].cost, "max-cost": lambda p: -election.projects[p].cost,
            "max-votes": lambda p: -len(supporters[p]), "max-utility": lambda p: -len(supporters[p]),
            "priority": lambda p: rank.get(p, math.inf)}
    while True:
        carried = {}
        for p in ids:
            if p not in bought:
                total = 0.0
                for v in supporters[p]:
                    total += load[v]
                carried[p] = (total + election.projects[p].cost) / len(supporters[p])
        if not carried:
            break
        best = min(carried.values())
        tied = [p for p in carried if carried[p] == best]
        for rule in rules:
            low = min(keys[rule](p) for p in tied)
            tied = [p for p in tied if keys[rule](p) == low]
        w = tied[0]
        if not election.projects[w].cost <= left:
            break
        left -= election.projects[w].cost
        bought.append(w)
        loads.append(best)
        for v in supporters[w]:
            load[v] = best
    return bought, loads


@st.composite
def elections(draw):
    n_projects = draw(st.integers(1, 7))
    ids = [f"p{i}" for i in range(n_projects)]
    costs = {p: draw(st.sampled_from([1, 2, 3, 5, 8, 10, 0.5, 2.5])) for p in ids}
    projects = {p: Project(p, c, p, None, {}, cost_utility=int(c * 2)) for p, c in costs.items()}
    votes = [Vote(str(v), draw(st.lists(st.sampled_from(ids), unique=True, max_size=4)), None)
             for v in range(draw(st.integers(0, 9)))]
    budget = draw(st.sampled_from([0, 1, 4, 7.5, 10, 20, 40]))
    return Election(projects=projects, votes=votes, budget=budget, cost_scale=2)


CHAINS = st.lists(st.sampled_from(["min-cost", "max-cost", "max-votes", "max-utility"]), unique=True, max_size=3)


@given(elections(), CHAINS, st.permutations([f"p{i}" for i in range(7)]))
def test_phragmen_agrees_with_the_plain_rule_fits_and_never_lowers_a_load(election, rules, order):
    rules = [*rules, "priority"]
    chain = TieBreak(tuple(rules), tuple(order), ",".join(rules[:-1] + ["priority:order.txt"]))
    run = phragmen_run(election, chain, "approval")
    assert (run.outcome, run.load) == plain_phragmen(election, rules, order)
    assert math.fsum(election.projects[p].cost for p in run.outcome) <= election.budget
    assert run.load == sorted(run.load)


@given(elections(), CHAINS, st.sampled_from(["none", "add1", "add1-greedy", "greedy"]), st.integers(1, 4))
def test_equal_shares_with_choices_fits_the_budget(election, rules, completion, step):
    chain = ",".join(rules) or "min-cost"
    outcome = equal_shares_outcome(election, "cost", completion, chain, step)
    assert len(set(outcome)) == len(outcome)
    assert math.fsum(election.projects[p].cost for p in outcome) <= election.budget


@given(elections())
def test_the_default_chain_is_the_rules_own(election):
    args = equal_shares_args(election, "cost")
    assert equal_shares_outcome(election, "cost", "none", "min-cost,max-utility") == qb.equal_shares_utils(*args)
    assert equal_shares_outcome(election, "cost", "add1") == qb.equal_shares_add1(*args)


@given(elections(), st.data())
def test_comparison_adopts_the_outcome_more_voters_prefer(election, data):
    ids = list(election.projects)
    ours = data.draw(st.lists(st.sampled_from(ids), unique=True))
    theirs = data.draw(st.lists(st.sampled_from(ids), unique=True))
    for setting in ("satisfaction", "exclusion"):
        c = compare_outcomes(election, ours, theirs, setting)
        def score(outcome, own):
            n = len(set(outcome) & set(own))
            return n if setting == "satisfaction" else min(n, 1)
        prefer = [(score(ours, v.projects) > score(theirs, v.projects), score(theirs, v.projects) > score(ours, v.projects))
                  for v in election.votes]
        assert (c.prefer_equal_shares, c.prefer_greedy) == (sum(a for a, _ in prefer), sum(b for _, b in prefer))
        assert c.outcome == (theirs if c.prefer_greedy > c.prefer_equal_shares else ours)
