import gzip
import os
import pickle
import subprocess
import sys
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import quorixbindings as qb
from quorix import Election, PabulibError, equal_shares_args, read_elections, read_pb
from quorix.election import pabulib
from quorix.sweep.batch import analyse

ROOT = Path(__file__).resolve().parent.parent

META = "META\nkey;value\nbudget;100\nvote_type;{vote_type}\nrule;greedy\n"
PROJECTS = "PROJECTS\nproject_id;cost;name;selected\na;60;Park;1\nb;40;Bench;0\nc;50;Road;1\n"
APPROVAL_VOTES = "VOTES\nvoter_id;vote\n1;a,b\n2;b\n3;c,a\n"
POINTS_VOTES = "VOTES\nvoter_id;vote;points\n1;a,b;3,1\n2;b;5\n3;c,a;2,2\n"
# Lines: META 1, budget 3, vote_type 4, PROJECTS 6, a 8, VOTES 11, the votes 13 to 15.


def pb(vote_type="approval", votes=APPROVAL_VOTES, meta=None, projects=PROJECTS):
    return (meta if meta is not None else META.format(vote_type=vote_type)) + projects + votes


def write(tmp_path, text, name="e.pb"):
    path = tmp_path / name
    data = text if isinstance(text, bytes) else text.encode()
    path.write_bytes(gzip.compress(data) if name.endswith(".gz") else data)
    return path


def facts(election):
    """What the rules see: budget, costs, ballots."""
    return (election.budget, {p: pr.cost for p, pr in election.projects.items()},
            [(v.voter_id, v.projects, v.points) for v in election.votes])


PLAIN = (100.0, {"a": 60, "b": 40, "c": 50}, [("1", ["a", "b"], None), ("2", ["b"], None), ("3", ["c", "a"], None)])
POINTS = (100.0, {"a": 60, "b": 40, "c": 50}, [("1", ["a", "b"], [3, 1]), ("2", ["b"], [5]), ("3", ["c", "a"], [2, 2])])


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
    assert election.warnings == []


# What publishers put in real files. Each case: the file (text, or bytes where the
# encoding matters), its name, what the rules see, and the warnings as (line, kind,
# count); a callable in place of the facts checks more.
QUIRKS = {
    "bom": ("\ufeff" + pb(), "e.pb", PLAIN, []),
    "crlf": (pb().replace("\n", "\r\n"), "e.pb", PLAIN, []),
    "crlf-line-numbers": ((pb(meta=META.format(vote_type="approval") + "num_projects;4\n")).replace("\n", "\r\n"),
                          "e.pb", PLAIN, [(6, "num_projects", 1)]),
    "bom-crlf-gzip": (("\ufeff" + pb()).replace("\n", "\r\n"), "e.pb.gz", PLAIN, []),
    "blank-lines-and-trailing-fields": (
        pb().replace("\nPROJECTS\n", "\n\n;;\nPROJECTS;;\n").replace("a;60;Park;1", "a;60;Park;1;;")
        .replace("1;a,b\n", "1;a,b;\n").replace("project_id;cost;name;selected", "project_id;cost;name;selected;"),
        "e.pb", PLAIN, []),
    "quoted-semicolon": (pb(projects='PROJECTS\nproject_id;cost;name;selected\na;60;"Park; north";1\n'
                            'b;40;"Bench ""B""";0\nc;50;Road;1\n'), "e.pb",
                         lambda e: [p.name for p in e.projects.values()] == ["Park; north", 'Bench "B"', "Road"], []),
    "decimal-comma": (pb(meta="META\nkey;value\nbudget;100,5\nvote_type;approval\n",
                         projects="PROJECTS\nproject_id;cost\na;60,25\nb;40\nc;50.5\n"), "e.pb",
                      lambda e: (e.budget, [p.cost for p in e.projects.values()], e.cost_scale,
                                 [p.cost_utility for p in e.projects.values()])
                      == (100.5, [60.25, 40, 50.5], 100, [6025, 4000, 5050]), []),
    "digit-groups": (pb(meta="META\nkey;value\nbudget;1 000 000,5\nvote_type;approval\n",
                        projects="PROJECTS\nproject_id;cost\na;1.234.567\nb;1,234.5\nc;1.234,25\n"), "e.pb",
                     lambda e: (e.budget, [p.cost for p in e.projects.values()])
                     == (1_000_000.5, [1_234_567, 1234.5, 1234.25]), []),
    "empty-vote": (pb(votes=APPROVAL_VOTES + "4;\n"), "e.pb", (*PLAIN[:2], [*PLAIN[2], ("4", [], None)]), []),
    "num-projects-off": (pb(meta=META.format(vote_type="approval") + "num_projects;4\n"), "e.pb", PLAIN,
                         [(6, "num_projects", 1)]),
    "num-votes-off": (pb(meta="META\nkey;value\nnum_votes;2\nbudget;100\nvote_type;approval\n"), "e.pb", PLAIN,
                      [(3, "num_votes", 1)]),
    "no-vote-type": (pb(meta="META\nkey;value\nbudget;100\n"), "e.pb", PLAIN, [(10, "no-vote-type", 1)]),
    "no-vote-type-with-points": (pb(meta="META\nkey;value\nbudget;100\n", votes=POINTS_VOTES), "e.pb", POINTS,
                                 [(10, "no-vote-type", 1)]),
    "cumulative-without-points": (pb("cumulative"), "e.pb", PLAIN, [(4, "no-points", 1)]),
    "repeated-in-vote": (pb(votes="VOTES\nvoter_id;vote\n1;a,b,a\n2;b\n3;c,a,c,c\n"), "e.pb", PLAIN,
                         [(13, "repeated-in-vote", 3)]),
    # The first entry's points count; a later repeat's points are dropped.
    "repeated-in-points-vote": (pb("cumulative", "VOTES\nvoter_id;vote;points\n1;a,b,a;3,1,4\n2;b;5\n3;c,a;2,2\n"),
                                "e.pb", POINTS, [(13, "repeated-in-vote", 1)]),
    # Every vote's points in tenths, so that utilities stay integers in proportion.
    "fractional-points": (pb("scoring", "VOTES\nvoter_id;vote;points\n1;a,b;3,1\n2;b;0.5\n3;c,a;2,2\n"), "e.pb",
                          lambda e: (e.points_scale, [v.points for v in e.votes]) == (10, [[30, 10], [5], [20, 20]]),
                          []),
    "voter-repeated": (pb(votes="VOTES\nvoter_id;vote\n1;a,b\n1;b\n3;c,a\n1;c\n"), "e.pb",
                       lambda e: [v.voter_id for v in e.votes] == ["1", "1#2", "3", "1#3"],
                       [(14, "voter-repeated", 2)]),
    "meta-key-repeated": (pb(meta=META.format(vote_type="approval") + "budget;100\nrule;other\n"), "e.pb", PLAIN,
                          [(6, "meta-repeated", 1), (7, "meta-conflict", 1)]),
    "selected-not-a-number": (pb(projects=PROJECTS.replace("b;40;Bench;0", "b;40;Bench;yes")), "e.pb",
                              lambda e: not e.has_selection, [(9, "selected", 1)]),
    "not-utf8": (pb(projects=PROJECTS.replace("Bench", "Ławka")).encode("cp1250"), "e.pb",
                 lambda e: e.projects["b"].name == "\ufffdawka", [(9, "encoding", 1)]),
    "meta-value-with-semicolon": (pb(meta=META.format(vote_type="approval") + "comment;a; b\n"), "e.pb",
                                  lambda e: e.meta["comment"] == "a;b", [(6, "meta-semicolon", 1)]),
    "meta-without-header": (pb().replace("key;value\n", ""), "e.pb", PLAIN, [(2, "meta-header", 1)]),
    "unknown-vote-type": (pb("ranked"), "e.pb", PLAIN, [(4, "vote-type", 1)]),
    "unclosed-quote": (pb(projects='PROJECTS\nproject_id;cost;name\na;60;"Park\nb;40;Bench\nc;50;"Road"\n'), "e.pb",
                       lambda e: [p.name for p in e.projects.values()] == ['"Park', "Bench", '"Road"'],
                       [(8, "quotes", 1)]),
    "lower-case-columns": (pb().replace("project_id;cost", "Project_ID;Cost"), "e.pb", PLAIN, []),
    "old-mac-line-breaks": (pb().replace("\n", "\r"), "e.pb", PLAIN, []),
    "project-repeated": (pb(projects=PROJECTS + "a;60;Park;1\n"), "e.pb", PLAIN, [(11, "project-repeated", 1)]),
    # '-' stands for an empty choice where no project has that id; its points go with it.
    "dash-vote": (pb(votes="VOTES\nvoter_id;vote\n1;a,b\n2;-\n3;c,a\n4;-\n"), "e.pb",
                  (*PLAIN[:2], [PLAIN[2][0], ("2", [], None), PLAIN[2][2], ("4", [], None)]),
                  [(14, "dash", 2)]),
    "dash-in-points-vote": (pb("cumulative", "VOTES\nvoter_id;vote;points\n1;a,-,b;3,0,1\n2;b;5\n3;c,a;2,2\n"),
                            "e.pb", POINTS, [(13, "dash", 1)]),
    "no-voter-id": (pb(votes="VOTES\nvote\na,b\nb\n\nc,a\n"), "e.pb",
                    lambda e: [(v.voter_id, v.projects) for v in e.votes] == [
                        ("13", ["a", "b"]), ("14", ["b"]), ("16", ["c", "a"])],
                    [(12, "no-voter-id", 1)]),
}


@pytest.mark.parametrize("text, name, expected, warnings", QUIRKS.values(), ids=QUIRKS.keys())
def test_quirks_of_real_files(tmp_path, monkeypatch, text, name, expected, warnings):
    path = write(tmp_path, text, name)
    election = read_pb(path)
    assert expected(election) if callable(expected) else facts(election) == expected
    assert [(w.line, w.kind, w.count) for w in election.warnings] == warnings
    for w in election.warnings:
        assert str(w).startswith(f"{path}:{w.line}: warning: ")
    qb.equal_shares_add1(*equal_shares_args(election, "cost"))
    # Read in small pieces, so that a \r\n, a BOM or a quoted line break is cut in two.
    for size in (1, 2, 5):
        monkeypatch.setattr(pabulib, "_CHUNK", size)
        assert read_pb(path) == election, size


def test_several_elections_in_one_file_each_with_its_own_warnings(tmp_path):
    # The second election (from line 16) names Ławka in cp1250, not UTF-8, and reuses the
    # first one's voter ids, which is no repeat.
    second = pb("cumulative", POINTS_VOTES).replace("Bench", "Ławka")
    path = write(tmp_path, pb().encode() + second.encode("cp1250"))
    first, other = read_elections(path)
    assert (facts(first), facts(other)) == (PLAIN, POINTS)
    assert (first.vote_type, other.vote_type) == ("approval", "cumulative")
    assert first.warnings == []
    assert [str(w) for w in other.warnings] == [
        f"{path}:24: warning: not valid UTF-8: 1 undecodable byte sequences replaced"]
    assert read_elections(write(tmp_path, pb(), "one.pb.gz"), name="one") == [read_pb(tmp_path / "one.pb.gz", name="one")]


@pytest.mark.parametrize("name", ["e.pb", "e.pb.gz"])
@pytest.mark.parametrize("eol", ["\n", "\r\n", "\r"], ids=["lf", "crlf", "cr"])
def test_a_line_longer_than_the_limit_is_refused(tmp_path, monkeypatch, name, eol):
    monkeypatch.setattr(pabulib, "MAX_LINE", 40)
    longest = "note;" + "x" * 35  # 40 bytes
    fits = write(tmp_path, pb(meta=META.format(vote_type="approval") + longest + "\n").replace("\n", eol), name)
    path = write(tmp_path, pb(meta=META.format(vote_type="approval") + longest + "x\n").replace("\n", eol), "x" + name)
    for size in (1, 4, 64):  # bytes read at a time
        monkeypatch.setattr(pabulib, "_CHUNK", size)
        assert read_pb(fits).meta["note"] == "x" * 35
        with pytest.raises(PabulibError, match=rf"^{path}:6: line longer than 40 bytes$"):
            read_pb(path)


def test_a_decompression_bomb_is_refused_at_the_line_limit_in_little_memory(tmp_path):
    # 1 GiB of votes on one line, in 1,024 gzip members of 1 MiB each (2 MB in all).
    path = tmp_path / "bomb.pb.gz"
    path.write_bytes(gzip.compress(pb(votes="VOTES\nvoter_id;vote\n1;").encode())
                     + gzip.compress(b"a," * 2**19) * 1024)
    script = """if True:
        import resource, sys
        from quorix import PabulibError, read_pb
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            read_pb(sys.argv[1])
        except PabulibError as exc:
            print(exc)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
    """
    result = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, timeout=120,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}, check=True)
    message, grown_mb = result.stdout.splitlines()
    assert message == f"{path}:13: line longer than 1,048,576 bytes"
    assert int(grown_mb) < 50


def test_warnings_count_what_was_dropped(tmp_path):
    text = pb(meta="META\nkey;value\nbudget;100\nnum_projects;2\n",
              votes="VOTES\nvoter_id;vote\n1;a,b,a\n2;b,b\n3;c,a\n3;c\n")
    path = write(tmp_path, text)
    assert [str(w) for w in read_pb(path).warnings] == [
        f"{path}:4: warning: num_projects is 2 but the file holds 3",
        f"{path}:11: warning: META has no vote_type: the votes read as approval",
        f"{path}:12: warning: projects named again within one vote; the first entry kept, the repeats dropped: 2",
        f"{path}:15: warning: ballots under a voter_id used before, kept as separate voters: 1",
    ]


@pytest.mark.parametrize(
    "text, line, message",
    [
        ("budget;100\n" + pb(), 1, "data before the first section"),
        (pb(meta="META\nkey;value\nbudget;lots\nvote_type;approval\n"), 3, "budget 'lots' is not a number"),
        (pb(meta="META\nkey;value\nbudget;-5\nvote_type;approval\n"), 3, "budget '-5' is negative"),
        (pb(meta="META\nkey;value\nbudget;1;2\nvote_type;approval\n"), 3, "budget '1;2' is not a number"),
        (pb(meta=META.format(vote_type="approval") + "budget;200\n"), 6,
         "META key budget given twice with different values ('100' on line 3, then '200')"),
        (pb(meta="META\nkey;value\nvote_type;approval\n"), 1, "META has no budget"),
        (pb(projects="PROJECTS\nproject_id;name\na;Park\n"), 7, "PROJECTS header has no column 'cost'"),
        (pb(projects="PROJECTS\nproject_id;cost;Cost\na;60;6\n"), 7, "PROJECTS header names the column 'cost' twice"),
        (pb(projects="PROJECTS\nproject_id;cost\na;60\na;40\n"), 9, "project a listed twice"),
        (pb(projects="PROJECTS\nproject_id;cost\n;60\n"), 8, "empty project_id"),
        (pb(projects="PROJECTS\nproject_id;cost\na;4x\n"), 8, "cost '4x' is not a number"),
        (pb(projects="PROJECTS\nproject_id;cost\na;1.23,4\n"), 8, "cost '1.23,4' is not a number"),
        (pb(projects="PROJECTS\nproject_id;cost\na;-60\n"), 8, "cost '-60' is negative"),
        (pb(projects="PROJECTS\nproject_id;cost\na;0.0000001\n"), 8, "cost '0.0000001' has more than 6 decimal"),
        (pb(projects="PROJECTS\nproject_id;cost\na;1e16\n"), 8, "cost '1e16' is more than 1,000,000,000,000,000"),
        (pb(projects="PROJECTS\nproject_id;cost\na;999999999999999.5\nb;40\nc;50\n",
            votes="VOTES\nvoter_id;vote\n" + "".join(f"{i};a\n" for i in range(1000))), 8,
         "project a: its supporters' total utility exceeds the 64-bit range"),
        (pb(votes="VOTES\nvoter_id;vote\n1;a,x\n"), 13, "vote for unknown project x"),
        (pb(votes="VOTES\nvoter_id;vote\n1;a\n2;b;c\n"), 14, "VOTES: 3 fields but the header names 2"),
        (pb("scoring", "VOTES\nvoter_id;vote;points\n1;a,b;3\n"), 13, "2 projects but 1 points"),
        (pb("scoring", "VOTES\nvoter_id;vote;points\n1;a;many\n"), 13, "points 'many' is not a number"),
        (META.format(vote_type="approval") + "VOTES\nvoter_id;vote\n" + PROJECTS, 6,
         "VOTES section where PROJECTS belongs"),
        (pb() + "PROJECTS\n", 16, "a second PROJECTS section"),
        (pb() + pb(), 16, "the file holds 2 elections, one after another: read them with read_elections"),
        (pb() + META.format(vote_type="approval") + PROJECTS + "META\n", 26, "a second META section"),
        (META.format(vote_type="approval") + PROJECTS, 10, "no VOTES section"),
        (pb(votes="VOTES\n"), 11, "the VOTES section has no header"),
    ],
    ids=["before-sections", "budget-not-number", "budget-negative", "meta-fields",
         "budget-twice", "no-budget", "no-cost-column", "column-twice", "duplicate-project", "empty-project-id",
         "cost-not-number", "cost-two-separators", "cost-negative", "cost-too-fine", "cost-too-large", "utility-range",
         "unknown-project", "vote-fields", "points-count", "points-not-number", "votes-first",
         "second-section", "two-elections", "meta-before-votes", "no-votes", "no-votes-header"],
)
def test_malformed_files_name_the_line(tmp_path, text, line, message):
    path = write(tmp_path, text)
    with pytest.raises(PabulibError) as info:
        read_pb(path)
    assert str(info.value).startswith(f"{path}:{line}: {message}"), str(info.value)
    assert (info.value.path, info.value.line) == (str(path), line)
    assert str(pickle.loads(pickle.dumps(info.value))) == str(info.value)  # crosses process pools whole


def test_line_numbers_count_blank_lines_and_quoted_line_breaks(tmp_path):
    text = pb(projects='PROJECTS\nproject_id;cost;name\na;60;"two\nlines"\n\nb;4x;Bench\n')
    with pytest.raises(PabulibError, match=r"e\.pb:11: cost '4x' is not a number"):
        read_pb(write(tmp_path, text))


def test_a_cut_off_gzip_file_names_the_last_line_it_holds(tmp_path):
    path = tmp_path / "e.pb.gz"
    path.write_bytes(gzip.compress(pb().encode())[:-12])
    with pytest.raises(PabulibError, match=rf"^{path}:15: the file is cut off here \(the gzip stream ends early\)$"):
        read_pb(path)


def test_unreadable_files_name_the_file(tmp_path):
    path = tmp_path / "e.pb.gz"
    with pytest.raises(PabulibError, match=rf"^{path}: cannot be read: .*No such file"):
        read_pb(path)
    path.write_bytes(b"\x1f\x8bnot gzip")
    with pytest.raises(PabulibError, match=rf"^{path}:1: not a readable gzip stream: "):
        read_pb(path)


def test_compression_is_told_by_content_not_name(tmp_path):
    assert facts(read_pb(write(tmp_path, gzip.compress(pb().encode()), "e.pb"))) == PLAIN
    plain = tmp_path / "plain.pb.gz"
    plain.write_text(pb())
    assert facts(read_pb(plain)) == PLAIN


def test_bundled_warsaw_election_with_completion():
    election = read_pb(ROOT / "data" / "Poland_Warszawa_2026.pb.gz")
    outcome = qb.equal_shares_add1(*equal_shares_args(election, "cost"))
    assert (len(outcome), sum(election.projects[p].cost for p in outcome)) == (48, 24_070_851)
    assert sum(p.selected is True for p in election.projects.values()) == 17
    assert election.warnings == []


VALID = [pb(), pb("cumulative", POINTS_VOTES), pb(projects=PROJECTS.replace("a;60;Park", 'a;60,5;"Pa;rk"'))]
ALPHABET = 'abcxy0123456789;,."\n\r \ufeff\x00éMETAPROJECTSVOTES-'
mutation = st.one_of(
    st.tuples(st.just("delete"), st.integers(0, 40)),
    st.tuples(st.just("repeat"), st.integers(0, 40)),
    st.tuples(st.just("insert"), st.integers(0, 400), st.text(ALPHABET, max_size=12)),
    st.tuples(st.just("replace"), st.integers(0, 400), st.text(ALPHABET, min_size=1, max_size=3)),
    st.tuples(st.just("truncate"), st.integers(0, 400)),
)


def mutate(text, mutations):
    for m in mutations:
        lines = text.split("\n")
        if m[0] == "delete" and lines:
            del lines[m[1] % len(lines)]
            text = "\n".join(lines)
        elif m[0] == "repeat" and lines:
            i = m[1] % len(lines)
            text = "\n".join(lines[:i + 1] + lines[i:])
        elif m[0] == "insert":
            text = text[:m[1]] + m[2] + text[m[1]:]
        elif m[0] == "replace":
            text = text[:m[1]] + m[2] + text[m[1] + len(m[2]):]
        elif m[0] == "truncate":
            text = text[:m[1]]
    return text


@given(base=st.sampled_from(VALID), mutations=st.lists(mutation, min_size=1, max_size=4),
       gz=st.booleans())
def test_mutated_files_give_an_election_or_an_error_with_a_line(tmp_path_factory, base, mutations, gz):
    path = write(tmp_path_factory.mktemp("m"), mutate(base, mutations).encode(), "e.pb.gz" if gz else "e.pb")
    try:
        election = read_pb(path)
    except PabulibError as exc:
        assert isinstance(exc.line, int) and exc.line >= 1
        assert str(exc).startswith(f"{path}:{exc.line}: ")
        return
    assert isinstance(election, Election)
    for w in election.warnings:
        assert w.line >= 1 and w.count >= 1
    # What the reader accepts, the rules run on.
    for utility in ("cost", "points"):
        assert [(r.status, r.message) for r in analyse(str(path), "e.pb", utility)] == [("ok", "")]
