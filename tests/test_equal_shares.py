import random
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import quorixbindings as qb
from es_oracle import MISSING, equal_shares
from quorix import equal_shares_args, read_pb

DATA = Path(__file__).resolve().parent.parent / "data"

VOTERS = ["a", "b", "c"]
PQR_COST = {"P": 9, "Q": 12, "R": 10}
PQR_SUPPORTERS = {
    "P": [("a", 1), ("b", 1), ("c", 1)],
    "Q": [("a", 2), ("b", 1)],
    "R": [("c", 3)],
}
PQR_TOTAL = {"P": 3, "Q": 3, "R": 3}


def pqr(budget):
    return VOTERS, ["P", "Q", "R"], PQR_COST, PQR_SUPPORTERS, PQR_TOTAL, budget


def election(voters, projects, budget):
    """projects: {name: (cost, [(voter, utility)...], total or None)}"""
    cost = {p: c for p, (c, _, _) in projects.items()}
    sup = {p: s for p, (_, s, _) in projects.items() if s is not None}
    tot = {p: t for p, (_, s, t) in projects.items() if t is not None}
    return voters, list(projects), cost, sup, tot, budget


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        pytest.param(pqr(30), ["P", "Q"], id="three-way-tie-then-capped-price"),
        pytest.param(pqr(31), ["P", "Q"], id="same-election-budget-31"),
        pytest.param(([], [], {}, {}, {}, 10.0), [], id="nothing"),
        pytest.param(([], ["P", "Q", "R"], PQR_COST, PQR_SUPPORTERS, PQR_TOTAL, 30), [], id="no-voters"),
        pytest.param(
            election(["a"], {"Z": (0, None, None), "N": (-5, None, None), "E": (3, [], None), "P": (2, [("a", 1)], 1)}, 4),
            ["P"],
            id="cost-not-positive-or-no-supporters-needs-no-entries",
        ),
        pytest.param(
            election(["a", "b"], {"P": (10, [("a", 1), ("b", 1)], 2)}, 10), ["P"], id="money-exactly-equal-to-cost"
        ),
        pytest.param(
            election(["a"], {"P": (1, [("x", 1)], 1), "Q": (1, [("a", 1)], 1)}, 10),
            ["Q"],
            id="supporter-outside-voters-holds-nothing",
        ),
        pytest.param(
            election(["a", "b"], {"D": (4, [("a", 1)], 1), "C": (2, [("b", 1)], 1)}, 10),
            ["C", "D"],
            id="equal-count-cheaper-first",
        ),
        pytest.param(
            election(["a", "b"], {"S": (4, [("a", 1)], 1), "T": (4, [("b", 1)], 2)}, 10),
            ["T", "S"],
            id="equal-count-and-cost-larger-total-first",
        ),
        pytest.param(
            election(["a", "b"], {"S": (4, [("a", 1)], 1), "T": (4, [("b", 1)], 1)}, 10),
            ["S", "T"],
            id="full-tie-first-in-projects-order",
        ),
        pytest.param(
            (["a"], ["P", "P"], {"P": 1}, {"P": [("a", 1)]}, {"P": 1}, 5), ["P"], id="project-listed-twice-bought-once"
        ),
        pytest.param(
            election(["a", "b"], {"N": (1, [("a", 1)], -1), "P": (8, [("b", 1)], 1)}, 2),
            [],
            id="negative-remembered-count-stops-examination",
        ),
    ],
)
def test_outcomes(args, expected):
    assert qb.equal_shares_utils(*args) == expected
    assert equal_shares(*args) == expected


def test_truncated_counts_let_pruning_pass_over_a_better_project():
    # In round 2, p2 reaches 6.19 and stops the examination at p3, remembered as 6
    # (truncated), although p3 would now reach 6.59: p2 is bought, and p3 is then
    # unaffordable. Examining every project each round would buy p3 instead.
    args = (
        ["v0", "v1", "v2", "v3"],
        ["p0", "p1", "p2", "p3"],
        {"p0": 23, "p1": 3, "p2": 10, "p3": 9},
        {
            "p0": [("v0", 4)],
            "p1": [("v1", 1), ("v3", 2), ("v0", 4)],
            "p2": [("v0", 3), ("v3", 1), ("v1", 1), ("v2", 2)],
            "p3": [("v3", 1), ("v0", 3), ("v2", 1), ("v1", 2)],
        },
        {"p0": 4, "p1": 7, "p2": 7, "p3": 7},
        21,
    )
    assert qb.equal_shares_utils(*args) == ["p1", "p2"] == equal_shares(*args)


def test_zero_utility_supporter_is_charged_nothing():
    args = (["a", "b"], ["P"], {"P": 4}, {"P": [("a", 0), ("b", 1)]}, {"P": 1}, 10)
    assert qb.equal_shares_utils(*args) == ["P"] == equal_shares(*args)


@pytest.mark.parametrize(
    "args",
    [
        pytest.param((["a"], ["P", "Q"], {"Q": 1}, {"Q": [("a", 1)]}, {"Q": 1}, 10), id="cost-missing"),
        pytest.param((["a"], ["Q", "P"], {"Q": 1, "P": 2}, {"Q": [("a", 1)]}, {"Q": 1}, 10), id="supporters-missing"),
        pytest.param((["a"], ["P"], {"P": 2}, {"P": [("a", 1)]}, {}, 10), id="total-missing"),
    ],
)
@pytest.mark.parametrize("rule", [qb.equal_shares_utils, qb.equal_shares_add1], ids=lambda f: f.__name__)
def test_missing_entries_raise_before_any_round(args, rule):
    with pytest.raises(IndexError) as info:
        rule(*args)
    assert str(info.value) == MISSING


def random_election(rng):
    voters = [f"v{i}" for i in range(rng.randint(0, 6))]
    if voters and rng.random() < 0.3:
        voters.append(rng.choice(voters))
    names = [f"p{i}" for i in range(rng.randint(0, 6))]
    projects = names + ([rng.choice(names)] if names and rng.random() < 0.2 else [])
    cost, sup, tot = {}, {}, {}
    pool = voters + ["ghost"]
    for p in names:
        cost[p] = rng.choice([rng.randint(-2, 12), rng.randint(1, 40), rng.choice([0.5, 2.25, 7.75])])
        entries = []
        for _ in range(rng.randint(0, 4)):
            entries.append((rng.choice(pool), rng.choice([1, 1, 2, 3, 0, rng.randint(-2, 5)])))
        sup[p] = entries
        total = sum(u for _, u in entries)
        tot[p] = total if rng.random() < 0.8 else total + rng.randint(-2, 2)
    budget = rng.choice([rng.randint(0, 60), rng.randint(0, 60) + 0.5])
    return voters, projects, cost, sup, tot, budget


def test_agrees_with_plain_implementation_on_random_elections():
    rng = random.Random(20261216)
    for _ in range(3000):
        args = random_election(rng)
        assert qb.equal_shares_utils(*args) == equal_shares(*args), args


from es_oracle import equal_shares_add1  # noqa: E402

XYW = election(
    ["a", "b"],
    {"X": (6, [("a", 1), ("b", 1)], 2), "Y": (4, [("a", 1)], 1), "W": (4, [("b", 1)], 1)},
    10,
)


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        pytest.param(pqr(31), ["P", "R", "Q"], id="reruns-until-R-fits"),
        pytest.param(pqr(30), ["P", "Q"], id="nothing-fits-no-rerun"),
        pytest.param(XYW, ["X"], id="overspending-rerun-dropped"),
        pytest.param(([], [], {}, {}, {}, 5), [], id="no-projects"),
        pytest.param(
            election(["a", "b"], {"P": (6, [("a", 1), ("b", 1)], 2), "F": (4, [("a", 1)], 1)}, 10),
            ["P", "F"],
            id="project-fitting-exactly-the-rest",
        ),
        pytest.param(
            (VOTERS, ["P", "Q", "P", "R"], PQR_COST, PQR_SUPPORTERS, PQR_TOTAL, 31),
            ["P", "R", "Q"],
            id="project-listed-twice",
        ),
    ],
)
def test_completion(args, expected):
    assert qb.equal_shares_add1(*args) == expected
    assert equal_shares_add1(*args) == expected


# Inputs on which the completion loop as written never ends: the call returns the
# outcome the loop settles on (adopted at every rerun from some virtual budget on).
@pytest.mark.parametrize(
    ("args", "expected"),
    [
        pytest.param(
            election(["a", "b"], {"P": (5, [("a", 1)], 1), "Z": (0, None, None)}, 6),
            ["P"],
            id="first-run-buys-nothing-reruns-buy-the-project",
        ),
        pytest.param(
            (VOTERS, ["P", "Q", "R", "Z"], PQR_COST | {"Z": 0}, PQR_SUPPORTERS, PQR_TOTAL, 31),
            ["P", "R", "Q"],
            id="reruns-add-a-project-and-reorder",
        ),
        pytest.param(
            election(["a"], {"P": (1, [("a", 1)], 1), "Z": (0, None, None)}, 5), ["P"], id="cost-zero-project"
        ),
        pytest.param(
            election(["a"], {"P": (1, [("a", 1)], 1), "N": (-3, None, None)}, 5), ["P"], id="negative-cost-project"
        ),
        pytest.param(election(["a"], {"P": (1, [("a", 1)], 1), "E": (2, [], None)}, 5), ["P"], id="no-supporters"),
        pytest.param(
            election(["a"], {"P": (1, [("a", 1)], 1), "G": (2, [("ghost", 1)], 1)}, 5),
            ["P"],
            id="no-supporter-among-voters",
        ),
        pytest.param(
            election(["a"], {"P": (1, [("a", 1)], 1), "M": (2, [("a", 1)], -1)}, 5),
            ["P"],
            id="negative-total-never-examined",
        ),
        pytest.param(election([], {"P": (1, [("a", 1)], 1)}, 5), [], id="no-voters"),
        pytest.param(
            election(
                ["a"],
                {"A": (33, [("a", 1)], 1), "B": (0.5, [("a", 1)], 1), "G": (19.75, [("ghost", 1)], 1),
                 "N": (0.5, [("a", 1)], -1)},
                52.6,
            ),
            ["B", "A"],
            id="projects-never-bought-do-not-count-towards-what-fits",
        ),
        pytest.param(
            election(["a"], {"P": (1e300, [("a", 1)], 1), "Q": (1, [("a", 1)], 1)}, 2e300),
            ["Q", "P"],
            id="virtual-budget-stops-growing",
        ),
        pytest.param(
            (["a", "b"], ["P", "Q", "Z"], {"P": 0.1, "Q": 0.2, "Z": 0}, {"P": [("a", 1)], "Q": [("b", 1)]},
             {"P": 1, "Q": 1}, 0.5),
            ["P", "Q"],
            id="costs-that-are-not-whole-numbers",
        ),
    ],
)
def test_completion_that_would_never_end_returns(args, expected):
    assert qb.equal_shares_add1(*args) == expected


def test_completion_agrees_with_the_written_loop_where_it_ends():
    rng = random.Random(7)
    compared = 0
    for _ in range(1500):
        args = random_election(rng)
        expected = equal_shares_add1(*args, max_reruns=300)
        if expected is None:
            continue
        compared += 1
        assert qb.equal_shares_add1(*args) == expected, args
    assert compared > 500


@pytest.mark.parametrize(
    "names",
    [
        pytest.param(["a", "a\x00", "\x00a", ""], id="zero-bytes-and-empty"),
        pytest.param(["12345678901", "1234567890", "123456789012", "12345678901\x00"], id="around-inline-length"),
        pytest.param([f"voter-{i:030d}" for i in range(40)], id="long-names-sharing-a-prefix"),
    ],
)
def test_names_differing_only_in_length_or_late_bytes_are_distinct_voters(names):
    # Each voter supports its own project of cost 1 and the budget gives each
    # exactly 1: every project is bought only if every name holds its own share.
    n = len(names)
    projects = [f"p{i}" for i in range(n)]
    args = (
        names,
        projects,
        {p: 1 for p in projects},
        {p: [(v, 1)] for p, v in zip(projects, names)},
        {p: 1 for p in projects},
        float(n),
    )
    assert qb.equal_shares_utils(*args) == projects


def test_many_capped_supporters_far_above_the_price_agree_with_plain_implementation():
    # Negative money and negative utilities make supporters that cannot pay their
    # share although their ratio lies far above the price.
    rng = random.Random(3)
    voters = [f"v{i}" for i in range(300)]
    for _ in range(20):
        sup = [(v, rng.choice([-3, -2, -1, 1, 2])) for v in voters]
        args = (voters, ["P", "Q"], {"P": 5.0, "Q": 7.5}, {"P": sup, "Q": sup[::-1]},
                {"P": sum(u for _, u in sup), "Q": rng.randint(-50, 50)}, rng.choice([-300.0, 90.0, 600.0]))
        assert qb.equal_shares_utils(*args) == equal_shares(*args)


# Elections whose projects give all their supporters one utility (approval: 1; cost
# utilities: the cost), the case the price search takes by money, beside point
# utilities; the costs and budgets leave shares with long binary fractions, so that
# money after a few charges takes many distinct amounts, some of them sharing a ratio.
@st.composite
def one_utility_elections(draw):
    voters = [f"v{i}" for i in range(draw(st.integers(1, 9)))]
    kind = draw(st.sampled_from(["approval", "cost", "points"]))
    projects = [f"p{i}" for i in range(draw(st.integers(1, 7)))]
    cost, sup, tot = {}, {}, {}
    for p in projects:
        cost[p] = draw(st.one_of(st.integers(1, 60), st.sampled_from([0.3, 2.7, 7.75, 1e6 + 0.1, 3e15])))
        chosen = draw(st.lists(st.sampled_from(voters + ["ghost"]), min_size=1, max_size=8))
        if kind == "points":
            sup[p] = [(v, draw(st.integers(1, 4))) for v in chosen]
        else:
            u = 1 if kind == "approval" else max(1, int(cost[p]))
            sup[p] = [(v, u) for v in chosen]
        tot[p] = sum(u for _, u in sup[p])
    budget = draw(st.one_of(st.integers(0, 200), st.floats(0.1, 200), st.sampled_from([1e16 / 3, 31.0])))
    return voters, projects, cost, sup, tot, budget


@given(one_utility_elections())
def test_one_utility_elections_agree_with_plain_implementation(args):
    assert qb.equal_shares_utils(*args) == equal_shares(*args)
    expected = equal_shares_add1(*args, max_reruns=200)
    if expected is not None:
        assert qb.equal_shares_add1(*args) == expected


@pytest.mark.parametrize("utility", ["cost", "approval"])
def test_bundled_election_agrees_with_plain_implementation(utility):
    args = equal_shares_args(read_pb(DATA / "Poland_Czestochowa_2020_Bleszno.pb.gz"), utility)
    assert qb.equal_shares_utils(*args) == equal_shares(*args)
    assert qb.equal_shares_add1(*args) == equal_shares_add1(*args)
