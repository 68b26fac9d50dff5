"""Amounts and the rule's figures as the explanations, the tables and the pages write
them."""

from __future__ import annotations

import math


def money(x: float) -> str:
    """An amount with digit groups; cents only where the amount has them."""
    return f"{x:,.0f}" if float(x).is_integer() else f"{x:,.2f}"


def figure(x: float) -> str:
    """An effective vote count or a price in plain digits: whole numbers and large ones
    with digit groups, small ones with four significant digits."""
    if not math.isfinite(x):
        return "undefined"
    if x.is_integer() or abs(x) >= 1e4:
        return f"{x:,.0f}"
    if abs(x) >= 100:
        return f"{x:,.1f}"
    return f"{x:.4g}"


def plural(n: int, word: str) -> str:
    """A count and its word: 1 vote, 2 votes."""
    return f"{n:,} {word}" if n == 1 else f"{n:,} {word}s"
