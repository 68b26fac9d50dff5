"""Numbers as publishers write them (decimal commas, digit groups), read exactly: the
amounts and points of a `.pb` file, and the power of ten that makes them whole."""

from __future__ import annotations

import re
from collections.abc import Iterable
from decimal import Decimal, InvalidOperation

# Digit-group separators that publishers put in amounts ("1 234 567").
_GROUPING = str.maketrans("", "", " \u00a0\u202f\u2009")
_GROUPED = re.compile(r"^[-+]?\d{1,3}(?:(?P<group>[.,])\d{3})(?:(?P=group)\d{3})*(?P<decimal>(?!(?P=group))[.,]\d*)?$")


def parse_number(text: str) -> Decimal | None:
    """A finite number written with a decimal point or a decimal comma, and optionally
    digit groups separated by spaces; None for anything else."""
    s = text.strip().translate(_GROUPING)
    grouped = _GROUPED.match(s)
    if grouped and (grouped["decimal"] or s.count(grouped["group"]) > 1):
        # Digit groups of three set off by one mark, and the other mark (if any) as the
        # decimal separator: "1.234.567", "1,234,567.5", "1.234,50"; never "1,234" or
        # "1.234" alone, where the mark is the decimal separator.
        s = s.replace(grouped["group"], "").replace(",", ".")
    elif s.count(",") == 1 and "." not in s:
        s = s.replace(",", ".")
    try:
        value = Decimal(s)
    except InvalidOperation:
        return None
    return value if value.is_finite() and "_" not in s else None


MAX_PLACES = 6  # decimal places a cost, budget or point may have
INT64_MAX = 2**63 - 1
MAX_AMOUNT = 10**15  # the largest cost, budget or point: every whole amount up to it is a double


def places(value: Decimal) -> int:
    """The number of decimal places that `value` needs (0 for a whole number)."""
    exponent = value.normalize().as_tuple().exponent
    return -exponent if isinstance(exponent, int) and exponent < 0 else 0


def scale_of(values: Iterable[Decimal]) -> int:
    """The smallest power of ten that makes every value whole."""
    return int(10 ** max((places(v) for v in values), default=0))


def units(value: Decimal, scale: int) -> int:
    """value × scale, exactly, for a scale that makes it whole."""
    sign, digits, exponent = value.as_tuple()
    assert isinstance(exponent, int)
    whole = int("".join(map(str, digits)) or "0") * scale
    whole = whole * 10**exponent if exponent >= 0 else whole // 10**-exponent
    return int(-whole if sign else whole)


def as_int_or_float(value: Decimal) -> float:
    return int(value) if value == value.to_integral_value() else float(value)
