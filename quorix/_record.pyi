from collections.abc import Sequence
from typing import Any

def record(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
           total_utility: Any, budget: float, add_one: bool) -> dict[str, Any]: ...
def exact_outcome(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
                  total_utility: Any, budget: Any, add_one: bool, exact_cost: Any = None,
                  exact_budget: Any = None, max_seconds: float = 0.0) -> list[str]: ...
def certify(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
            total_utility: Any, budget: Any, add_one: bool, exact_cost: Any = None,
            exact_budget: Any = None, max_seconds: float = 0.0) -> dict[str, Any]: ...
def record_exact(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
                 total_utility: Any, budget: Any, add_one: bool, exact_cost: Any = None,
                 exact_budget: Any = None, max_seconds: float = 0.0) -> dict[str, Any]: ...
