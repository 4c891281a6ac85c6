"""quarn: the host-side runtime libraries of the quarn toolchain from Python.

f143 codes on NumPy arrays, the JSON documents of the toolchain, and the host
flow (placement, templates and runs, profile steps and their layout, decoding
a host result buffer, tile memory) with results as records and as columns.

Errors reported by the libraries raise `quarn.Error` (a ValueError) with the
library's message; a broken invariant inside the libraries raises RuntimeError.
"""

from ._quarn import (
    Error,
    f143_decode,
    f143_encode,
    f143_from_f32,
    f143_scale,
    f143_to_f32,
)

__all__ = [
    "Error",
    "f143_decode",
    "f143_encode",
    "f143_from_f32",
    "f143_scale",
    "f143_to_f32",
]
