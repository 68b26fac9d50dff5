import math
import random

import pytest

import quorixbindings as qb
import model_oracle as oracle
from models import table_model

NAN = math.nan
INF = math.inf
RANKED_RULES = ["single_transferable_vote", "solid_coalition_refinement"]


def elect(rule, utilities, weights=None, k=1, C=None):
    """The committee of `rule` as candidate indices."""
    names = getattr(qb, rule)(table_model(utilities, weights, k, C))
    return [int(name[1:]) for name in names]


@pytest.mark.parametrize(
    ("utilities", "weights", "k", "expected"),
    [
        pytest.param([[3, 2, 0], [3, 0, 1], [0, 3, 0], [0, 1, 2]], None, 2, [0, 1], id="worked-example"),
        pytest.param([[1, 0], [0, 1]], None, 2, [1, 0], id="equal-utility-higher-voter-first"),
        pytest.param([[1, 1], [0, 0]], None, 2, [1], id="equal-utility-higher-candidate-first"),
        pytest.param([[2, 0], [1, 0]], None, 1, [0], id="support-equal-to-quota-elects"),
        pytest.param([[1, 0, 0], [0, 1, 0], [0, 0, 1]], None, 2, [], id="fewer-than-k-reach-the-quota"),
        pytest.param([[1, 2, 0], [3, 1, 0]], [0, 0], 2, [0, 1], id="all-weights-zero-elect-every-approved"),
        pytest.param([[3, 0], [2, 0], [1, 0.5]], [1, 1, 2], 2, [0, 1], id="elected-once-though-support-rises-again"),
        pytest.param([[1, 2], [3, 1]], None, 0, [], id="k-zero"),
        pytest.param([[1, 2], [3, 1]], None, -0.0, [], id="k-negative-zero"),
        pytest.param([[1, 2], [3, 1]], [-1, -1], 0.0, [], id="k-zero-negative-total-weight"),
    ],
)
def test_expanding_approvals(utilities, weights, k, expected):
    assert elect("expanding_approvals", utilities, weights, k) == expected


def test_expanding_approvals_without_voters_or_candidates():
    assert elect("expanding_approvals", [], [], 2, C=2) == []
    assert elect("expanding_approvals", [[], []], None, 2, C=0) == []


@pytest.mark.parametrize(
    ("utilities", "weights", "k", "expected"),
    [
        pytest.param([[3, 2, 1], [3, 1, 2], [3, 2, 1], [1, 3, 2], [1, 2, 3]], None, 2, [0, 1], id="worked-example"),
        pytest.param(
            [[2, 1, 0], [2, 0, 1], [2, 1, 0], [0, 2, 1], [0, 1, 0], [0, 0, 1]],
            None,
            3,
            [1, 0],
            id="pending-elected-last-in-first-out",
        ),
        pytest.param(
            [[2, 1, 0], [2, 0, 1], [0, 1, 0], [0, 0, 1]], None, 2, [0], id="equal-tallies-lower-index-eliminated"
        ),
        pytest.param([[0, 0], [1, 0]], None, 1, [], id="empty-ranking-never-counts"),
        pytest.param([[2, 1], [1, 2]], [0, 0], 1, [], id="all-weights-zero"),
        pytest.param([[2, 1], [1, 2]], None, 0, [], id="k-zero"),
        pytest.param([[2, 1]], [INF], 0, [], id="k-zero-infinite-weight"),
        pytest.param([[1, 0], [1, 0], [1, 0]], [1, -1, 1], 1, [0], id="quota-crossed-twice-elected-once"),
        pytest.param([[2, 1], [2, 1]], [0.1, 0.2], 1, [0], id="payment-ends-with-the-pile"),
    ],
)
def test_single_transferable_vote(utilities, weights, k, expected):
    assert elect("single_transferable_vote", utilities, weights, k) == expected


SCR_WORKED = [[3, 2, 1, 0], [2, 3, 0, 0], [0, 0, 2, 1]]


@pytest.mark.parametrize(
    ("utilities", "weights", "k", "expected"),
    [
        pytest.param(SCR_WORKED, None, 2, [0, 1], id="worked-example"),
        pytest.param(SCR_WORKED, None, 4, [0, 1, 2, 3], id="worked-example-four-seats"),
        pytest.param(SCR_WORKED, None, 2.9, [0, 1], id="size-truncated"),
        pytest.param(SCR_WORKED, None, 0.5, [], id="size-below-one"),
        pytest.param(SCR_WORKED, None, INF, [0, 1, 2, 3], id="infinite-size-stops-when-all-elected"),
        pytest.param(SCR_WORKED, None, 1e300, [0, 1, 2, 3], id="huge-size"),
        pytest.param(SCR_WORKED, None, -1, [], id="negative-size"),
        pytest.param(SCR_WORKED, None, NAN, [], id="nan-size"),
        pytest.param(
            [[2, 1, 0], [1, 2, 0], [0, 0, 1], [0, 0, 1]], [1, 1, 1.5, 1], 3, [2, 0, 1], id="front-of-the-list-wins-ties"
        ),
        pytest.param([[2, 1, 0], [1, 2, 0], [0, 0, 1]], [1, 1, 1.5], 1, [0], id="opposite-orders-one-coalition"),
        pytest.param([[1, 0, 0], [2, 3, 0], [0, 0, 1]], [1, 1, 1.5], 1, [2], id="short-ranking-no-supporter"),
        pytest.param([[0.5, 2, 0, 1]], None, 3, [1, 3, 0], id="single-voter-elected-in-ranking-order"),
        pytest.param([[0]], None, 1, [0], id="last-candidate-elected-unranked"),
        pytest.param([[0, 0, 0]], None, 2, [], id="no-coalition-at-all"),
        pytest.param([[1, 0, 0]], None, 3, [0], id="no-coalition-left-for-unranked"),
        pytest.param([[2, 1, 0], [1, 0, 0], [0, 0, 1]], [1, -1, 1], 1, [], id="no-coalition-inside-the-chosen-one"),
    ],
)
def test_solid_coalition_refinement(utilities, weights, k, expected):
    assert elect("solid_coalition_refinement", utilities, weights, k) == expected


@pytest.mark.parametrize("rule", RANKED_RULES)
def test_ranked_rules_without_voters_or_candidates(rule):
    assert elect(rule, [], [], 2, C=3) == []
    assert elect(rule, [[], []], None, 2, C=0) == []


def tie(objective, a, b, utility):
    return f"Objective {objective} does not create a strict ranking (candidates {a} and {b} are tied with utility {utility})"


TOP_TIE_OF_40 = [float(c + 1) for c in range(40)]
TOP_TIE_OF_40[3] = 40.0


@pytest.mark.parametrize("rule", RANKED_RULES)
@pytest.mark.parametrize(
    ("utilities", "message"),
    [
        pytest.param([[1, 0, 1]], tie(0, 0, 2, "1"), id="simplest"),
        pytest.param([[1, 2, 0, 0], [2, 1, 0, 0], [3, 1, 3, 1]], tie(2, 0, 2, "3"), id="pair-nearest-the-top"),
        pytest.param([[0, 1, 1], [2, 2, 0]], tie(0, 1, 2, "1"), id="lowest-objective"),
        pytest.param([[INF, 1, INF]], tie(0, 0, 2, "inf"), id="infinite-utility"),
        pytest.param([[0.25, 0.25]], tie(0, 0, 1, "0.25"), id="quarter"),
        pytest.param([[1e20, 5, 1e20]], tie(0, 0, 2, "1e+20"), id="exponent-form"),
        pytest.param([[1.0] * 40], tie(0, 0, 1, "1"), id="more-than-32-all-tied"),
        pytest.param([TOP_TIE_OF_40], tie(0, 3, 39, "40"), id="more-than-32-index-order"),
    ],
)
def test_tied_utilities(rule, utilities, message):
    with pytest.raises(ValueError) as e:
        elect(rule, utilities, k=1)
    assert str(e.value) == message


LONG_ROW = [c % 7 + c / 100 for c in range(40)]


@pytest.mark.parametrize(
    ("row", "ranking"),
    [
        pytest.param([NAN, NAN, 1], [2], id="nan-left-out"),
        pytest.param([-0.0, -0.0, 1, 2], [3, 2], id="negative-zero-left-out"),
        pytest.param([-1, 0, -1, 0, 3], [4], id="zero-and-negative-left-out"),
        pytest.param(LONG_ROW, sorted(range(40), key=lambda c: -LONG_ROW[c]), id="longer-than-32"),
    ],
)
def test_rankings_keep_positive_utilities_only(row, ranking):
    # A single voter of weight 1: each pass elects its next preferred candidate.
    assert elect("solid_coalition_refinement", [row], k=len(ranking)) == ranking


@pytest.mark.parametrize("rule", [*RANKED_RULES, "expanding_approvals"])
def test_ties_allowed_only_in_expanding_approvals(rule):
    utilities = [[1, 1, 0], [0, 0, 1]]
    if rule == "expanding_approvals":
        assert elect(rule, utilities, k=2) == [2, 1]
    else:
        with pytest.raises(ValueError, match="^Objective 0 does not create a strict ranking"):
            elect(rule, utilities, k=2)


@pytest.mark.parametrize("rule", [*RANKED_RULES, "expanding_approvals"])
def test_no_seats_still_validates(rule):
    model = table_model([[1, 1]], k=0)
    if rule == "expanding_approvals":
        model.constraints["seats"].pop(model.variables()[1])
        match = "^All candidates are expected to have weight 1, but candidate c1 has 0$"
    else:
        match = "^Objective 0 does not create a strict ranking"
    with pytest.raises(ValueError, match=match):
        getattr(qb, rule)(model)


@pytest.mark.parametrize("rule", [*RANKED_RULES, "expanding_approvals"])
def test_unit_weights_are_checked_before_rankings(rule):
    model = table_model([[1, 1]], k=1)
    model.constraints["seats"][model.variables()[0]] = 2
    with pytest.raises(ValueError, match="^All candidates are expected to have weight 1, but candidate c0 has 2$"):
        getattr(qb, rule)(model)


# Random elections: small enough for the oracle's quadratic coalition search, with
# shared prefixes (few candidates), weights of every sign and kind, occasional ties,
# and committee sizes including 0, -0.0, fractions, NaN and infinity.
UTILITY_VALUES = [0.5, 1, 1.5, 2, 3, 4.25, 5, 7, 9, 1e-300, 1e300]
WEIGHTS = [1, 1, 1, 1, 2, 0.5, 0.1, 0.2, 3, 0, -1, -0.5]
ODD_WEIGHTS = [NAN, INF, -INF]
SIZES = [0, -0.0, 1, 1, 2, 2, 2, 3, 3, 2.5, 4, 5, 1e9, -1, NAN, INF]


def random_election(rng):
    C = rng.randint(0, 6) if rng.random() < 0.05 else rng.randint(1, 6)
    V = rng.randint(0, 14) if rng.random() < 0.05 else rng.randint(1, 14)
    utilities = []
    for _ in range(V):
        row = [0.0] * C
        ranked = rng.sample(range(C), rng.randint(0, C))
        for c, u in zip(ranked, rng.sample(UTILITY_VALUES, len(ranked))):
            row[c] = u
        if C >= 2 and rng.random() < 0.01:
            a, b = rng.sample(range(C), 2)
            row[a] = row[b] = rng.choice([1, 2])
        if C and rng.random() < 0.1:
            row[rng.randrange(C)] = rng.choice([-1, -0.0, NAN])
        utilities.append(row)
    pool = WEIGHTS + ODD_WEIGHTS if rng.random() < 0.1 else WEIGHTS
    weights = [float(rng.choice(pool)) for _ in range(V)]
    return utilities, weights, rng.choice(SIZES), C


def outcome(fn, *args):
    try:
        return fn(*args)
    except ValueError as e:
        return str(e)


@pytest.mark.parametrize("rule", list(oracle.RULES))
def test_rules_agree_with_oracle_on_random_elections(rule):
    rng = random.Random(f"{rule}-2024")
    for _ in range(600):
        utilities, weights, k, C = random_election(rng)
        expected = outcome(oracle.RULES[rule], utilities, weights, k, C)
        assert outcome(elect, rule, utilities, weights, k, C) == expected, (utilities, weights, k)


def test_solid_coalitions_with_many_shared_prefixes_agree_with_oracle():
    # Many voters over few candidates: every prefix set is shared, in several orders.
    rng = random.Random(7)
    for _ in range(20):
        C = rng.randint(2, 5)
        utilities = []
        for _ in range(rng.randint(20, 60)):
            ranked = rng.sample(range(C), rng.randint(1, C))
            row = [0.0] * C
            for position, c in enumerate(ranked):
                row[c] = float(C - position)
            utilities.append(row)
        weights = [float(rng.choice(WEIGHTS)) for _ in utilities]
        k = rng.choice([1, 2, 3, C])
        expected = oracle.solid_coalition_refinement(utilities, weights, k, C)
        assert elect("solid_coalition_refinement", utilities, weights, k, C) == expected
