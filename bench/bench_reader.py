"""Pabulib reader benchmark: the bundled elections and a gzip bomb.

The floor every time is taken against is reading the file whole with no checks:
decompressing it in one call, decoding it and splitting it into rows with the csv
module, which is what the reader did before it read a block at a time.

For each bundled election: its decompressed size; the median times of read_pb and of
the floor, measured alternately (see alternate.py), and read/floor; the resident
memory each adds at its peak, and the reader's as a multiple of the decompressed text.
Then a gzip file of about 2 MB whose VOTES section unpacks to one line of 2 GiB: the
time read_pb takes to refuse it and the memory it adds meanwhile, beside the line's
size.

Then the reader (compiled) against the Python one it replaced (tests/pabulib_oracle.py)
and against the floor of reading at all: decompressing the file and splitting it into lines in C++
(quorixbench.split_lines). On the bundled elections and on a national-scale approval
election written by make_national.py (1,000,000 voters, 150 projects, about 4.4 M
entries, a plain file of about 26 MB, under build/): the compiled reader's election with
its votes as arrays (`arrays`), the same with today's Vote objects built from them
(`native`), and the Python reader (`python`, measured once on the national file), each
as a multiple of the floor; then the memory each adds at its peak on Warszawa 2026 and on
the gzip bomb.
"""

import csv
import gzip
import io
import sys
import tempfile
import time
from pathlib import Path

from alternate import ROUNDS, alternate, peak_added_bytes

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "tests"))

import quorixbench  # noqa: E402
from make_national import write as write_national  # noqa: E402
import pabulib_oracle  # noqa: E402
from quorix import PabulibError, read_pb  # noqa: E402
from quorix.election import pabulib  # noqa: E402

FILES = ["Poland_Warszawa_2026.pb.gz", "Poland_Lodz_2022.pb.gz"]
BOMB_MIB = 2048
MB = 1e6


def read_whole(path):
    text = gzip.decompress(path.read_bytes()).decode("utf-8")
    return sum(1 for _ in csv.reader(io.StringIO(text, newline=""), delimiter=";"))


def refuse(path, read=read_pb):
    try:
        read(path)
    except PabulibError as exc:
        return str(exc)
    raise AssertionError(f"{path} was read")


def arrays(path):
    return pabulib.elections_data(path, str(path))


def native_vs_python(bomb):
    national = ROOT / "build" / "national.pb"
    if not national.exists():
        national.parent.mkdir(exist_ok=True)
        write_national(national)
    print(f"\ncompiled reader: CPU ms, medians of {ROUNDS} alternated rounds; floor: decompress and split "
          "lines in C++")
    print(f"{'file':<28} {'MB':>6} {'floor':>7} {'arrays':>7} {'native':>7} {'python':>8} "
          f"{'arrays/floor':>12} {'native/floor':>12} {'python/floor':>12}")
    for path in [ROOT / "data" / name for name in FILES] + [national]:
        size = path.stat().st_size
        calls = {"floor": (quorixbench.split_lines, (str(path),)), "arrays": (arrays, (path,)),
                 "native": (read_pb, (path,))}
        if path != national:
            calls["python"] = (pabulib_oracle.read_pb, (path,))
        t = alternate(calls)
        if path == national:
            start = time.thread_time()
            pabulib_oracle.read_pb(path)
            t["python"] = time.thread_time() - start
        print(f"{path.name:<28} {size / MB:>6.1f} {t['floor'] * 1e3:>7.1f} {t['arrays'] * 1e3:>7.1f} "
              f"{t['native'] * 1e3:>7.1f} {t['python'] * 1e3:>8.1f} {t['arrays'] / t['floor']:>12.2f} "
              f"{t['native'] / t['floor']:>12.2f} {t['python'] / t['floor']:>12.2f}")
    warsaw = ROOT / "data" / FILES[0]
    peaks = {label: peak_added_bytes(fn, (warsaw,)) for label, fn in
             (("python", pabulib_oracle.read_pb), ("native", read_pb), ("arrays", arrays))}
    bombs = {label: peak_added_bytes(refuse, (bomb, fn)) for label, fn in
             (("python", pabulib_oracle.read_pb), ("native", read_pb))}
    start = time.thread_time()
    refuse(bomb, read_pb)
    seconds = time.thread_time() - start

    def mb(v):
        return "n/a" if v is None else f"{v / MB:.1f}"

    print(f"peak MB added reading {FILES[0]}: python {mb(peaks['python'])}, native {mb(peaks['native'])}, "
          f"arrays {mb(peaks['arrays'])}; refusing the gzip bomb: python {mb(bombs['python'])}, "
          f"native {mb(bombs['native'])} (in {seconds:.3f} s CPU)")


def main():
    print(f"CPU time of the calling thread, medians of {ROUNDS} alternated rounds after one warm-up call each\n")
    print(f"{'file':<28} {'text MB':>8} {'read ms':>8} {'floor ms':>9} {'read/floor':>10} "
          f"{'read peak MB':>12} {'floor peak MB':>13} {'peak/text':>9}")
    for name in FILES:
        path = ROOT / "data" / name
        size = len(gzip.decompress(path.read_bytes()))
        t = alternate({"read": (read_pb, (path,)), "floor": (read_whole, (path,))})
        peak = {label: peak_added_bytes(fn, (path,)) for label, fn in (("read", read_pb), ("floor", read_whole))}
        shown = {k: "n/a" if v is None else f"{v / MB:.1f}" for k, v in peak.items()}
        ratio = "n/a" if peak["read"] is None else f"{peak['read'] / size:.1f}"
        print(f"{name:<28} {size / MB:>8.1f} {t['read'] * 1e3:>8.1f} {t['floor'] * 1e3:>9.1f} "
              f"{t['read'] / t['floor']:>10.2f} {shown['read']:>12} {shown['floor']:>13} {ratio:>9}")
    with tempfile.TemporaryDirectory() as tmp:
        bomb = Path(tmp) / "bomb.pb.gz"
        head = "META\nkey;value\nbudget;100\nPROJECTS\nproject_id;cost\na;10\nVOTES\nvoter_id;vote\n1;"
        # gzip members one after another unpack to their texts one after another.
        bomb.write_bytes(gzip.compress(head.encode()) + gzip.compress(b"a," * 2**19) * BOMB_MIB)
        start = time.perf_counter()
        message = refuse(bomb)
        seconds = time.perf_counter() - start
        peak = peak_added_bytes(refuse, (bomb,))
        print(f"\ngzip bomb: {bomb.stat().st_size / MB:.1f} MB unpacking to one line of {BOMB_MIB} MiB: refused in "
              f"{seconds:.3f} s, adding {'n/a' if peak is None else f'{peak / MB:.1f}'} MB at its peak: "
              f"{message.removeprefix(str(bomb))}")
        native_vs_python(bomb)


if __name__ == "__main__":
    main()
