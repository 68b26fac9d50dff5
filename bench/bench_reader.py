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

from quorix import PabulibError, read_pb  # noqa: E402

FILES = ["Poland_Warszawa_2026.pb.gz", "Poland_Lodz_2022.pb.gz"]
BOMB_MIB = 2048
MB = 1e6


def read_whole(path):
    text = gzip.decompress(path.read_bytes()).decode("utf-8")
    return sum(1 for _ in csv.reader(io.StringIO(text, newline=""), delimiter=";"))


def refuse(path):
    try:
        read_pb(path)
    except PabulibError as exc:
        return str(exc)
    raise AssertionError(f"{path} was read")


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


if __name__ == "__main__":
    main()
