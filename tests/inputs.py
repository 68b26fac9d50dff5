"""Inputs shared by the tests: the base model and a number-like object."""

from models import table_model


def base_model(k=1):
    """Candidates a and b, unit weights; voter v0 values a 2 and b 1, voter v1 values b 1."""
    return table_model([[2, 1], [0, 1]], k=k, names=["a", "b"])


class Num:
    """A number only through __float__ and __int__: neither a float nor an int."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return float(self.value)

    def __int__(self):
        return int(self.value)
