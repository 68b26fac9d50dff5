"""The bundled example: the Method of Equal Shares on Warsaw's 2026 participatory
budget, beside the projects the city selected, and the three committee rules on a
small model.

    python3 examples/demo.py [--plot FILE.png]
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import quorixbindings  # noqa: E402
import models  # noqa: E402
from pabulib import equal_shares_args, plot_comparison, print_comparison, print_outcome, read_pb  # noqa: E402

DATA = Path(__file__).resolve().parent.parent / "data"


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--plot", metavar="FILE.png", help="draw the comparison with the city's selection")
    args = parser.parse_args(argv)

    election = read_pb(DATA / "Poland_Warszawa_2026.pb.gz")
    es_args = equal_shares_args(election, "cost")
    print(f"{election.title()}: {len(election.votes):,} voters, {len(election.projects)} projects, "
          f"budget {election.budget:,.0f}, cost utilities\n")
    print_outcome(election, quorixbindings.equal_shares_utils(*es_args),
                  "Method of Equal Shares (equal_shares_utils):")
    print()
    completed = quorixbindings.equal_shares_add1(*es_args)
    print_outcome(election, completed, "With the add-one completion (equal_shares_add1):")
    print()
    print_comparison(election, completed, "equal shares (add-one)")
    if args.plot:
        plot_comparison(election, completed, "equal shares (add-one)", args.plot)
        print(f"\nwrote {args.plot}")

    print("\nCommittee rules on a small model (examples/models.py):")
    models.main()


if __name__ == "__main__":
    main()
