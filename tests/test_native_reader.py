"""The Pabulib reader (quorix.election.pabulib, compiled) against the Python one it
replaced (tests/pabulib_oracle.py): on the bundled elections, on every file of test_pabulib's tables and on
damaged copies, both give the same elections (every field), the same warnings and the
same refusals (type and text)."""

import base64
import gzip
import random
import zlib
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import pabulib_oracle
from quorix.election import pabulib
from quorix.election.model import PabulibError
from test_pabulib import APPROVAL_VOTES, META, POINTS_VOTES, PROJECTS, QUIRKS, VALID, mutate, mutation, pb
from test_pabulib import test_malformed_files_name_the_line as _malformed

ROOT = Path(__file__).resolve().parent.parent
DATA = sorted((ROOT / "data").glob("*.pb.gz"))


def snapshot(election):
    return (election.path, list(election.meta.items()),
            [(pid, p.project_id, p.cost, type(p.cost), p.name, p.selected, list(p.fields.items()), p.cost_utility)
             for pid, p in election.projects.items()],
            [(v.voter_id, v.projects, v.points) for v in election.votes],
            election.budget, election.vote_type, election.cost_scale, election.points_scale, election.warnings)


def outcome(reader, path, name=None):
    """What read_elections and read_pb give: the elections or the error."""
    out = []
    for read in (reader.read_elections, reader.read_pb):
        try:
            result = read(path, name=name)
        except PabulibError as exc:
            out.append(("refused", type(exc), str(exc), exc.path, exc.line, exc.reason))
        else:
            out.append([snapshot(e) for e in result] if isinstance(result, list) else snapshot(result))
    return out


def assert_same(path, name=None):
    python, native = outcome(pabulib_oracle, path, name), outcome(pabulib, path, name)
    assert native == python
    return python


def write(tmp_path, data, name="e.pb"):
    path = tmp_path / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    return path


def _malformed_texts():
    mark = next(m for m in _malformed.pytestmark if m.name == "parametrize")
    return {f"malformed-{i}": case[0] for i, case in zip(mark.kwargs["ids"], mark.args[1])}


@pytest.mark.parametrize("path", DATA, ids=[p.name for p in DATA])
def test_bundled_elections(path):
    assert assert_same(path)[0][0][5] != []  # read, with votes


@pytest.mark.parametrize("size", [1, 3, 1 << 16])
@pytest.mark.parametrize("text, name", [(q[0], q[1]) for q in QUIRKS.values()]
                         + [(t, "e.pb") for t in _malformed_texts().values()],
                         ids=list(QUIRKS) + list(_malformed_texts()))
def test_quirk_and_malformed_files(tmp_path, monkeypatch, text, name, size):
    data = text if isinstance(text, bytes) else text.encode()
    monkeypatch.setattr(pabulib, "_CHUNK", size)
    assert_same(write(tmp_path, gzip.compress(data) if name.endswith(".gz") else data, name))


BASES = {"approval": pb(), "points": pb("cumulative", POINTS_VOTES), "quoted": VALID[2],
         "crlf": pb().replace("\n", "\r\n"),
         "bleszno": gzip.decompress((ROOT / "data" / "Poland_Czestochowa_2020_Bleszno.pb.gz").read_bytes()).decode()}


def _damaged():
    """(id, bytes, file name) of damaged copies of the bases."""
    rng = random.Random(20261216)
    cases = []
    for base_id, text in BASES.items():
        data = text.encode()
        for k in range(1, 8):
            cut = len(data) * k // 8
            cases.append((f"{base_id}-cut-{k}", data[:cut], "e.pb"))
        for k in range(6):
            at = rng.randrange(len(data))
            junk = bytes(rng.choice(b'\x00\xff\xfe\x80\xc3\xe2"\';,\r\n -#abc\xef\xbf\xbd') for _ in range(rng.randint(1, 6)))
            cases.append((f"{base_id}-garbage-{k}", data[:at] + junk + data[at:], "e.pb"))
        for section in ("META", "PROJECTS", "VOTES"):
            lines = text.split("\n")
            start = next(i for i, line in enumerate(lines) if line.strip() == section)
            end = next((i for i in range(start + 1, len(lines)) if lines[i].strip() in ("PROJECTS", "VOTES")),
                       len(lines))
            cases.append((f"{base_id}-no-{section}", "\n".join(lines[:start] + lines[end:]).encode(), "e.pb"))
            cases.append((f"{base_id}-no-{section}-marker", "\n".join(lines[:start] + lines[start + 1:]).encode(),
                          "e.pb"))
        packed = gzip.compress(data, mtime=0)
        for k in (5, 10, 12, 20, len(packed) // 2, len(packed) - 8, len(packed) - 4, len(packed) - 1):
            cases.append((f"{base_id}-gzip-cut-{k}", packed[:k], "e.pb.gz"))
        for k in range(4):
            at = rng.randrange(10, len(packed))
            flipped = packed[:at] + bytes([packed[at] ^ (1 << rng.randrange(8))]) + packed[at + 1:]
            cases.append((f"{base_id}-gzip-flip-{k}", flipped, "e.pb.gz"))
        cases += [
            (f"{base_id}-gzip-trailing-junk", packed + b"xy", "e.pb.gz"),
            (f"{base_id}-gzip-trailing-byte", packed + b"x", "e.pb.gz"),
            (f"{base_id}-gzip-zero-padding", packed + b"\0" * 10, "e.pb.gz"),
            (f"{base_id}-gzip-members", gzip.compress(data[:len(data) // 3]) + gzip.compress(data[len(data) // 3:]),
             "e.pb.gz"),
            (f"{base_id}-twice", data + data, "e.pb"),
            (f"{base_id}-twice-gzip", gzip.compress(data + b"\n" + data), "e.pb.gz"),
            (f"{base_id}-then-points", data + pb("cumulative", POINTS_VOTES).encode(), "e.pb"),
        ]
    for k in range(4):
        noise = bytes(rng.randrange(256) for _ in range(rng.randint(1, 3000)))
        cases.append((f"binary-{k}", noise, "e.pb"))
        cases.append((f"binary-gzip-magic-{k}", b"\x1f\x8b" + noise, "e.pb"))
        cases.append((f"binary-gzip-{k}", gzip.compress(noise), "e.pb.gz"))
    return cases


DAMAGED = _damaged()


@pytest.mark.parametrize("data, name", [c[1:] for c in DAMAGED], ids=[c[0] for c in DAMAGED])
def test_damaged_copies(tmp_path, data, name):
    assert_same(write(tmp_path, data, name))


def _unicode_and_numbers():
    meta = META.format(vote_type="approval")
    return {
        "header-beyond-ascii": pb(projects="PROJECTS\nproject_id;cost;Ärger;ärger\na;60;1;2\n"),
        "header-kelvin-key": pb().replace("key;value", "\u212aey;value"),
        "marker-long-s": pb().replace("VOTES", "VOTE\u017f"),
        "marker-dotless-i": pb().replace("PROJECTS\n", "PROJECTS\u0131\n"),
        "arabic-indic-digits": pb(projects="PROJECTS\nproject_id;cost\na;\u0666\u0660\nb;40\nc;50\n"),
        "nbsp-digit-groups": pb(meta="META\nkey;value\nbudget;1\u00a0000\u202f000\nvote_type;approval\n"),
        "vote-type-upper": pb("APPROVAL"),
        "vote-type-brace-n": pb("{n}"),
        "vote-type-greek": pb("\u03a3\u039f\u03a3"),
        "meta-key-beyond-ascii": pb(meta=meta + "\u00c9tat;\u00e9t\u00e9\n\u00e9tat;x\n"),
        "cost-28-digits": pb(projects="PROJECTS\nproject_id;cost\na;1.0000000000000000000000000001\nb;40\nc;50\n"),
        "cost-rounds-up-28": pb(projects="PROJECTS\nproject_id;cost\na;9.99999999999999999999999999995\nb;4\nc;5\n"),
        "cost-exponent": pb(projects="PROJECTS\nproject_id;cost\na;6E1\nb;4e+1\nc;.5e2\n"),
        "cost-tiny": pb(projects="PROJECTS\nproject_id;cost\na;1e-1000030\nb;40\nc;50\n"),
        "cost-huge-exponent": pb(projects="PROJECTS\nproject_id;cost\na;1e99999999999999999999\nb;40\nc;50\n"),
        "cost-nan": pb(projects="PROJECTS\nproject_id;cost\na;NaN\nb;40\nc;50\n"),
        "cost-fine-and-large": pb(projects="PROJECTS\nproject_id;cost\na;999999999999999\nb;0.000001\nc;5\n",
                                  votes="VOTES\nvoter_id;vote\n1;c\n"),
        "points-underscore": pb("scoring", "VOTES\nvoter_id;vote;points\n1;a,b;1_0,2\n2;b;5\n"),
        "points-underscore-and-fraction": pb("scoring", "VOTES\nvoter_id;vote;points\n1;a,b;1_0,2.5\n"),
        "points-leading-zeros": pb("scoring", "VOTES\nvoter_id;vote;points\n1;a,b;" + "0" * 5000 + "7,2\n"),
        "points-fine-and-large": pb("scoring", "VOTES\nvoter_id;vote;points\n1;a,b;999999999999999,0.000001\n"),
        "points-negative-fraction": pb("scoring", "VOTES\nvoter_id;vote;points\n1;a,b;-1.5,2\n2;c;+3\n"),
        "points-exponent": pb("scoring", "VOTES\nvoter_id;vote;points\n1;a,b;1e2,2.50\n"),
        "selected-decimal": pb(projects=PROJECTS.replace("a;60;Park;1", "a;60;Park;0.0")),
        "selected-empty": pb(projects=PROJECTS.replace("a;60;Park;1", "a;60;Park;")),
        "num-votes-decimal": pb(meta=meta + "num_votes;3.0\nnum_projects;3,0\n"),
        "num-votes-words": pb(meta=meta + "num_votes;three\n"),
        "voter-hash-names": pb(votes="VOTES\nvoter_id;vote\n1;a\n1#2;b\n1;c\n1;a\n1#2;c\n"),
        "empty-header-columns": pb(projects="PROJECTS\nproject_id;cost;;name;\na;60;x;Park;y;z\nb;40;;;\nc;50\n"),
        "quote-mid-field": pb(projects='PROJECTS\nproject_id;cost;name\na;60;Pa"rk\nb;40;"Ben"ch\nc;50;"R;""o"""\n'),
        "quoted-line-break-crlf": pb(projects='PROJECTS\r\nproject_id;cost;name\r\na;60;"two\r\nlines"\r\nb;4;x\n'),
        "quote-never-closed-at-end": pb() + '\n"',
        "nul-bytes": pb().replace("Park", "Pa\0rk"),
        "literal-replacement-and-bad-byte": pb(projects=PROJECTS.replace("Park", "P\ufffdrk")).encode()
        + b"\xff\n",
        "bom-only": "\ufeff",
        "empty": "",
        "bom-twice": "\ufeff\ufeff" + pb(),
        "whitespace-beyond-ascii": pb().replace("a;60", "\u2003a\u00a0;\u300060\u0085"),
        "dash-project": pb(projects=PROJECTS + "-;10\n", votes="VOTES\nvoter_id;vote\n1;a,-\n2;-,x\n"),
        "dash-points-mismatch": pb("scoring", "VOTES\nvoter_id;vote;points\n1;a,-;3\n"),
        "repeats-with-fraction": pb("scoring", "VOTES\nvoter_id;vote;points\n1;a,b,a;1.5,2,3\n"),
        "unknown-after-dash": pb(votes="VOTES\nvoter_id;vote\n1;a,-,x\n"),
        "vote-spaces": pb(votes="VOTES\nvoter_id;vote\n1;a, b ,\u00a0c\n2; c\n"),
        "utility-range-points": pb("scoring", "VOTES\nvoter_id;vote;points\n"
                                   + "".join(f"{i};a,b;999999999999999,1\n" for i in range(10000))),
        "meta-value-repr": pb(meta="META\nkey;value\nbudget;'1\"\nvote_type;approval\n"),
        "meta-value-repr-single": pb(meta="META\nkey;value\nbudget;it's\\\tx\x7f\nvote_type;approval\n"),
        "meta-value-repr-beyond-ascii": pb(meta="META\nkey;value\nbudget;\u00e9\u0085\u200b\U0001f600\nvote_type;a\n"),
        "cost-grouping-float": pb(projects="PROJECTS\nproject_id;cost\na;999999999999999.5\nb;40\nc;50\n",
                                  votes="VOTES\nvoter_id;vote\n" + "".join(f"{i};a\n" for i in range(1000))),
        "cr-at-chunk-end": pb().replace("\n", "\r") + "\r\r",
    }


UNICODE = _unicode_and_numbers()


@pytest.mark.parametrize("size", [1, 2, 1 << 16])
@pytest.mark.parametrize("text", UNICODE.values(), ids=UNICODE.keys())
def test_unicode_numbers_and_csv_corners(tmp_path, monkeypatch, text, size):
    monkeypatch.setattr(pabulib, "_CHUNK", size)
    data = text if isinstance(text, bytes) else text.encode()
    assert_same(write(tmp_path, data))
    assert_same(write(tmp_path, gzip.compress(data), "e.pb.gz"))


@pytest.mark.parametrize("eol", ["\n", "\r\n", "\r"], ids=["lf", "crlf", "cr"])
@pytest.mark.parametrize("max_line, size", [(40, 1), (40, 4), (40, 64), (300, 7)])
def test_line_limit_and_field_limit(tmp_path, monkeypatch, eol, max_line, size):
    monkeypatch.setattr(pabulib, "MAX_LINE", max_line)
    monkeypatch.setattr(pabulib, "_CHUNK", size)
    for extra in (34, 35, 36, 200, 400):
        text = pb(meta=META.format(vote_type="approval") + "note;" + "x" * extra + "\n").replace("\n", eol)
        assert_same(write(tmp_path, text))
        assert_same(write(tmp_path, gzip.compress(text.encode()), "e.pb.gz"))
    assert_same(write(tmp_path, "\ufeff" + "x" * (max_line - 2) + eol + pb()))


@pytest.mark.parametrize("length", [131072, 131073])
def test_field_limit(tmp_path, length):
    assert_same(write(tmp_path, pb(projects=f"PROJECTS\nproject_id;cost;name\na;60;{'é' * length}\n")))
    assert_same(write(tmp_path, pb(projects=f'PROJECTS\nproject_id;cost;name\na;60;"{"x" * length}"\n')))


def test_unclosed_quote_in_a_large_election(tmp_path):
    text = gzip.decompress(DATA[-1].read_bytes()).decode()
    at = text.index("\nPROJECTS\n") + 40
    assert_same(write(tmp_path, gzip.compress((text[:at] + '"' + text[at:]).encode()), "e.pb.gz"))


@pytest.mark.parametrize("data", [b"\x1f\x8b", b"\x1f\x8b\x08\x00" + b"\0" * 6,
                                  b"\x1f\x8b\x09" + b"\0" * 7, b"\x1f\x8b\x08\x1c" + b"\0" * 6 + b"name\0c",
                                  b"\x1f\x8b\x08\x04" + b"\0" * 6 + b"\x05\x00ab"],
                         ids=["magic-only", "header-only", "method", "name-comment", "extra-cut"])
def test_gzip_headers(tmp_path, data):
    assert_same(write(tmp_path, data + zlib.compress(b"")[2:]))
    assert_same(write(tmp_path, data))


# What the fuzz target (pabulib/fuzz, `make fuzz`) found, each named by what went wrong.
FUZZ_FINDINGS = {
    # A cut gzip stream whose last row pads an empty vote: memchr of an empty view's null data.
    "empty-vote-of-a-padded-row": base64.b64decode(
        "H4sIAAAAAAAC/1WMsQrCMBRF9/sxkgwO8iYpWQSp2OBa0uRR1EJC+lLI37dx80wXDufejb3iy5U2txTGVMLMQlopbFF4lJqYXEo5Hh6"
        "5LExzZg4Vj2d/M50dcLgPexnfgXxcBY4u/2AidVINDU9nvHprht99blEb0OCxA3MPkpmLAAAA"),
}


@pytest.mark.parametrize("data", FUZZ_FINDINGS.values(), ids=FUZZ_FINDINGS.keys())
def test_fuzz_findings(tmp_path, data):
    assert_same(write(tmp_path, data))


def test_unreadable_and_renamed(tmp_path):
    assert_same(tmp_path / "missing.pb")
    assert_same(tmp_path)
    assert_same(write(tmp_path, pb()), name="shown/as.pb")


@given(base=st.sampled_from(VALID + [pb().replace("\n", "\r\n")]), mutations=st.lists(mutation, min_size=1, max_size=5),
       gz=st.booleans(), size=st.sampled_from([1, 3, 1 << 16]))
def test_mutated_files_read_alike(tmp_path_factory, base, mutations, gz, size):
    data = mutate(base, mutations).encode()
    path = write(tmp_path_factory.mktemp("m"), gzip.compress(data) if gz else data, "e.pb.gz" if gz else "e.pb")
    original = pabulib._CHUNK
    pabulib._CHUNK = size
    try:
        assert_same(path)
    finally:
        pabulib._CHUNK = original


LONG_IDS = "PROJECTS\nproject_id;cost\na;10\nabcdefg;20\nabcdefgh;30\nabcdefghijkl;40\n"
PAD = "x" * 40
# Vote rows as most files write them (read without the csv reader) beside ones that need it.
VOTE_ROWS = {
    "ids-of-seven-and-eight-bytes": (LONG_IDS, "voter_id;vote\n1;abcdefg,abcdefgh\n2;abcdefghijkl,a,abcdefg\n"
                                     "3;abcdefgh,abcdefgh,a\n"),
    "rows-about-64-bytes": (PROJECTS, "voter_id;vote;note\n" + "".join(
        f"{k};a,b;{PAD[:k]}\n" for k in range(44, 56))),
    "voter-last-and-extra-columns": (PROJECTS, "vote;age;voter_id\nb,a;30;7\nc;;8\n;40;9\na;1;\n"
                                     "a;2\n"),
    "numbered-voters-out-of-order": (PROJECTS, "voter_id;vote\n5;a\n3;b\n7;c\n3;a\n10;b\n2;c\n7;a\n"
                                     "007;b\nx;c\n11;a\n3#2;b\n3;c\n"),
    "voter-ids-near-whole-numbers": (PROJECTS, "voter_id;vote\n1;a\n9;b\n10;c\n1:;a\n1/;b\n99999999;c\n"
                                     "12345678;a\n100000000;b\n0;c\n00;a\n01;b\n99999999;c\n100000001;a\n"),
    "spaces-and-dashes": (PROJECTS, "voter_id;vote\n1; a,b \n2;a, b\n 3 ;c\n4;a,,b,\n5;-,a\n"
                                  "6;a\u00a0\n7;\u00a0a\n"),
}


@pytest.mark.parametrize("projects, votes", VOTE_ROWS.values(), ids=VOTE_ROWS.keys())
@pytest.mark.parametrize("size", [1, 7, 1 << 16])
def test_vote_rows_read_alike(tmp_path, projects, votes, size):
    original = pabulib._CHUNK
    pabulib._CHUNK = size
    try:
        for data in (pb(votes="VOTES\n" + votes, projects=projects),
                     pb(votes="VOTES\n" + votes.replace("\n", "\r\n"), projects=projects)):
            assert not isinstance(assert_same(write(tmp_path, data))[0], tuple)
    finally:
        pabulib._CHUNK = original


def test_arrays_of_the_votes():
    data = pabulib.elections_data(DATA[-1], "w")[0]
    election = pabulib_oracle.read_pb(DATA[-1])
    offsets = memoryview(data["ballots"].vote_offsets)
    assert (offsets.format, len(offsets), offsets[0], offsets[-1]) == (
        "Q", len(election.votes) + 1, 0, sum(len(v.projects) for v in election.votes))
    entries = memoryview(data["ballots"].entries)
    assert (entries.format, len(entries)) == ("I", offsets[-1])
    ids = [p[0] for p in data["projects"]]
    assert [ids[i] for i in entries[offsets[5]:offsets[6]].tolist()] == election.votes[5].projects
    assert data["ballots"].points is None and data["meta_line"] == 1
