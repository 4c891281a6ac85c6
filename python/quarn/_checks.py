"""Checks of the arguments that the package's modules share (private).

Each check returns the value as the libraries take it, or raises TypeError
for a wrong type and ValueError for a value out of range, the message naming
the argument.
"""

from __future__ import annotations

import operator

import numpy as np

# The largest count or size an argument can give (what NumPy and the library
# index with); a range up to it is shown as having no upper end.
SIZE_LIMIT = 2**63 - 1


def integer(value: object, name: str, low: int, high: int) -> int:
    """`value` as an int in low..high; TypeError or ValueError naming the argument `name`."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}: expected an integer, got bool")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}") from None
    if not low <= number <= high:
        if high == SIZE_LIMIT:
            raise ValueError(f"{name}: expected an integer of at least {low}, got {number}")
        raise ValueError(f"{name}: expected an integer in {low}..{high}, got {number}")
    return number
