import math

import pytest

from quorix import read_pb
from quorix.analysis import districts, evaluate
from quorix.rules import fill_greedy
from test_pabulib import PROJECTS, pb, write


@pytest.fixture
def election(tmp_path):
    # a 60 (voters 1, 3), b 40 (1, 2), c 50 (3); budget 100; the city selected a and c.
    return read_pb(write(tmp_path, pb()))


def test_every_outcome_and_its_metrics_against_the_city(election):
    ev = evaluate(election, "approval")
    assert ev.outcomes == {"add1": ["b", "a"], "add1-greedy": ["b", "a"], "es": ["b"], "city": ["a", "c"],
                           "greedy": ["b", "a"]}
    assert ev.reference == "city"
    # Under b and a the voters get 100, 40, 60 in money (2, 1, 1 projects); under the
    # city's a and c, 60, 0, 110.
    m = ev.metrics["add1"]
    assert m == {"selected": 2, "spent": 100, "satisfied": 1.0, "money_mean": 200 / 3,
                 "money_spread": m["money_spread"], "count_mean": 4 / 3, "count_spread": m["count_spread"],
                 "better_off": 2 / 3, "worse_off": 1 / 3}
    assert m["money_spread"] == pytest.approx(math.sqrt(((100 - 200 / 3) ** 2 + (40 - 200 / 3) ** 2
                                                         + (60 - 200 / 3) ** 2) / 3))
    assert m["count_spread"] == pytest.approx(math.sqrt(2 / 9))
    assert (ev.metrics["city"]["better_off"], ev.metrics["city"]["worse_off"]) == (0.0, 0.0)
    assert ev.metrics["es"]["satisfied"] == 2 / 3


@pytest.mark.parametrize("start, filled", [
    ([], ["b", "a"]),  # equal votes: the cheaper first
    (["c"], ["c", "b"]),  # 50 left: b fits, a no longer does
    (["a"], ["a", "b"]),
    (["a", "b"], ["a", "b"]),
], ids=["empty", "skips-what-no-longer-fits", "after-a", "full"])
def test_fill_greedy_buys_by_votes_what_still_fits(election, start, filled):
    assert fill_greedy(election, start) == filled


def test_districts_deserve_in_proportion_to_their_voters(tmp_path):
    projects = PROJECTS.replace("selected\n", "selected;district\n").replace(";1\n", ";1;N\n") \
        .replace(";0\n", ";0;S\n")
    election = read_pb(write(tmp_path, pb(projects=projects)))
    rows = {d.name: d for d in districts(election, evaluate(election, "approval").outcomes)}
    # a and c in N (voters 1 and 3), b in S (voters 1 and 2): each deserves half.
    assert {n: (d.voters, d.deserved) for n, d in rows.items()} == {"N": (2, 0.5), "S": (2, 0.5)}
    assert rows["N"].spent == {"add1": 60, "add1-greedy": 60, "es": 0, "city": 110, "greedy": 60}
    assert rows["S"].spent["es"] == 40
