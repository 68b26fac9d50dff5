"""Elections held as columnar ballots: equal shares and the tallies of greedy by votes run
natively on them with the outcomes of the equal-shares functions on equal_shares_args,
the Ballots type's checks, and the Election that makes its Vote objects and its ballots
from each other only when asked."""

import pickle
from array import array
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import quorixbindings as qb
from quorix import _record, read_pb
from quorix.election import Election, Project, Vote
from quorix.election.pabulib import elections_data
from quorix.analysis.outcomes import compute_outcomes
from quorix.rules import Choices, equal_shares_args, greedy_order, vote_counts
from quorix.rules.choices import count_preferences, equal_shares_outcome, own_projects
from quorix.rules.native import preferences
from quorix.rules.tiebreak import native_chain, tie_break_of

FILES = sorted((Path(__file__).resolve().parent.parent / "data").glob("*.pb.gz"))
UTILITIES = ("cost", "approval", "points")
# (add-one, tie-break chain, add-one step): the rule's own, then other chains and steps.
RUNS = [(False, None, 1), (True, None, 1), (True, "max-cost,max-votes", 3), (False, "max-votes,min-cost", 1),
        (True, "max-utility", 50)]


def five_functions(args, add_one, chain, step):
    """The outcome of the equal-shares functions (quorix._record's under other choices)."""
    parsed = tie_break_of(chain)
    if parsed.is_default and step == 1:
        return (qb.equal_shares_add1 if add_one else qb.equal_shares_utils)(*args)
    return _record.equal_shares(*args, add_one=add_one, add1_step=step, **native_chain(parsed))


@pytest.fixture(scope="module")
def read():
    cache = {}

    def get(path, utility):
        if path not in cache:
            cache[path] = (read_pb(path), {})
        election, args = cache[path]
        if utility not in args:
            args[utility] = equal_shares_args(election, utility)
        return election, args[utility]
    return get


@pytest.mark.parametrize("path", FILES, ids=[p.name.split(".")[0] for p in FILES])
@pytest.mark.parametrize("utility", UTILITIES)
@pytest.mark.parametrize("add_one, chain, step", RUNS, ids=[f"{a}-{c}-{s}" for a, c, s in RUNS])
def test_native_outcome_is_the_functions_outcome_on_every_file(read, path, utility, add_one, chain, step):
    election, args = read(path, utility)
    assert election.distinct_voters
    completion = "add1" if add_one else "none"
    assert equal_shares_outcome(election, utility, completion, chain, step) == five_functions(args, add_one, chain,
                                                                                              step)


@st.composite
def elections(draw, repeated_ids=False):
    """Small elections: empty ballots, zero and negative costs, projects nobody names,
    point votes with zero points, and (if asked) voter ids that repeat."""
    ids = [f"p{i}" for i in range(draw(st.integers(0, 6)))]
    projects = {p: Project(p, c, p, None, {}, cost_utility=int(c * 2) if c > 0 else 0)
                for p, c in ((p, draw(st.sampled_from([0, -1, 1, 2, 3, 8, 0.5, 2.5]))) for p in ids)}
    points = draw(st.booleans())
    names = st.sampled_from(["a", "b", "c"]) if repeated_ids else None
    votes = []
    for v in range(draw(st.integers(0, 8))):
        named = draw(st.lists(st.sampled_from(ids), max_size=4)) if ids else []
        voter = draw(names) if names is not None else f"v{v}"
        votes.append(Vote(voter, named, [draw(st.integers(0, 5)) for _ in named] if points else None))
    budget = draw(st.sampled_from([0, 1, 4, 7.5, 10, 20, 40]))
    return Election(projects=projects, votes=votes, budget=budget, cost_scale=2,
                    vote_type="cumulative" if points else "approval")


@given(st.one_of(elections(), elections(repeated_ids=True)), st.sampled_from(UTILITIES), st.sampled_from(RUNS))
def test_native_outcome_is_the_functions_outcome_on_random_elections(election, utility, run):
    add_one, chain, step = run
    completion = "add1" if add_one else "none"
    want = five_functions(equal_shares_args(election, utility), add_one, chain, step)
    assert equal_shares_outcome(election, utility, completion, chain, step) == want


CHOICES = [(None, 1), ("max-cost,max-votes", 3)]


@pytest.mark.parametrize("path", FILES, ids=[p.name.split(".")[0] for p in FILES])
@pytest.mark.parametrize("utility", UTILITIES)
@pytest.mark.parametrize("chain, step", CHOICES)
def test_equal_shares_alone_shown_is_the_functions_outcome_on_every_file(read, path, utility, chain, step):
    # Shown beside the completion, equal shares alone is taken from the completion's first run.
    election, args = read(path, utility)
    shown = compute_outcomes(election, utility, "add1", Choices(tie_break_of(chain), step))
    assert shown["es"] == five_functions(args, False, chain, step)
    assert shown["add1"] == five_functions(args, True, chain, step)


@given(st.one_of(elections(), elections(repeated_ids=True)), st.sampled_from(UTILITIES), st.sampled_from(CHOICES))
def test_equal_shares_alone_shown_is_the_functions_outcome_on_random_elections(election, utility, choice):
    chain, step = choice
    shown = compute_outcomes(election, utility, "add1", Choices(tie_break_of(chain), step))
    args = equal_shares_args(election, utility)
    assert (shown["es"], shown["add1"]) == (five_functions(args, False, chain, step),
                                            five_functions(args, True, chain, step))


@given(elections())
def test_tallies_are_the_counted_votes(election):
    counts = dict.fromkeys(election.projects, 0)
    score = dict.fromkeys(election.projects, 0)
    for vote in election.votes:
        for i, p in enumerate(vote.projects):
            counts[p] += 1
            score[p] += 1 if vote.points is None else vote.points[i]
    assert vote_counts(election) == counts
    assert greedy_order(election) == [p for p in sorted(election.projects,
                                                        key=lambda p: (-score[p], election.projects[p].cost))
                                      if score[p] > 0]


@given(elections(repeated_ids=True), st.data())
def test_preferences_on_the_ballots_are_those_of_each_voters_own_projects(election, data):
    outcomes = st.lists(st.sampled_from([*election.projects, "elsewhere"]), max_size=5)
    ours, theirs = data.draw(outcomes), data.draw(outcomes)
    for setting in ("satisfaction", "exclusion"):
        want = count_preferences(own_projects(election), set(ours), set(theirs), setting)
        assert preferences(election, ours, theirs, setting == "exclusion") == want


@pytest.mark.parametrize("change, native", [
    # A total utility beyond int64: the functions refuse the arguments, and so does this.
    (lambda e: setattr(e.projects["p"], "cost_utility", 2**62), False),
    (lambda e: setattr(e.projects["p"], "cost_utility", 2**64), False),
    # A cost beyond the double range.
    (lambda e: setattr(e.projects["p"], "cost", 10**400), False),
    (lambda e: None, True),
], ids=["total-beyond-int64", "utility-beyond-int64", "cost-beyond-double", "plain"])
def test_numbers_the_ballots_cannot_carry_fail_as_in_the_functions(change, native):
    election = Election(projects={"p": Project("p", 1, "p", None, {}, 2)},
                        votes=[Vote(v, ["p"], None) for v in "abcd"], budget=4)
    change(election)
    args = equal_shares_args(election, "cost")
    try:
        want = qb.equal_shares_add1(*args)
    except TypeError as exc:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            equal_shares_outcome(election, "cost", "add1")
        assert not native, exc
    else:
        assert equal_shares_outcome(election, "cost", "add1") == want


def columns(points=(5, 1, 2)):
    return dict(voter_ids=b"v0v1", voter_offsets=array("Q", [0, 2, 4]), vote_offsets=array("Q", [0, 2, 3]),
                entries=array("I", [0, 1, 1]), points=None if points is None else array("q", points),
                project_count=2)


@pytest.mark.parametrize("change, error, message", [
    ({"vote_offsets": array("Q", [1, 2, 3])}, ValueError, "vote_offsets must start at 0"),
    ({"vote_offsets": array("Q", [0, 3, 2])}, ValueError, "vote_offsets fall at position 2: 2 after 3"),
    ({"vote_offsets": array("Q", [0, 2, 2])}, ValueError, "vote_offsets end at 2, but entries has 3"),
    ({"voter_ids": b"v0v1x"}, ValueError, "voter_offsets end at 4, but voter_ids has 5"),
    ({"vote_offsets": array("Q", [0, 1, 2, 3])}, ValueError,
     "voter_offsets has 3 offsets and vote_offsets 4: both must have one per voter and one more"),
    ({"entries": array("I", [0, 2, 1])}, ValueError, "entry 1 names project 2, but there are 2 projects"),
    ({"points": array("q", [1, 2])}, ValueError, "points has 2 values for 3 entries"),
    ({"entries": array("i", [0, 1, 1])}, ValueError,
     "entries must be a one-dimensional buffer of unsigned 32-bit integers, not format 'i'"),
    ({"vote_offsets": array("I", [0, 2, 3])}, ValueError,
     "vote_offsets must be a one-dimensional buffer of unsigned 64-bit integers, not format 'I'"),
    ({"points": array("d", [1, 2, 3])}, ValueError,
     "points must be a one-dimensional buffer of signed 64-bit integers, not format 'd'"),
    ({"entries": [0, 1, 1]}, TypeError, None),
], ids=["start", "fall", "end", "ids-end", "lengths", "entry", "points", "signed-entries", "narrow-offsets",
        "float-points", "not-a-buffer"])
def test_ballots_refuse_bad_columns(change, error, message):
    with pytest.raises(error) as caught:
        _record.Ballots(**{**columns(), **change})
    if message is not None:
        assert str(caught.value) == message


@pytest.mark.parametrize("vote_class", [int, 3, dict, type("Count", (int,), {})],
                         ids=["int", "not-a-class", "dict", "int-subclass"])
def test_votes_are_made_only_of_plain_classes(vote_class):
    with pytest.raises(TypeError, match="vote_class must be a class defined in Python whose only base is object"):
        _record.Ballots(**columns()).votes(["x", "y"], vote_class)


@pytest.mark.parametrize("points", [(5, 1, 2), None], ids=["points", "approval"])
def test_ballots_show_their_columns_and_pickle(points):
    ballots = _record.Ballots(**columns(points))
    again = pickle.loads(pickle.dumps(ballots))
    for b in (ballots, again):
        assert (len(b), b.project_count, b.voter_ids) == (2, 2, b"v0v1")
        assert [memoryview(b.vote_offsets).tolist(), b.entries.tolist(), b.voter_offsets.tolist()] == [
            [0, 2, 3], [0, 1, 1], [0, 2, 4]]
        assert (b.points is None) == (points is None) and (points is None or b.points.tolist() == list(points))
        assert b.entries.readonly and b.entries.format == "I"
        assert [(v.voter_id, v.projects, v.points) for v in b.votes(["x", "y"], Vote)] == [
            ("v0", ["x", "y"], None if points is None else [5, 1]), ("v1", ["y"], None if points is None else [2])]
    view = ballots.entries
    del ballots, again
    assert view.tolist() == [0, 1, 1]  # the view keeps its ballots alive


@pytest.mark.parametrize("call, message", [
    (lambda b: b.votes(["x"], Vote), "the ballots hold 2 projects, but 1 ids were given"),
    (lambda b: _record.ballot_tallies(b, 3), "the ballots hold 2 projects, not 3"),
    (lambda b: _record.ballot_equal_shares(b, ["x", "y"], [1.0], [1, 1], 1.0, "cost"),
     "ids, cost and cost_utility must have one value per project (2), not 2, 1 and 2"),
    (lambda b: _record.ballot_equal_shares(b, ["x", "y"], [1.0, 1.0], [1, 1], 1.0, "money"),
     "unknown utility 'money'"),
    (lambda b: _record.ballot_equal_shares(b, ["x", "y"], [1.0, 1.0], [1, 1], 1.0, "cost",
                                           tie_break=["fewest"]), None),
    (lambda b: _record.ballot_record(b, ["x", "y"], [1.0, 1.0], [1, 1], 1.0, "cost", add_one=True,
                                     tie_break=["fewest"]), None),
    (lambda b: _record.ballot_preferences(b, [0, 2], [1], False), "first: 2 is no project index (the ballots hold 2)"),
])
def test_ballot_functions_refuse_mismatched_arguments(call, message):
    with pytest.raises(ValueError) as caught:
        call(_record.Ballots(**columns()))
    if message is not None:
        assert str(caught.value) == message


def test_tallies_and_native_outcome_of_small_ballots():
    ballots = _record.Ballots(**columns())
    assert _record.ballot_tallies(ballots, 2) == ([1, 2], [5, 3])
    assert _record.ballot_equal_shares(ballots, ["x", "y"], [2.0, 2.0], [2, 2], 4.0, "points") == [0, 1]


@pytest.mark.parametrize("path", FILES, ids=[p.name.split(".")[0] for p in FILES])
def test_votes_made_from_the_ballots_are_the_readers(path):
    election = read_pb(path)
    assert election._votes is None and election.voter_count == len(election.ballots)
    data = elections_data(path, str(path))[0]
    ballots, ids = data["ballots"], [p[0] for p in data["projects"]]
    offsets, named = ballots.vote_offsets.tolist(), [ids[i] for i in ballots.entries.tolist()]
    points = None if ballots.points is None else ballots.points.tolist()
    cuts, blob = ballots.voter_offsets.tolist(), ballots.voter_ids
    assert [(v.voter_id, v.projects, v.points) for v in election.votes] == [
        (blob[cuts[k]:cuts[k + 1]].decode(), named[offsets[k]:offsets[k + 1]],
         None if points is None else points[offsets[k]:offsets[k + 1]]) for k in range(len(offsets) - 1)]
    assert type(election.votes[0]) is Vote and election.votes is election.votes


def small_election():
    projects = {p: Project(p, 2, p, None, {}, 2) for p in "xyz"}
    return Election(projects=projects, votes=[Vote("a", ["x", "y"], None), Vote("b", ["y"], None)], budget=4)


@pytest.mark.parametrize("change, counts", [
    (lambda e: e.votes.append(Vote("c", ["z", "z"], None)), {"x": 1, "y": 2, "z": 2}),
    (lambda e: e.votes.pop(), {"x": 1, "y": 1, "z": 0}),
    (lambda e: setattr(e, "votes", [Vote("c", ["z"], None)]), {"x": 0, "y": 0, "z": 1}),
    (lambda e: e.projects.__setitem__("w", Project("w", 1, "w", None, {}, 1)), {"x": 1, "y": 2, "z": 0, "w": 0}),
], ids=["append", "pop", "assign", "new-project"])
def test_changed_votes_make_the_ballots_anew(change, counts):
    election = small_election()
    assert vote_counts(election) == {"x": 1, "y": 2, "z": 0}
    before = election.ballots
    change(election)
    assert vote_counts(election) == counts and election.ballots is not before
    assert election.voter_count == len(election.votes) == len(election.ballots)


def test_votes_changed_after_reading_make_the_ballots_anew():
    election = read_pb(FILES[0])
    ballots = election.ballots
    n = election.voter_count
    election.votes.append(Vote("new", [next(iter(election.projects))], [1] if ballots.points is not None else None))
    assert election.ballots is not ballots and len(election.ballots) == n + 1


@pytest.mark.parametrize("votes, ballots, distinct", [
    ([Vote("a", ["x"], None), Vote("a", ["y"], None)], True, False),
    ([Vote("a", ["nowhere"], None)], False, False),
    ([Vote(7, ["x"], None)], False, False),
    ([Vote("a", ["x"], [1.5])], False, False),
    ([Vote("a", ["x", "y"], [1])], False, False),
    ([Vote("a", ["x"], [2**63])], False, False),
    ([Vote("a", ["x"], [3]), Vote("b", ["y"], None)], True, True),
], ids=["repeated-id", "unknown-project", "id-not-str", "float-points", "points-short", "points-beyond-int64",
        "points-missing"])
def test_votes_the_ballots_cannot_hold(votes, ballots, distinct):
    election = Election(projects={p: Project(p, 1, p, None, {}, 1) for p in "xy"}, votes=votes, budget=1)
    assert (election.ballots is not None, election.distinct_voters) == (ballots, distinct)


@pytest.mark.parametrize("make", [lambda: read_pb(FILES[0]), small_election], ids=["read", "by-hand"])
def test_elections_pickle_with_what_holds_them(make):
    election = make()
    again = pickle.loads(pickle.dumps(election))
    assert (again._votes is None) == (election._votes is None)
    assert again == election and again.voter_count == election.voter_count
    assert vote_counts(again) == vote_counts(election)
