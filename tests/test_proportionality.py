import time
from fractions import Fraction
from pathlib import Path

import pytest
from hypothesis import given, settings, strategies as st

from quorix import read_elections
from quorix.election import Election, Project, Vote
from quorix.proportionality import AXIOMS, Group, Prices, audit
from quorix.proportionality.document import audit_election
from quorix.proportionality.packing import pack
from quorix.rules import Choices
from proportionality_oracle import verdicts

ROOT = Path(__file__).resolve().parent.parent
BUNDLED = sorted((ROOT / "data").glob("*.pb.gz"))
JUSTIFIED = [a for a in AXIOMS if a != "priceable"]


def election(costs, ballots, budget):
    """costs: id -> cost; ballots: one string of project ids per voter."""
    projects = {p: Project(p, c, p, None, {}) for p, c in costs.items()}
    votes = [Vote(f"v{i + 1}", list(b), None) for i, b in enumerate(ballots)]
    return Election(projects=projects, votes=votes, budget=budget)


def oracle(e, outcome):
    approvals = [set(v.projects) for v in e.votes]
    cost = {p: Fraction(repr(pr.cost)) if isinstance(pr.cost, float) else Fraction(pr.cost)
            for p, pr in e.projects.items()}
    budget = Fraction(repr(e.budget)) if isinstance(e.budget, float) else Fraction(e.budget)
    return verdicts(approvals, cost, budget, set(outcome))


# (costs, ballots, budget, outcome, {axiom: holds}, the failing group of EJR up to one
# for cost as (projects, voters) or None)
CASES = {
    "one voter left out": ({"a": 1, "b": 1, "c": 1}, ["a", "b", "c"], 3, "ab",
                           {"ejr-up-to-one:cost": False, "ejr-up-to-one:cardinality": False,
                            "pjr-up-to-one:cost": False}, (["c"], ["v3"])),
    "T inside the outcome": ({"a": 1, "b": 1, "c": 1}, ["ab", "ab", "c"], 3, "abc",
                             dict.fromkeys(JUSTIFIED, True), None),
    "empty outcome": ({"a": 1}, ["a", "a", "a"], 3, "", {"ejr-up-to-one:cost": False, "priceable": False},
                      (["a"], ["v1", "v2", "v3"])),
    "a project costing more than the budget": ({"x": 5}, ["x", "x"], 2, "", dict.fromkeys(AXIOMS, True), None),
    # Two voters of four deserve exactly a's cost: cohesive on the boundary.
    "cohesive on the boundary": ({"a": 2, "b": 2}, ["a", "a", "b", "b"], 4, "b",
                                 {"ejr-up-to-one:cost": False, "pjr-up-to-one:cardinality": False},
                                 (["a"], ["v1", "v2"])),
    # A millionth more and their share no longer pays for it.
    "a millionth past the boundary": ({"a": 2.000001, "b": 2}, ["a", "a", "b", "b"], 4, "b",
                                      dict.fromkeys(JUSTIFIED, True), None),
    # They get b (1) of T = {a, b} (3): b plus a is worth T exactly, not more.
    "up to one, equal is not more": ({"a": 2, "b": 1}, ["ab", "ab"], 4, "b",
                                     {"ejr-up-to-one:cost": False, "ejr-up-to-any:cost": False},
                                     (["a", "b"], ["v1", "v2"])),
    # Each gets a winner of its own worth 2 of T = {c, d} (4): adding c (3) gives more
    # than T, adding d (1) does not, so up to one holds and up to any fails.
    "up to any, the cheapest missing project": ({"c": 3, "d": 1, "e": 2, "f": 2, "g": 2}, ["cde", "cdf", "cdg"], 6,
                                                "efg", {"ejr-up-to-one:cost": True, "ejr-up-to-any:cost": False},
                                                None),
}


@pytest.mark.parametrize("costs, ballots, budget, outcome, expected, group", CASES.values(), ids=CASES.keys())
def test_small_elections_worked_by_hand(costs, ballots, budget, outcome, expected, group):
    e = election(costs, ballots, budget)
    result = audit(e, list(outcome), time_limit=30)
    for axiom, holds in expected.items():
        assert result[axiom].holds is holds, axiom
    found = oracle(e, outcome)
    assert {a: result[a].holds for a in JUSTIFIED} == found
    cost = result["ejr-up-to-one:cost"]
    if group is None:
        assert cost.witness is None and cost.by == "exact"
    else:
        assert isinstance(cost.witness, Group)
        assert (cost.witness.projects, cost.witness.voters) == group


def test_priceability_near_the_boundary_is_undecided_and_clear_cases_are_decided():
    # Each of three voters names one project of cost 1 and the budget is 3: leaving c
    # out is priceable only with a voter budget of exactly 1, where c's supporter keeps
    # exactly its cost; the solver cannot tell that from a hair either side.
    e = election({"a": 1, "b": 1, "c": 1}, ["a", "b", "c"], 3)
    verdict = audit(e, ["a", "b"], ["priceable"])["priceable"]
    assert (verdict.holds, verdict.by) == (None, "exact") and "within its tolerance" in verdict.note
    unpriced = audit(election({"a": 1}, ["a", "a", "a"], 3), [], ["priceable"])["priceable"]
    assert (unpriced.holds, unpriced.by) == (False, "exact")
    assert unpriced.note == ("3 voters named a, which is left out, and none of the winners: whatever the prices, "
                             "they keep more than its cost")
    clear = audit(election({"a": 1, "b": 2}, ["a", "b"], 2), ["a"], ["priceable"])["priceable"]
    assert (clear.holds, clear.by) == (True, "solver")
    assert isinstance(clear.witness, Prices) and 1 <= clear.witness.voter_budget <= 2


def test_a_check_out_of_time_is_undecided():
    late = audit(election({"a": 1, "b": 2}, ["a", "b"], 2), ["a"], ["priceable"], time_limit=1e-9)["priceable"]
    assert (late.holds, late.note) == (None, "not decided within 1e-09 s")


def test_equal_shares_run_shows_priceability_exactly_with_its_voter_budget():
    e = election({"a": 1, "b": 1, "c": 1}, ["a", "b", "c"], 3)
    [es] = audit_election(e, ["equal-shares"], utility="cost", completion="none", axioms=["priceable"])
    verdict = es.audit["priceable"]
    assert sorted(es.projects) == ["a", "b", "c"]
    assert (verdict.holds, verdict.by, verdict.witness) == (True, "exact", Prices(Fraction(1)))


@pytest.mark.parametrize("bad, message", [
    (["zz"], "no project zz in this election"),
    (["a", "a"], "project a named twice in the outcome"),
])
def test_bad_outcomes_are_refused(bad, message):
    with pytest.raises(ValueError, match=message):
        audit(election({"a": 1}, ["a"], 1), bad)


def test_no_voters_audit_trivially():
    result = audit(election({"a": 1}, [], 1), [])
    assert all(v.holds and v.note == "no voters" for v in result.verdicts.values())


def approval_elections(least_cost=1):
    return st.integers(2, 6).flatmap(lambda m: st.tuples(
        st.lists(st.integers(least_cost, 6), min_size=m, max_size=m),
        st.lists(st.sets(st.integers(0, m - 1), max_size=m), min_size=1, max_size=7),
        st.integers(1, 14),
        st.sets(st.integers(0, m - 1))))


@settings(max_examples=150)
@given(approval_elections(least_cost=0))
def test_the_search_agrees_with_every_subset(drawn):
    costs, ballots, budget, won = drawn
    ids = [chr(ord("a") + k) for k in range(len(costs))]
    e = election(dict(zip(ids, costs)), ["".join(ids[p] for p in sorted(b)) for b in ballots], budget)
    outcome = [ids[p] for p in sorted(won)]
    result = audit(e, outcome, JUSTIFIED, time_limit=30)
    assert {a: result[a].holds for a in JUSTIFIED} == oracle(e, outcome)


def _equal_shares_audits(e, utility):
    for completion in ("none", "add1"):
        [es] = audit_election(e, ["equal-shares"], utility=utility, completion=completion,
                              axioms=["priceable", "ejr-up-to-one:cost"], time_limit=60)
        yield completion, es


@settings(max_examples=100)
@given(approval_elections())
def test_equal_shares_outcomes_are_priceable_and_ejr_up_to_one(drawn):
    costs, ballots, budget, _ = drawn
    ids = [chr(ord("a") + k) for k in range(len(costs))]
    e = election(dict(zip(ids, costs)), ["".join(ids[p] for p in sorted(b)) for b in ballots], budget)
    for completion, es in _equal_shares_audits(e, "approval"):
        assert es.audit["priceable"].holds and es.audit["priceable"].by == "exact", completion
        assert es.audit["ejr-up-to-one:cost"].holds, completion


@pytest.mark.parametrize("path, utility", [(p, "approval") for p in BUNDLED] + [
    (ROOT / "data" / "Poland_Czestochowa_2020_Bleszno.pb.gz", u) for u in ("cost", "points")],
    ids=lambda x: x if isinstance(x, str) else x.name.split(".")[0])
def test_equal_shares_on_bundled_elections_is_priceable_and_ejr_up_to_one(path, utility):
    [e] = read_elections(str(path))
    for completion, es in _equal_shares_audits(e, utility):
        assert (es.audit["priceable"].holds, es.audit["priceable"].by) == (True, "exact"), completion
        assert es.audit["ejr-up-to-one:cost"].holds, completion


@pytest.mark.parametrize("need, expected", [(8, ([frozenset({1, 2}), frozenset({1, 3})], "exact")), (9, (None, "solver"))],
                         ids=["found by the solver, checked", "ruled out by its bound"])
def test_winner_sets_the_largest_first_choice_misses(need, expected):
    # Taking {0} (5 voters, worth 3) first fills the limit of 3; {1, 2} and {1, 3}
    # together are worth 3 as well and hold 8 voters.
    sets = {frozenset({0}): 5, frozenset({1, 2}): 4, frozenset({1, 3}): 4}
    chosen, by = pack(sets, [3, 1, 1, 1], 3, need, time.monotonic() + 30)
    assert (sorted(chosen, key=sorted) if chosen else chosen, by) == expected
