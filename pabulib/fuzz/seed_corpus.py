"""Writes the fuzz target's seed corpus into the directory given: the bundled elections
and every file of the reader tests' tables (quirks, malformed files, damaged copies,
corners of text and numbers), plain and gzip."""

import gzip
import hashlib
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT))

import test_native_reader as t  # noqa: E402


def main(out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    files = [p.read_bytes() for p in t.DATA]
    texts = [q[0] for q in t.QUIRKS.values()] + list(t._malformed_texts().values()) + list(t.UNICODE.values())
    for text in texts:
        data = text if isinstance(text, bytes) else text.encode()
        files += [data, gzip.compress(data, mtime=0)]
    files += [case[1] for case in t.DAMAGED]
    for data in files:
        (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
    print(f"{len(files)} seeds in {out}")


if __name__ == "__main__":
    main(Path(sys.argv[1]))
