"""Linear and integer programs through HiGHS (highspy), given by rows of (column,
coefficient) entries; the answer comes back with the solver's own status."""

from __future__ import annotations

import math
from dataclasses import dataclass
from collections.abc import Sequence
from typing import Any

INF = math.inf
# HiGHS's default primal and dual feasibility tolerance: an answer this close to the
# boundary of what is asked is not taken as an answer.
TOLERANCE = 1e-7


class SolverMissing(RuntimeError):
    """highspy cannot be imported."""


@dataclass(frozen=True)
class Answer:
    status: str  # "optimal", "infeasible", "unbounded", "time limit" or another HiGHS status
    objective: float
    bound: float  # the dual bound of an integer program; the objective of a linear one
    values: list[float]


def _highspy() -> Any:
    try:
        import highspy  # type: ignore[import-untyped]
    except ImportError as exc:
        raise SolverMissing("the linear programs of the audit need HiGHS: install the Debian package "
                            "python3-highspy (elsewhere, the Python package 'highspy')") from exc
    return highspy


def solve(cost: list[float], lower: list[float], upper: list[float], rows: list[tuple[float, float, list[tuple[int, float]]]],
          *, maximize: bool, integer: Sequence[int] = (), seconds: float = INF, **options: Any) -> Answer:
    """Optimises cost·x over lower <= x <= upper and, for each row (lo, hi, entries),
    lo <= sum(coefficient · x[column]) <= hi; columns in `integer` take whole values."""
    highspy = _highspy()
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("threads", 1)
    if seconds < INF:
        h.setOptionValue("time_limit", max(seconds, 0.01))
    if integer:
        h.setOptionValue("mip_rel_gap", 0.0)
    for key, value in options.items():
        h.setOptionValue(key, value)
    lp = highspy.HighsLp()
    lp.num_col_, lp.num_row_ = len(cost), len(rows)
    lp.col_cost_, lp.col_lower_, lp.col_upper_ = cost, [_inf(h, x) for x in lower], [_inf(h, x) for x in upper]
    lp.row_lower_ = [_inf(h, lo) for lo, _, _ in rows]
    lp.row_upper_ = [_inf(h, hi) for _, hi, _ in rows]
    start, index, value = [0], [], []
    for _, _, entries in rows:
        for col, coefficient in entries:
            index.append(col)
            value.append(coefficient)
        start.append(len(index))
    lp.a_matrix_.format_ = highspy.MatrixFormat.kRowwise
    lp.a_matrix_.start_, lp.a_matrix_.index_, lp.a_matrix_.value_ = start, index, value
    lp.a_matrix_.num_col_, lp.a_matrix_.num_row_ = len(cost), len(rows)
    lp.sense_ = highspy.ObjSense.kMaximize if maximize else highspy.ObjSense.kMinimize
    if integer:
        kinds = [highspy.HighsVarType.kContinuous] * len(cost)
        for col in integer:
            kinds[col] = highspy.HighsVarType.kInteger
        lp.integrality_ = kinds
    h.passModel(lp)
    h.run()
    status = h.modelStatusToString(h.getModelStatus()).lower()
    info = h.getInfo()
    values = list(h.getSolution().col_value) if info.primal_solution_status else []
    objective = info.objective_function_value
    bound = info.mip_dual_bound if integer else objective
    return Answer(status, objective, bound, values)


def _inf(h: Any, x: float) -> float:
    return h.inf if x == INF else -h.inf if x == -INF else x
