"""The bundled example: the Method of Equal Shares on Warsaw's 2026 participatory
budget, beside the projects the city selected, with the voter metrics of each outcome,
and the three committee rules on a small model.

    python3 examples/demo.py [--plot FILE.png] [--html FILE.html]
"""

import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
sys.path.append(str(ROOT))  # the quorix package of this checkout, when it is not installed

import models  # noqa: E402
from quorix import default_utility, read_pb  # noqa: E402
from quorix.analysis import evaluate  # noqa: E402
from quorix.present.charts import plot_comparison  # noqa: E402
from quorix.present.text import format_comparison, format_metrics, format_outcome, summary  # noqa: E402
from quorix.rules import UTILITY_MEANING  # noqa: E402


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--plot", metavar="FILE.png", help="draw the comparison with the city's selection")
    parser.add_argument("--html", metavar="FILE.html", help="write the election's results page")
    args = parser.parse_args(argv)

    election = read_pb(ROOT / "data" / "Poland_Warszawa_2026.pb.gz")
    utility = default_utility(election)  # approval, as the votes are approval votes
    evaluation = evaluate(election, utility)
    es, add_one = evaluation.outcomes["es"] or [], evaluation.outcomes["add1"] or []
    print(f"{summary(election)}, {utility} utilities ({UTILITY_MEANING[utility]}: the outcome cities compute)\n")
    print(format_outcome(election, es, "Method of Equal Shares (equal_shares_utils):"))
    print()
    print(format_outcome(election, add_one, "With the add-one completion (equal_shares_add1):"))
    print()
    print(format_comparison(election, add_one, "equal shares (add-one)"))
    print()
    print(format_metrics(election, evaluation))
    if args.plot:
        plot_comparison(election, add_one, "equal shares (add-one)", args.plot)
        print(f"\nwrote {args.plot}")
    if args.html:
        from quorix.present.pages import write_election_page

        write_election_page(election, args.html, utility, evaluation=evaluation)
        print(f"wrote {args.html}")

    print("\nCommittee rules on a small model (examples/models.py):")
    models.main()


if __name__ == "__main__":
    main()
