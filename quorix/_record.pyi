from collections.abc import Sequence
from typing import Any

def record(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
           total_utility: Any, budget: float, add_one: bool, *, tie_break: Sequence[str] | None = None,
           priority: Sequence[str] = ..., add1_step: int = 1) -> dict[str, Any]: ...
def equal_shares(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
                 total_utility: Any, budget: float, *, add_one: bool, tie_break: Sequence[str] | None = None,
                 priority: Sequence[str] = ..., add1_step: int = 1) -> list[str]: ...
def sequential_phragmen(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
                        total_utility: Any, budget: float, *, tie_break: Sequence[str] | None = None,
                        priority: Sequence[str] = ...) -> dict[str, Any]: ...
def exact_outcome(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
                  total_utility: Any, budget: Any, add_one: bool, exact_cost: Any = None,
                  exact_budget: Any = None, max_seconds: float = 0.0) -> list[str]: ...
def certify(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
            total_utility: Any, budget: Any, add_one: bool, exact_cost: Any = None,
            exact_budget: Any = None, max_seconds: float = 0.0) -> dict[str, Any]: ...
def record_exact(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
                 total_utility: Any, budget: Any, add_one: bool, exact_cost: Any = None,
                 exact_budget: Any = None, max_seconds: float = 0.0) -> dict[str, Any]: ...

def read_pabulib(fd: int, shown: str, error_type: type[Exception], max_line: int, chunk: int, field_limit: int,
                 int_digits: int, vote_class: type | None = None) -> list[dict[str, Any]]: ...
