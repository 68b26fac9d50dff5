"""Results-page benchmark: the time to write Warszawa 2026's page and its size, and a
batch of the bundled folder (data/, in this process: --jobs 1) with and without its
pages, measured alternately (see alternate.py), with the ratio and the pages' sizes.
"""

import shutil
import sys
import tempfile
from pathlib import Path

from alternate import alternate

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from quorix import read_pb  # noqa: E402
from quorix.sweep.batch import find_files, run_batch  # noqa: E402
from quorix.analysis import evaluate  # noqa: E402
from quorix.present.pages import write_election_page, write_index_page  # noqa: E402

BATCH_ROUNDS = 3


def batch(folder, pages=None):
    results = run_batch(find_files(folder), folder, jobs=1, pages=pages)
    if pages is not None:
        write_index_page(results, pages)


def main():
    out = Path(tempfile.mkdtemp(prefix="quorix-bench-pages-"))
    try:
        election = read_pb(ROOT / "data" / "Poland_Warszawa_2026.pb.gz")
        page = out / "warsaw-2026.html"
        t = alternate({"outcomes and metrics": (evaluate, (election,)),
                       "page": (write_election_page, (election, page))})
        print("CPU time of the calling thread, medians of alternated rounds after one warm-up call each\n")
        print(f"Warszawa 2026 ({len(election.votes):,} voters, {len(election.projects)} projects): "
              f"page written in {t['page']:.2f} s (its outcomes and metrics alone: {t['outcomes and metrics']:.2f} s), "
              f"{page.stat().st_size / 1e6:.2f} MB (target: under 3 MB)")

        folder = ROOT / "data"
        pages = out / "batch"
        t = alternate({"without pages": (batch, (folder,)), "with pages": (batch, (folder, pages))},
                      rounds=BATCH_ROUNDS)
        sizes = sorted((p.stat().st_size, p.name) for p in pages.glob("*.html"))
        print(f"batch of {folder.name}/ ({len(find_files(folder))} files, --jobs 1): {t['without pages']:.2f} s, "
              f"with --html {t['with pages']:.2f} s: {t['with pages'] / t['without pages']:.2f}x (target: at most 2x; "
              f"medians of {BATCH_ROUNDS} rounds)")
        for size, name in sizes:
            print(f"  {name}: {size / 1e6:.2f} MB")
    finally:
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
