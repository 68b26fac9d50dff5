"""The quorix package from Python: read a Pabulib file, run equal shares on it through
the compiled module, and measure what the outcome gives the voters. The command line
`quorix FILE` does the same and more (`quorix --help`).

    python3 examples/pabulib.py data/Poland_Czestochowa_2020_Bleszno.pb.gz
"""

import sys
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parent.parent))  # quorix from this checkout, if not installed

import quorixbindings  # noqa: E402
from quorix import PabulibError, equal_shares_args, read_pb, voter_metrics  # noqa: E402


def main(path: str) -> int:
    try:
        election = read_pb(path)
    except PabulibError as exc:
        print(exc, file=sys.stderr)  # file:line: reason
        return 1
    for warning in election.warnings:  # file:line: warning: ..., one per kind
        print(warning, file=sys.stderr)
    outcome = quorixbindings.equal_shares_add1(*equal_shares_args(election, "points"))
    m = voter_metrics(election, outcome)
    print(f"{election.title()}: {m.projects} projects for {m.spent:,} of {election.budget:,.0f}; "
          f"{m.satisfied:.1%} of {len(election.votes):,} voters have a project of theirs funded")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "data/Poland_Czestochowa_2020_Bleszno.pb.gz"))
