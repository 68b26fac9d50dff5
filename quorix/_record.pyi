from collections.abc import Sequence
from typing import Any

def record(voters: Sequence[str], projects: Sequence[str], cost: Any, supporters: Any,
           total_utility: Any, budget: float, add_one: bool) -> dict[str, Any]: ...

def read_pabulib(fd: int, shown: str, error_type: type[Exception], max_line: int, chunk: int, field_limit: int,
                 int_digits: int, vote_class: type | None = None) -> list[dict[str, Any]]: ...
