"""f143 codes on NumPy arrays.

`f143_encode` reads a C-contiguous, native-order float32 array where it lies
(nothing is copied unless `copy=True` asks for it) and writes uint8 codes of
the same shape and int8 scales, one per block, into new arrays or into the
`out=(codes, scales)` arrays given; `f143_decode` does the reverse. The
library works with the interpreter lock released.

Blocks are consecutive runs of `block_size` values, the last one possibly
shorter: of the flattened array (`axis=None`, scales a flat array), or of
every row along the last axis (`axis=-1`, scales shaped
`values.shape[:-1] + (ceil(values.shape[-1] / block_size),)`).
"""

from __future__ import annotations

from typing import Any, NamedTuple, Optional, Tuple

import numpy as np
import numpy.typing as npt

from . import _quarn
from ._checks import SIZE_LIMIT as _SIZE_LIMIT
from ._checks import integer as _integer

__all__ = ["F143Blocks", "f143_decode", "f143_encode", "f143_from_f32", "f143_scale", "f143_to_f32"]


def _scale(value: object) -> int:
    return _integer(value, "scale", -128, 127)


def _block_size(value: object) -> int:
    return _integer(value, "block_size", 1, _SIZE_LIMIT)


def _not_masked(array: object, name: str) -> None:
    if isinstance(array, np.ma.MaskedArray):
        raise TypeError(f"{name}: masked arrays are not supported (their masks would be ignored); "
                        f"pass {name}.filled(value) or the unmasked values")


def _array(value: object, name: str, dtype: type, writable: bool = False) -> npt.NDArray[Any]:
    """`value` as it is: a C-contiguous array of `dtype`, else TypeError/ValueError naming `name`."""
    _not_masked(value, name)
    expected = np.dtype(dtype)
    if not isinstance(value, np.ndarray):
        raise TypeError(f"{name}: expected a numpy.ndarray of {expected}, got {type(value).__name__}")
    if value.dtype != expected:
        raise TypeError(f"{name}: expected dtype {expected}, got {value.dtype}")
    if not value.flags.c_contiguous:
        raise _quarn.Error(f"{name}: expected a C-contiguous array")
    if writable and not value.flags.writeable:
        raise _quarn.Error(f"{name}: expected a writable array")
    return value


def _values(values: object, copy: bool) -> npt.NDArray[np.float32]:
    if not copy:
        return _array(values, "values", np.float32)
    _not_masked(values, "values")
    array = np.asarray(values)
    if array.dtype.kind != "f":
        raise TypeError(f"values: expected an array of floats, got dtype {array.dtype}")
    return np.ascontiguousarray(array, dtype=np.float32)


def _blocks(shape: Tuple[int, ...], size: int, block_size: int,
            axis: Optional[int]) -> Tuple[int, Tuple[int, ...]]:
    """The row length and the scales' shape for `size` values of `shape`."""
    if axis is None:
        return size, (-(-size // block_size),)
    if isinstance(axis, (bool, np.bool_)) or not isinstance(axis, (int, np.integer)):
        raise TypeError(f"axis: expected None or -1, got {type(axis).__name__}")
    if len(shape) == 0 or axis not in (-1, len(shape) - 1):
        raise ValueError(f"axis: expected None or the last axis (-1), got {axis} for {len(shape)} dimensions")
    return shape[-1], shape[:-1] + (-(-shape[-1] // block_size),)


def _disjoint(first: npt.NDArray[Any], second: npt.NDArray[Any], names: str) -> None:
    if np.may_share_memory(first, second):
        raise _quarn.Error(f"{names}: share memory")


class F143Blocks(NamedTuple):
    """f143 codes with their scales and block size, as `f143_encode` returns them.

    `codes`: uint8, the shape of the values; `scales`: int8, one per block,
    flat or with the values' leading dimensions (blocks along the last axis);
    `block_size`: the values per block. It unpacks as `codes, scales,
    block_size` and decodes itself with `decode()`.
    """

    codes: npt.NDArray[np.uint8]
    scales: npt.NDArray[np.int8]
    block_size: int

    def decode(self, *, out: Optional[npt.NDArray[np.float32]] = None) -> npt.NDArray[np.float32]:
        """The float32 values of the codes (in `out` when given)."""
        return f143_decode(self.codes, self.scales, self.block_size, out=out)

    def __repr__(self) -> str:
        return (f"F143Blocks(codes=uint8{tuple(self.codes.shape)}, scales=int8{tuple(self.scales.shape)}, "
                f"block_size={self.block_size})")


def f143_encode(values: npt.NDArray[np.float32], block_size: int, *, axis: Optional[int] = None,
                copy: bool = False,
                out: Optional[Tuple[npt.NDArray[np.uint8], npt.NDArray[np.int8]]] = None) -> F143Blocks:
    """Encodes float32 values in blocks of `block_size`; returns F143Blocks(codes, scales, block_size).

    `values`: a C-contiguous, native-order float32 array of any shape, read
    where it lies; with `copy=True` any float array (or array-like of floats,
    in any order or layout) is first converted to a C-ordered float32 copy.
    Masked arrays raise TypeError. `axis=None` blocks the flattened values
    and gives flat scales; `axis=-1` blocks every row along the last axis and
    gives scales of shape `values.shape[:-1] + (ceil(n / block_size),)`.
    `out=(codes, scales)`: C-contiguous, writable uint8 and int8 arrays of
    those shapes that receive the result (nothing is allocated).
    """
    block_size = _block_size(block_size)
    array = _values(values, bool(copy))
    row_length, scales_shape = _blocks(array.shape, array.size, block_size, axis)
    if out is None:
        codes = np.empty(array.shape, dtype=np.uint8)
        scales = np.empty(scales_shape, dtype=np.int8)
    else:
        if not isinstance(out, tuple) or len(out) != 2:
            raise TypeError(f"out: expected a tuple (codes, scales), got {type(out).__name__}")
        codes = _array(out[0], "out[0]", np.uint8, writable=True)
        scales = _array(out[1], "out[1]", np.int8, writable=True)
        if codes.shape != array.shape:
            raise _quarn.Error(f"out[0]: expected shape {array.shape}, got {codes.shape}")
        if scales.shape != scales_shape:
            raise _quarn.Error(f"out[1]: expected shape {scales_shape}, got {scales.shape}")
        _disjoint(codes, array, "out[0] and values")
        _disjoint(scales, array, "out[1] and values")
        _disjoint(codes, scales, "out[0] and out[1]")
    _quarn._f143_encode_into(array, block_size, row_length, codes, scales)
    return F143Blocks(codes, scales, block_size)


def f143_decode(codes: npt.NDArray[np.uint8], scales: npt.NDArray[np.int8], block_size: int, *,
                out: Optional[npt.NDArray[np.float32]] = None) -> npt.NDArray[np.float32]:
    """Decodes uint8 codes with their int8 scales; returns float32 values of the codes' shape.

    Flat scales (1-dimensional) are one per block of the flattened codes;
    scales with more dimensions are one per block along the last axis, of
    shape `codes.shape[:-1] + (ceil(codes.shape[-1] / block_size),)`. The
    number of scales must be exactly what `block_size` gives for the codes.
    `out`: a C-contiguous, writable float32 array of the codes' shape that
    shares no memory with them, written in place and returned.
    """
    block_size = _block_size(block_size)
    codes = _array(codes, "codes", np.uint8)
    scales = _array(scales, "scales", np.int8)
    axis = None if scales.ndim <= 1 else -1
    if scales.ndim == 0:
        raise _quarn.Error("scales: expected at least 1 dimension, got 0")
    if axis is not None and codes.ndim != scales.ndim:
        raise _quarn.Error(f"scales: expected {codes.ndim} dimensions (blocks along the last axis of codes) "
                           f"or 1, got {scales.ndim}")
    row_length, scales_shape = _blocks(codes.shape, codes.size, block_size, axis)
    if scales.shape != scales_shape:
        raise _quarn.Error(f"scales: expected shape {scales_shape} for codes of shape {codes.shape} "
                           f"in blocks of {block_size}, got {scales.shape}")
    if out is None:
        values = np.empty(codes.shape, dtype=np.float32)
    else:
        values = _array(out, "out", np.float32, writable=True)
        if values.shape != codes.shape:
            raise _quarn.Error(f"out: expected the shape of codes {codes.shape}, got {values.shape}")
        _disjoint(values, codes, "out and codes")
        _disjoint(values, scales, "out and scales")
    _quarn._f143_decode_into(codes, scales, block_size, row_length, values)
    return values


def f143_scale(values: npt.NDArray[np.float32]) -> int:
    """The f143 scale of one block: ceil(log2(max / 240)) over its largest finite magnitude, in -32..31."""
    return int(_quarn._f143_scale(_array(values, "values", np.float32)))


def f143_from_f32(value: float, scale: int) -> int:
    """The f143 code of one value at a scale (-128..127)."""
    if not isinstance(value, (float, int, np.floating, np.integer)) or isinstance(value, bool):
        raise TypeError(f"value: expected a float, got {type(value).__name__}")
    return int(_quarn._f143_from_f32(float(value), _scale(scale)))


def f143_to_f32(bits: int, scale: int) -> float:
    """The value of one f143 code (0..255) at a scale (-128..127)."""
    return float(_quarn._f143_to_f32(_integer(bits, "bits", 0, 255), _scale(scale)))
