"""The bundled example: the Method of Equal Shares on a real participatory budget."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import quorixbindings  # noqa: E402
from pabulib import equal_shares_args, read_pb  # noqa: E402

DATA = Path(__file__).resolve().parent.parent / "data"


def show(title, election, outcome):
    print(title)
    for p in outcome:
        project = election.projects[p]
        print(f"  {p:>6} {project.cost:>12,}  {project.name[:70]}")
    spent = sum(election.projects[p].cost for p in outcome)
    print(f"  spent {spent:,} of {election.budget:,.0f} on {len(outcome)} projects\n")


def main():
    election = read_pb(DATA / "Poland_Warszawa_2026.pb.gz")
    args = equal_shares_args(election, "cost")
    print(f"{election.meta['description']}: {len(args[0]):,} voters, {len(args[1])} projects, cost utilities\n")
    show("Method of Equal Shares (equal_shares_utils):", election, quorixbindings.equal_shares_utils(*args))
    show("With the add-one completion (equal_shares_add1):", election, quorixbindings.equal_shares_add1(*args))


if __name__ == "__main__":
    main()
