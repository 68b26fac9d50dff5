from collections.abc import Sequence
from typing import Any

def record(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
           total_utility: Any, budget: float, add_one: bool) -> dict[str, Any]: ...
