"""Equal shares in exact arithmetic, and the certificate that tells whether the double
arithmetic of quorixbindings gives the outcome of the rule or one of rounding.

The exact engine runs the very loop of quorixbindings.equal_shares_utils (and the add-one
completion of equal_shares_add1) with every quantity an exact rational: the shares, the
money, the prices, the effective vote counts, the payments, the amount spent. It keeps
every step: the order of examination, the remembered counts truncated toward zero, the
pruning, the capping test, the tie-breaks, the completion's grid of virtual budgets and
its adoption and exhaustiveness tests. No operation rounds; comparisons are exact.

Inputs are taken exactly: an int, a fractions.Fraction or a decimal.Decimal as its value,
a float as its exact binary value (0.1 is 3602879701896397/36028797018963968, not 1/10:
pass Fraction("0.1") or Decimal("0.1") for a tenth). Utilities are integers, as for the
double rule. Where the double rule meets a value that is not a finite number (a project
of total utility 0 has the price cost ÷ 0 = ∞; 0 ÷ 0 is NaN; a NaN or infinite budget or
cost), the exact engine computes with the same values (±∞, NaN and a signed zero, with
IEEE 754's rules), so it takes the decisions the double rule's comparisons take there.

The arguments are read as quorixbindings reads them: the same bad input (a missing key,
a value of the wrong type) gives the same exception with the same message.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from decimal import Decimal
from fractions import Fraction
from typing import Any

# The compiled module, in the package's own folder.
from .._record import certify as _certify, exact_outcome as _exact_outcome
from ..election import Election, parse_number
from .arguments import equal_shares_args
from .completions import adds_one

Number = int | float | Fraction | Decimal

EXACT_COMPLETIONS = ("none", "add1")


def _number(text: str) -> Fraction | float:
    """An exact number as the module writes it ("p/q", "inf", "-inf", "nan", "-0")."""
    return float(text) if text in ("inf", "-inf", "nan") else Fraction(text)


def _add_one(completion: str) -> bool:
    if completion not in EXACT_COMPLETIONS:
        raise ValueError(f"completion must be 'none' or 'add1', not {completion!r}")
    return completion == "add1"


def exact_equal_shares(voters: Sequence[str], projects: Sequence[str], cost: Mapping[str, Number],
                       supporters: Mapping[str, Sequence[tuple[str, int]]], total_utility: Mapping[str, int],
                       budget: Number, *, completion: str = "none", max_seconds: float | None = None) -> list[str]:
    """The equal-shares outcome in exact arithmetic (completion "none"), or with the
    add-one completion ("add1"), for the six arguments of quorixbindings.equal_shares_utils.
    Costs and budget may be int, Fraction, Decimal (taken exactly) or float (its binary value).
    max_seconds: raise TimeoutError once the exact runs have taken that long."""
    args = (voters, projects, cost, supporters, total_utility, budget)
    try:
        return _exact_outcome(*args, _add_one(completion), max_seconds=max_seconds or 0.0)
    except TypeError:
        _same_error(completion, args)
        raise


@dataclass(frozen=True)
class Certificate:
    """Whether the double arithmetic gives the outcome of exact arithmetic (`same`), and
    where not, where the two runs part: the round (from 1) in which they buy different
    projects, what each bought there (None: nothing, the run ended) and the counts that
    decided it (each engine's winning count, and its count for the other's winner: NaN
    where it did not price that project in that round). For the add-one completion, `run`
    is the first run (0 the first run of the rule, k the k-th rerun) whose outcome or
    adoption differs, with each engine's virtual budget and decision; the round is that
    run's. `reason` says why nothing was checked (`checked` False)."""

    same: bool
    double_outcome: list[str]
    exact_outcome: list[str]
    completion: str = "none"
    round: int | None = None
    double_bought: str | None = None
    exact_bought: str | None = None
    double_count: float | None = None
    exact_count: Fraction | float | None = None
    double_count_of_exact_bought: float | None = None
    exact_count_of_double_bought: Fraction | float | None = None
    run: int | None = None
    double_budget: float | None = None
    exact_budget: Fraction | float | None = None
    double_adopted: bool | None = None
    exact_adopted: bool | None = None
    checked: bool = True
    reason: str | None = None
    # Decided from the double run alone: error bounds on its money proved every decision,
    # so no exact run was needed.
    filtered: bool = False

    def status(self) -> str:
        """One word or phrase: "same", "differs from round K" (from run R for a
        completion that parts between runs) or "not checked (REASON)"."""
        if not self.checked:
            return f"not checked ({self.reason})"
        if self.same:
            return "same"
        if self.round is not None:
            where = f"round {self.round}"
            return f"differs from {where}" if not self.run else f"differs from rerun {self.run}, {where}"
        return f"differs from rerun {self.run}"

    def lines(self) -> list[str]:
        """The certificate as `quorix FILE --exact` prints it."""
        if not self.checked:
            return [f"Exact arithmetic not checked: {self.reason}."]
        if self.same:
            return ["Exact arithmetic gives the same outcome."]
        lines = ["Exact arithmetic gives another outcome: rounding decided it."]
        if self.run:
            lines.append(f"The add-one completion parts at rerun {self.run}: "
                         f"in doubles {_rerun(self.double_budget, self.double_adopted)}; "
                         f"exactly {_rerun(self.exact_budget, self.exact_adopted)}.")
        if self.round is not None:
            lines.append(f"Round {self.round}: doubles buy {_bought(self.double_bought, self.double_count)}, "
                         f"exact arithmetic buys {_bought(self.exact_bought, self.exact_count)}.")
            if self.double_bought is not None and self.exact_bought is not None:
                lines.append(f"  {self.exact_bought} in doubles: {_count(self.double_count_of_exact_bought)}; "
                             f"{self.double_bought} exactly: {_count(self.exact_count_of_double_bought)}.")
        lines.append(f"Outcome in doubles: {', '.join(self.double_outcome) or '(none)'}")
        lines.append(f"Outcome exactly:    {', '.join(self.exact_outcome) or '(none)'}")
        return lines


def _show(value: Any) -> str:
    if isinstance(value, Fraction):
        return str(value) if value.denominator == 1 else f"{value} (≈ {float(value)!r})"
    return repr(value)


def _count(value: Any) -> str:
    if value is None or (isinstance(value, float) and value != value):
        return "no count in that round"
    return f"count {_show(value)}"


def _bought(project: str | None, count: Any) -> str:
    return "nothing (the run ends)" if project is None else f"{project} ({_count(count)})"


def _rerun(budget: Any, adopted: bool | None) -> str:
    if adopted is None:
        return "it stops before it (the outcome before counts as exhaustive)"
    return f"virtual budget {_show(budget)}, {'adopted' if adopted else 'not adopted (it costs more than the budget)'}"


def _same_error(completion: str, args: tuple[Any, ...]) -> None:
    """Raises the double rule's own exception for arguments that the exact engine refused
    with a TypeError, so that both name the same function and types; returns where the
    double rule takes them."""
    import quorixbindings
    (quorixbindings.equal_shares_add1 if completion == "add1" else quorixbindings.equal_shares_utils)(*args)


def certify_equal_shares(voters: Sequence[str], projects: Sequence[str], cost: Mapping[str, Number],
                         supporters: Mapping[str, Sequence[tuple[str, int]]], total_utility: Mapping[str, int],
                         budget: Number, *, completion: str = "none", exact_cost: Mapping[str, Number] | None = None,
                         exact_budget: Number | None = None, max_seconds: float | None = None) -> Certificate:
    """The certificate of the double rule's outcome for these arguments: the double run
    (on the costs and budget converted to float, as quorixbindings converts them) beside
    the exact run (on their exact values, or on `exact_cost` and `exact_budget` where
    given: the same keys, the values the floats stand for, such as a file's decimals).
    max_seconds: raise TimeoutError once the exact engine, where the filter leaves a
    decision to it, has taken that long."""
    args = (voters, projects, cost, supporters, total_utility, budget)
    try:
        d = _certify(*args, _add_one(completion), exact_cost, exact_budget, max_seconds or 0.0)
    except TypeError:
        _same_error(completion, args)
        raise
    parted = d["round"] >= 0
    run = d["run"] if d["run"] >= 0 else None
    return Certificate(
        filtered=d["filtered"], same=d["same"], double_outcome=d["double_outcome"], exact_outcome=d["exact_outcome"], completion=completion,
        round=d["round"] + 1 if parted else None,
        double_bought=d["double_bought"] if parted else None, exact_bought=d["exact_bought"] if parted else None,
        double_count=d["double_count"] if parted else None,
        exact_count=_number(d["exact_count"]) if parted else None,
        double_count_of_exact_bought=d["double_count_of_exact_bought"] if parted else None,
        exact_count_of_double_bought=_number(d["exact_count_of_double_bought"]) if parted else None,
        run=run,
        double_budget=d["double_budget"] if run is not None and d["double_ran"] else None,
        exact_budget=_number(d["exact_budget"]) if run is not None and d["exact_ran"] else None,
        double_adopted=d["double_adopted"] if run is not None and d["double_ran"] else None,
        exact_adopted=d["exact_adopted"] if run is not None and d["exact_ran"] else None)


def not_checked(double_outcome: list[str], reason: str, completion: str = "none") -> Certificate:
    """The certificate of a check that did not run (a timeout, for one)."""
    return Certificate(same=False, double_outcome=double_outcome, exact_outcome=[], completion=completion,
                       checked=False, reason=reason)


def election_budget(election: Election) -> Decimal:
    """The budget as the file writes it (Election.budget is its float)."""
    text = election.meta.get("budget")
    value = parse_number(text) if text is not None else None
    return value if value is not None else Decimal(election.budget)


def exact_args(election: Election, utility: str | None = None) -> tuple[Any, ...]:
    """quorix.equal_shares_args with each cost and the budget exactly as the file writes
    them (Fractions and a Decimal)."""
    voters, projects, _, supporters, total, _ = equal_shares_args(election, utility)
    scale = election.cost_scale
    cost = {p: Fraction(pr.cost_utility, scale) for p, pr in election.projects.items()}
    return voters, projects, cost, supporters, total, election_budget(election)


def exact_election_outcome(election: Election, utility: str | None = None, completion: str = "add1") -> list[str]:
    """The exact equal-shares outcome of an election read from a .pb file, its costs and
    budget the decimals the file writes (completion "none" or "add1")."""
    return exact_equal_shares(*exact_args(election, utility), completion=completion)


def certify_election(election: Election, utility: str | None = None, completion: str = "add1",
                     max_seconds: float | None = None) -> Certificate:
    """The certificate of the equal-shares outcome that quorix computes for an election:
    the double rule on the floats of the file's costs and budget, beside the exact rule on
    the decimals the file writes. A completion "add1-greedy" is certified for its
    equal-shares part (add1), and "greedy" for its plain run; the greedy fill after either
    is not part of the rule."""
    mode = "add1" if adds_one(completion) else "none"
    exact = exact_args(election, utility)
    return certify_equal_shares(*equal_shares_args(election, utility), completion=mode, exact_cost=exact[2],
                                exact_budget=exact[5], max_seconds=max_seconds)
