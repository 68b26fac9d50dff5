"""Writes a national-scale approval election (seeded, so always the same file): 1,000,000
voters, 150 projects, about 4.36 entries per voter, as a plain `.pb` of about 26 MB.

    python3 bench/make_national.py build/national.pb
"""

import random
import sys
from pathlib import Path

VOTERS = 1_000_000
PROJECTS = 150


def write(path: Path, seed: int = 2026) -> None:
    rng = random.Random(seed)
    # Popularity falls off with the project's rank, as in city elections.
    weights = [1 / (1 + k) ** 0.7 for k in range(PROJECTS)]
    ids = [f"{101 + k}" for k in range(PROJECTS)]
    costs = [rng.randrange(50_000, 5_000_000, 1000) for _ in range(PROJECTS)]
    with path.open("w", encoding="utf-8", newline="\n") as out:
        out.write("META\nkey;value\ndescription;National participatory budget (generated)\ncountry;Nowhere\n"
                  f"unit;Nowhere\ninstance;2026\nnum_projects;{PROJECTS}\nnum_votes;{VOTERS}\n"
                  f"budget;{sum(costs) // 4}\nvote_type;approval\nrule;equal_shares\n")
        out.write("PROJECTS\nproject_id;cost;name;votes;selected\n")
        for k in range(PROJECTS):
            out.write(f"{ids[k]};{costs[k]};Project number {k + 1};0;0\n")
        out.write("VOTES\nvoter_id;vote\n")
        sizes = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]
        size_weights = [11, 14, 15, 14, 12, 10, 8, 7, 5, 4]
        for v in range(VOTERS):
            n = rng.choices(sizes, size_weights)[0]
            chosen = dict.fromkeys(rng.choices(range(PROJECTS), weights, k=n))
            out.write(f"{1_000_000 + v};{','.join(ids[k] for k in chosen)}\n")


if __name__ == "__main__":
    write(Path(sys.argv[1]))
