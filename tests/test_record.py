"""quorix.rules.record: the rule's own record agrees with the outcome the module returns and
shows why, round by round, on the bundled elections and on random ones."""

import dataclasses
import functools
import math
import re
import struct
from fractions import Fraction
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorixbindings as qb
from quorix import equal_shares_args, read_pb
from quorix.election import Election, Project, Vote
from quorix.rules import parse_tie_break
from quorix.rules.record import COMPARED, PASSED_OVER, UNAFFORDABLE, Record, VoterIds, record_election, \
    record_equal_shares
from test_ballots import RUNS as BALLOT_RUNS
from test_ballots import elections as ballot_elections

DATA = sorted((Path(__file__).resolve().parent.parent / "data").glob("*.pb.gz"))
read = functools.cache(read_pb)
PLAIN = {"none": qb.equal_shares_utils, "add1": qb.equal_shares_add1}


def check_run(record, run, cost, supporters, total):
    names = record.projects
    assert [r.winner for r in run.rounds] == list(run.outcome)
    rounds = run.rounds + ([run.last] if run.last else [])
    for r in rounds:
        open_ = list(r.open)
        assert len(r.status) == len(r.counts) == len(r.money_behind) == len(open_)
        compared = [(c, p, k) for k, (p, s, c) in enumerate(zip(open_, r.status, r.counts))
                    if s == COMPARED and not math.isnan(c)]
        if r.winner < 0:
            assert not any(c >= 0 for c, _, _ in compared)
            continue
        # The winner has the best count among those compared; ties go to the cheapest,
        # then the largest total utility, then the first examined.
        best = max(c for c, _, _ in compared)
        assert r.effective_votes == best
        tied = [(cost[names[p]], -total[names[p]], k, p) for c, p, k in compared if c == best]
        assert min(tied)[3] == r.winner
        assert r.price == cost[names[r.winner]] / best
        # The winner's supporters pay, in their given order, what adds up to its cost.
        assert [record.voters[v] for v in r.payers] == [v for v, _ in supporters[names[r.winner]]]
        assert math.isclose(math.fsum(r.payments), cost[names[r.winner]], rel_tol=1e-9)
    # A project not bought: its supporters hold less than its cost at the end, or in
    # the last round they could pay for it another project counted at least as much.
    at = [{p: k for k, p in enumerate(r.open)} for r in run.rounds]
    for p in set(range(len(names))) - set(run.outcome):
        if run.money_behind[p] < cost[names[p]]:
            continue
        could = [(r, k[p]) for r, k in zip(run.rounds, at) if p in k and r.money_behind[k[p]] >= cost[names[p]]]
        assert could, names[p]
        r, k = could[-1]
        assert r.winner != p and (r.status[k] == PASSED_OVER or not r.counts[k] > r.effective_votes)
    assert len(run.money_left) == len(record.voters)
    assert run.cost == sum_in_order(cost[names[p]] for p in run.outcome)


def sum_in_order(values):
    total = 0.0
    for v in values:
        total += v
    return total


def check_record(args, completion):
    voters, projects, cost, supporters, total, budget = args
    record = record_equal_shares(*args, completion=completion)
    assert isinstance(record, Record)
    assert record.outcome == PLAIN[completion](*args)
    assert record.runs[0].budget == budget and record.runs[0].adopted
    returned = record.runs[record.returned]
    assert returned.adopted and returned.detailed and returned.cost <= budget
    for run in {0: record.runs[0], record.returned: returned}.values():
        check_run(record, run, cost, supporters, total)
    if completion == "none":
        assert len(record.runs) == 1
    for run in record.runs[1:]:
        assert run.adopted == (run.cost <= budget) or run is record.runs[-1]
    return record


@pytest.mark.parametrize("completion", ["none", "add1"])
@pytest.mark.parametrize("utility", ["cost", "approval", "points"])
@pytest.mark.parametrize("path", DATA, ids=lambda p: p.name.split(".")[0])
def test_record_of_bundled_elections(path, utility, completion):
    record = check_record(equal_shares_args(read(path), utility), completion)
    # Memory: only the first and the returned run keep their rounds.
    assert all(not run.rounds and not run.detailed for k, run in enumerate(record.runs) if k not in (0, record.returned))


@st.composite
def elections(draw):
    """Small elections with positive utilities and costs; duplicate voters and
    supporters who are not voters now and then. (A voter listed twice among one
    project's supporters is charged twice from the same money: its payments need not
    add up to the cost.)"""
    voters = draw(st.lists(st.sampled_from("abcdef"), min_size=1, max_size=7))
    projects = draw(st.lists(st.sampled_from("PQRSTUV"), min_size=1, max_size=6, unique=True))
    pool = sorted(set(voters)) + ["ghost"]
    cost, supporters, total = {}, {}, {}
    for p in projects:
        cost[p] = draw(st.integers(1, 30) | st.floats(0.5, 30).map(lambda x: round(x, 1)))
        supporters[p] = draw(st.lists(st.tuples(st.sampled_from(pool), st.integers(1, 4)), max_size=5,
                                      unique_by=lambda entry: entry[0]))
        total[p] = sum(u for _, u in supporters[p])
    budget = draw(st.integers(0, 80) | st.floats(0, 80).map(lambda x: round(x, 1)))
    return voters, projects, cost, supporters, total, budget


@settings(max_examples=150)
@given(elections(), st.sampled_from(["none", "add1"]))
def test_record_of_random_elections(args, completion):
    check_record(args, completion)


def test_completion_with_zero_utility_and_negative_cost_settles_where_the_reruns_settle():
    # Regression: p0 (total utility 0) and p4 (cost -3) keep the completion's loop
    # going; it buys p1 from its first reruns on. The first run's outcome was returned.
    voters = [f"v{i}" for i in range(5)]
    projects = [f"p{i}" for i in range(5)]
    cost = {"p0": 8, "p1": 17, "p2": 9, "p3": 5, "p4": -3}
    supporters = {"p0": [("v4", 0)], "p1": [("v2", 2)], "p2": [("v2", 4)], "p3": [("v4", 4)],
                  "p4": [(v, 1) for v in voters]}
    total = {"p0": 0, "p1": 2, "p2": 4, "p3": 4, "p4": 5}
    args = (voters, projects, cost, supporters, total, 74)
    assert qb.equal_shares_utils(*args) == ["p3", "p2", "p0"]
    assert qb.equal_shares_add1(*args) == ["p3", "p2", "p1", "p0"]
    record = record_equal_shares(*args)
    assert record.outcome == ["p3", "p2", "p1", "p0"]
    # Every rerun is adopted; the returned one ends a stretch of 1,000 equal outcomes,
    # and the far reruns that confirm it come after it, not adopted.
    reruns = record.runs[1:record.returned + 1]
    assert all(run.adopted for run in reruns) and [run.budget for run in reruns[:2]] == [75.0, 80.0]
    assert all(list(run.outcome) == list(record.runs[record.returned].outcome) for run in record.runs[-1000:])
    assert not any(run.adopted for run in record.runs[record.returned + 1:])


@pytest.mark.parametrize(
    ("args", "error"),
    [
        ((["a"], ["P"], {}, {"P": [("a", 1)]}, {"P": 1}, 5), IndexError),
        ((["a"], ["P"], {"P": 1}, {"P": [("a", 1.5)]}, {"P": 1}, 5), TypeError),
    ],
    ids=["missing-cost", "float-utility"],
)
def test_record_rejects_what_the_module_rejects(args, error):
    with pytest.raises(error):
        qb.equal_shares_utils(*args)
    with pytest.raises(error):
        record_equal_shares(*args)
    with pytest.raises(ValueError, match="completion"):
        record_equal_shares(*args, completion="greedy")


def plain(value):
    """A record as nested plain values: arrays by format and bytes, floats by their bits
    (NaN equal to itself), the voters as a list."""
    if isinstance(value, memoryview):
        return value.format, value.tobytes()
    if isinstance(value, float):
        return struct.pack("<d", value)
    if dataclasses.is_dataclass(value):
        return type(value).__name__, [plain(getattr(value, f.name)) for f in dataclasses.fields(value)]
    if isinstance(value, (list, tuple, VoterIds)):
        return [plain(v) for v in value]
    return value


def assert_same_record(election, utility, completion, chain, step):
    """The record made from the election's ballots is the one made from the functions'
    arguments, or both refuse it alike."""
    tie_break = None if chain is None else parse_tie_break(chain)
    args = equal_shares_args(election, utility)
    try:
        want = record_equal_shares(*args, completion=completion, tie_break=tie_break, add1_step=step)
    except Exception as exc:  # noqa: BLE001 (the same error is expected)
        with pytest.raises(type(exc), match=re.escape(str(exc))):
            record_election(election, utility, completion=completion, tie_break=tie_break, add1_step=step)
        return None
    got = record_election(election, utility, completion=completion, tie_break=tie_break, add1_step=step)
    # (== on the records would take NaN counts for different); the election's record
    # names the utility its arguments were made under.
    assert plain(got) == plain(dataclasses.replace(want, utility=utility))
    return got


@pytest.mark.parametrize("add_one, chain, step", BALLOT_RUNS, ids=[f"{a}-{c}-{s}" for a, c, s in BALLOT_RUNS])
@pytest.mark.parametrize("utility", ["cost", "approval", "points"])
@pytest.mark.parametrize("path", DATA, ids=lambda p: p.name.split(".")[0])
def test_record_from_the_ballots_is_the_record_from_the_arguments(path, utility, add_one, chain, step):
    election = read(path)
    record = assert_same_record(election, utility, "add1" if add_one else "none", chain, step)
    assert isinstance(record.voters, VoterIds)  # made from the ballots


@settings(max_examples=150)
@given(st.one_of(ballot_elections(), ballot_elections(repeated_ids=True)),
       st.sampled_from(["cost", "approval", "points"]), st.sampled_from(BALLOT_RUNS))
def test_record_from_the_ballots_of_random_elections(election, utility, run):
    add_one, chain, step = run
    assert_same_record(election, utility, "add1" if add_one else "none", chain, step)


@pytest.mark.parametrize("change", [
    lambda e: setattr(e.projects["p"], "cost_utility", 2**62),  # a total beyond int64
    lambda e: setattr(e.projects["p"], "cost_utility", 2**64),
    lambda e: setattr(e.projects["p"], "cost", 10**400),  # a cost beyond the double range
    lambda e: setattr(e.projects["p"], "cost", Fraction(1, 2)),
    lambda e: setattr(e, "budget", "4"),
    lambda e: setattr(e, "votes", e.votes + [Vote("a", ["p"], None)]),  # a repeated voter id
    lambda e: setattr(e, "votes", e.votes + [Vote(7, ["p"], None)]),  # an id the ballots cannot hold
], ids=["total-beyond-int64", "utility-beyond-int64", "cost-beyond-double", "fraction-cost", "str-budget",
        "repeated-id", "int-id"])
def test_record_of_what_the_ballots_cannot_carry_is_the_arguments_record(change):
    election = Election(projects={"p": Project("p", 1, "p", None, {}, 2), "q": Project("q", 2, "q", None, {}, 4)},
                        votes=[Vote(v, ["p", "q"], None) for v in "abcd"], budget=4)
    change(election)
    record = assert_same_record(election, "cost", "add1", None, 1)
    assert record is None or not isinstance(record.voters, VoterIds)


@pytest.mark.parametrize("bad, error", [
    ({"utility": "votes"}, "unknown utility"),
    ({"completion": "greedy"}, "completion must be"),
    ({"add1_step": 0}, "add1_step"),
])
def test_record_election_refuses_bad_choices(bad, error):
    election = Election(projects={"p": Project("p", 1, "p", None, {}, 1)}, votes=[Vote("a", ["p"], None)], budget=1)
    with pytest.raises(ValueError, match=error):
        record_election(election, **bad)


def test_voter_ids_read_as_a_list_of_the_ids():
    ids = ["a", "żółw", "", "v3"]
    election = Election(projects={"p": Project("p", 1, "p", None, {}, 1)}, votes=[Vote(v, ["p"], None) for v in ids],
                        budget=1)
    voters = record_election(election).voters
    assert isinstance(voters, VoterIds)
    assert (len(voters), list(voters), voters[-1], voters[1:3], voters[::-2]) == (4, ids, "v3", ids[1:3], ids[::-2])
    assert voters == ids and ids == voters and voters != ids[:3] and voters != "a" and voters.index("") == 2
    with pytest.raises(IndexError, match="voter index -5 out of range for 4 voters"):
        voters[-5]
    with pytest.raises(TypeError):
        hash(voters)
