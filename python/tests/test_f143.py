"""f143 on arrays against the library's per-value functions, and the array arguments."""

from typing import Any, Callable, List, Tuple

import numpy as np
import numpy.typing as npt
import pytest

import quarn


def bits(array: npt.ArrayLike) -> npt.NDArray[np.uint32]:
    """The float32 values as their bit patterns, so NaN and -0.0 compare exactly."""
    return np.ascontiguousarray(array, dtype=np.float32).view(np.uint32)


def expected_encoding(values: npt.NDArray[np.float32], block_size: int) -> Tuple[npt.NDArray[np.uint8],
                                                                                  npt.NDArray[np.int8]]:
    flat = values.reshape(-1)
    codes = np.empty(flat.size, dtype=np.uint8)
    scales = []
    for start in range(0, flat.size, block_size):
        block = flat[start:start + block_size]
        scale = quarn.f143_scale(np.ascontiguousarray(block))
        scales.append(scale)
        codes[start:start + block.size] = [quarn.f143_from_f32(float(v), scale) for v in block]
    return codes.reshape(values.shape), np.array(scales, dtype=np.int8)


@pytest.mark.parametrize("scale", [-128, -32, -3, 0, 1, 31, 120, 121, 127])
def test_decoding_every_code_matches_the_per_value_function(scale: int) -> None:
    codes = np.arange(256, dtype=np.uint8)
    values = quarn.f143_decode(codes, np.array([scale], dtype=np.int8), 256)
    expected = np.array([quarn.f143_to_f32(code, scale) for code in range(256)], dtype=np.float32)
    assert values.dtype == np.float32 and values.shape == (256,)
    np.testing.assert_array_equal(bits(values), bits(expected))


@pytest.mark.parametrize("scale", [-32, -7, 0, 6, 31])
def test_every_code_encodes_back_to_itself(scale: int) -> None:
    codes = np.arange(256, dtype=np.uint8)
    values = np.array([quarn.f143_to_f32(code, scale) for code in range(256)], dtype=np.float32)
    # The array encoder picks the block scale itself, so compare value by value
    # at the scale the codes were decoded with.
    again = [quarn.f143_from_f32(float(v), scale) for v in values]
    assert again == list(range(256))
    encoded = quarn.f143_encode(values, 1)
    expected, expected_scales = expected_encoding(values, 1)
    np.testing.assert_array_equal(encoded.codes, expected)
    np.testing.assert_array_equal(encoded.scales, expected_scales)


def random_values(rng: np.random.Generator, shape: Tuple[int, ...]) -> npt.NDArray[np.float32]:
    values = (rng.standard_normal(shape) * 10.0 ** rng.integers(-12, 12, size=shape)).astype(np.float32)
    flat = values.reshape(-1)
    specials = np.array([np.nan, np.inf, -np.inf, -0.0, 0.0, 1e-40, 240.0, -241.0], dtype=np.float32)
    if flat.size:
        picks = rng.integers(0, flat.size, size=min(flat.size, 16))
        flat[picks] = specials[rng.integers(0, specials.size, size=picks.size)]
    return values


@pytest.mark.parametrize("shape", [(0,), (1,), (7,), (3, 5), (2, 3, 4), (1000,), (4, 33, 9)])
@pytest.mark.parametrize("block_size", [1, 3, 32, 4096])
def test_arrays_match_the_per_value_functions(shape: Tuple[int, ...], block_size: int) -> None:
    rng = np.random.default_rng(hash((shape, block_size)) % 2**32)
    values = random_values(rng, shape)
    codes, scales, size = quarn.f143_encode(values, block_size)
    expected_codes, expected_scales = expected_encoding(values, block_size)
    assert size == block_size
    assert codes.dtype == np.uint8 and codes.shape == values.shape
    assert scales.dtype == np.int8 and scales.shape == (-(-values.size // block_size),)
    np.testing.assert_array_equal(codes, expected_codes)
    np.testing.assert_array_equal(scales, expected_scales)

    decoded = quarn.f143_decode(codes, scales, block_size)
    flat_scales = np.repeat(scales, block_size)[: values.size]
    expected_values = np.array(
        [quarn.f143_to_f32(int(c), int(s)) for c, s in zip(codes.reshape(-1), flat_scales)], dtype=np.float32
    ).reshape(values.shape)
    assert decoded.dtype == np.float32 and decoded.shape == values.shape
    np.testing.assert_array_equal(bits(decoded), bits(expected_values))


@pytest.mark.parametrize("shape, block_size", [((4, 64), 32), ((3, 70), 32), ((2, 3, 5), 2), ((5,), 2),
                                               ((0, 7), 3), ((3, 0), 4)])
def test_blocks_along_the_last_axis_keep_the_shape(shape: Tuple[int, ...], block_size: int) -> None:
    values = random_values(np.random.default_rng(3), shape)
    encoded = quarn.f143_encode(values, block_size, axis=-1)
    per_row = -(-shape[-1] // block_size)
    assert encoded.scales.shape == shape[:-1] + (per_row,)
    rows = values.reshape(-1, shape[-1]) if shape[-1] else np.empty((0, 0), dtype=np.float32)
    for row, (codes, scales) in enumerate(zip(encoded.codes.reshape(rows.shape),
                                              encoded.scales.reshape(rows.shape[0], per_row))):
        expected_codes, expected_scales = expected_encoding(np.ascontiguousarray(rows[row]), block_size)
        np.testing.assert_array_equal(codes, expected_codes)
        np.testing.assert_array_equal(scales, expected_scales)
    decoded = encoded.decode()
    assert decoded.shape == shape
    if shape[-1] % block_size == 0 and values.size:
        # Full rows of whole blocks are the same blocks as the flattened values.
        np.testing.assert_array_equal(encoded.codes, quarn.f143_encode(values, block_size).codes)
    np.testing.assert_array_equal(bits(decoded), bits(quarn.f143_decode(encoded.codes, encoded.scales,
                                                                        block_size)))


def test_the_result_decodes_itself_and_prints_briefly() -> None:
    values = np.tile(np.arange(16, dtype=np.float32), 4).reshape(8, 8)  # exact in f143 at their scale
    encoded = quarn.f143_encode(values, 16)
    assert isinstance(encoded, quarn.F143Blocks) and encoded.block_size == 16
    np.testing.assert_array_equal(encoded.decode(), values)
    out = np.empty((8, 8), dtype=np.float32)
    assert encoded.decode(out=out) is out
    assert repr(encoded) == "F143Blocks(codes=uint8(8, 8), scales=int8(4,), block_size=16)"


def test_inputs_are_read_in_place() -> None:
    values = np.tile(np.arange(16, dtype=np.float32), 4).reshape(8, 8)
    values.setflags(write=False)
    codes, scales, _ = quarn.f143_encode(values, 16)
    codes.setflags(write=False)
    scales.setflags(write=False)
    np.testing.assert_array_equal(quarn.f143_decode(codes, scales, 16), values)
    # A C-ordered view into a larger buffer is read where it lies.
    window = np.arange(100, dtype=np.float32)[10:42]
    np.testing.assert_array_equal(quarn.f143_encode(window, 32).codes, quarn.f143_encode(window.copy(), 32).codes)


def test_encoding_into_given_arrays() -> None:
    values = random_values(np.random.default_rng(5), (6, 40))
    codes = np.full((6, 40), 0xAA, dtype=np.uint8)
    scales = np.full((6, 2), 99, dtype=np.int8)
    encoded = quarn.f143_encode(values, 32, axis=-1, out=(codes, scales))
    assert encoded.codes is codes and encoded.scales is scales
    fresh = quarn.f143_encode(values, 32, axis=-1)
    np.testing.assert_array_equal(codes, fresh.codes)
    np.testing.assert_array_equal(scales, fresh.scales)
    flat_scales = np.empty(8, dtype=np.int8)
    assert quarn.f143_encode(values, 32, out=(codes, flat_scales)).scales is flat_scales


@pytest.mark.parametrize("convert", [
    lambda v: np.asfortranarray(v),
    lambda v: v.T.copy().T,
    lambda v: np.repeat(v, 2, axis=1)[:, ::2],
    lambda v: v.astype(np.float64),
    lambda v: v.astype(np.float16).astype(np.float32).astype(">f4"),
    lambda v: v.tolist(),
], ids=["fortran", "transposed", "strided", "float64", "big-endian", "list"])
def test_copy_opts_in_to_conversion(convert: Callable[[npt.NDArray[np.float32]], Any]) -> None:
    values = np.arange(-48, 48, dtype=np.float32).reshape(6, 16) / 4  # exact in float16 and f143
    converted = convert(values)
    expected = quarn.f143_encode(np.ascontiguousarray(np.asarray(converted), dtype=np.float32), 8)
    encoded = quarn.f143_encode(converted, 8, copy=True)
    np.testing.assert_array_equal(encoded.codes, expected.codes)
    np.testing.assert_array_equal(encoded.scales, expected.scales)
    if not (isinstance(converted, np.ndarray) and converted.dtype == np.float32
            and converted.flags.c_contiguous and converted.dtype.isnative):
        with pytest.raises((TypeError, ValueError)):
            quarn.f143_encode(converted, 8)


def test_threads_share_the_encoder() -> None:
    from concurrent.futures import ThreadPoolExecutor

    rng = np.random.default_rng(7)
    arrays = [rng.standard_normal(200_000).astype(np.float32) for _ in range(4)]
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda a: quarn.f143_encode(a, 32), arrays))
    for array, (codes, scales, _) in zip(arrays, results):
        again = quarn.f143_encode(array, 32)
        np.testing.assert_array_equal(codes, again.codes)
        np.testing.assert_array_equal(scales, again.scales)


VALUES = np.zeros((4, 4), dtype=np.float32)
CODES = np.zeros(16, dtype=np.uint8)
SCALES = np.zeros(4, dtype=np.int8)
MASKED: Any = np.ma.masked_array(VALUES, mask=VALUES > 0)  # type: ignore[no-untyped-call]

Case = Tuple[Callable[[], object], "type[BaseException]", str]
ARGUMENT_ERRORS: List[Case] = [
    (lambda: quarn.f143_encode(VALUES.astype(np.float64), 4), TypeError, "values: expected dtype float32, got float64"),
    (lambda: quarn.f143_encode(VALUES.astype(">f4"), 4), TypeError, "values: expected dtype float32, got >f4"),
    (lambda: quarn.f143_encode(VALUES.T[:, :3], 4), quarn.Error, "values: expected a C-contiguous array"),
    (lambda: quarn.f143_encode([1.0, 2.0], 4),  # type: ignore[arg-type]
     TypeError, "values: expected a numpy.ndarray of float32, got list"),
    (lambda: quarn.f143_encode(VALUES.astype(np.int32), 4, copy=True), TypeError,
     "values: expected an array of floats, got dtype int32"),
    (lambda: quarn.f143_encode(MASKED, 4), TypeError, "values: masked arrays are not supported"),
    (lambda: quarn.f143_encode(MASKED, 4, copy=True), TypeError, "values: masked arrays are not supported"),
    (lambda: quarn.f143_encode(VALUES, -1), ValueError, "block_size: expected an integer of at least 1, got -1"),
    (lambda: quarn.f143_encode(VALUES, 0), ValueError, "block_size: expected an integer of at least 1, got 0"),
    (lambda: quarn.f143_encode(VALUES, 4.0), TypeError,  # type: ignore[arg-type]
     "block_size: expected an integer, got float"),
    (lambda: quarn.f143_encode(VALUES, 4, axis=0), ValueError, "axis: expected None or the last axis (-1), got 0"),
    (lambda: quarn.f143_encode(VALUES, 4, out=(CODES, SCALES)), quarn.Error,
     "out[0]: expected shape (4, 4), got (16,)"),
    (lambda: quarn.f143_encode(VALUES, 4, out=(CODES.reshape(4, 4), SCALES[:3])), quarn.Error,
     "out[1]: expected shape (4,), got (3,)"),
    (lambda: quarn.f143_encode(VALUES, 4, out=CODES), TypeError,  # type: ignore[arg-type]
     "out: expected a tuple (codes, scales), got ndarray"),
    (lambda: quarn.f143_decode(CODES.astype(np.int8), SCALES, 4), TypeError, "codes: expected dtype uint8, got int8"),
    (lambda: quarn.f143_decode(CODES, SCALES.astype(np.uint8), 4), TypeError, "scales: expected dtype int8, got uint8"),
    (lambda: quarn.f143_decode(CODES, SCALES.reshape(2, 2), 4), quarn.Error,
     "scales: expected 1 dimensions (blocks along the last axis of codes) or 1, got 2"),
    (lambda: quarn.f143_decode(CODES, SCALES, 0), ValueError, "block_size: expected an integer of at least 1, got 0"),
    (lambda: quarn.f143_decode(CODES, SCALES[:3], 4), quarn.Error,
     "scales: expected shape (4,) for codes of shape (16,) in blocks of 4, got (3,)"),
    (lambda: quarn.f143_decode(CODES, np.zeros(5, dtype=np.int8), 4), quarn.Error,
     "scales: expected shape (4,) for codes of shape (16,) in blocks of 4, got (5,)"),
    (lambda: quarn.f143_decode(CODES.reshape(4, 4), np.zeros((4, 1), dtype=np.int8), 3), quarn.Error,
     "scales: expected shape (4, 2) for codes of shape (4, 4) in blocks of 3, got (4, 1)"),
    (lambda: quarn.f143_from_f32(1.0, 200), ValueError, "scale: expected an integer in -128..127, got 200"),
    (lambda: quarn.f143_to_f32(0x40, -129), ValueError, "scale: expected an integer in -128..127, got -129"),
    (lambda: quarn.f143_to_f32(256, 0), ValueError, "bits: expected an integer in 0..255, got 256"),
    (lambda: quarn.f143_from_f32("1", 0), TypeError, "value: expected a float, got str"),  # type: ignore[arg-type]
    (lambda: quarn.f143_scale(CODES), TypeError, "values: expected dtype float32, got uint8"),  # type: ignore[arg-type]
]


@pytest.mark.parametrize("call, kind, message", ARGUMENT_ERRORS)
def test_bad_arguments_raise_pythons_errors_naming_the_argument(call: Callable[[], object],
                                                               kind: "type[BaseException]", message: str) -> None:
    with pytest.raises(kind) as raised:
        call()
    assert str(raised.value).startswith(message)
    assert isinstance(raised.value, (TypeError, ValueError))


def test_decoding_checks_the_block_size_against_the_counts() -> None:
    encoded = quarn.f143_encode(np.arange(64, dtype=np.float32), 32)
    # ceil(64 / 33) is also 2 scales: the counts cannot tell 33 from 32, the
    # result type can.
    for wrong in (16, 65, 64):
        with pytest.raises(quarn.Error, match="scales: expected shape"):
            quarn.f143_decode(encoded.codes, encoded.scales, wrong)
    np.testing.assert_array_equal(encoded.decode(), quarn.f143_decode(encoded.codes, encoded.scales, 32))


def test_decoding_into_an_output_array() -> None:
    values = np.tile(np.arange(16, dtype=np.float32), 4).reshape(8, 8)
    codes, scales, _ = quarn.f143_encode(values, 16)
    out = np.full((8, 8), np.nan, dtype=np.float32)
    assert quarn.f143_decode(codes, scales, 16, out=out) is out
    np.testing.assert_array_equal(out, values)
    buffer = np.zeros(64 * 5, dtype=np.uint8)
    buffer[:64] = codes.reshape(-1)
    bad_outputs: List[Tuple[Any, "type[BaseException]", str]] = [
        (np.empty((8, 8), dtype=np.float64), TypeError, "out: expected dtype float32, got float64"),
        (np.empty(64, dtype=np.float32), quarn.Error, "out: expected the shape of codes (8, 8), got (64,)"),
        (np.empty((8, 8), dtype=np.float32).T, quarn.Error, "out: expected a C-contiguous array"),
        (np.ma.masked_array(np.empty((8, 8), dtype=np.float32)),  # type: ignore[no-untyped-call]
         TypeError, "out: masked arrays"),
    ]
    for bad, kind, message in bad_outputs:
        with pytest.raises(kind) as raised:
            quarn.f143_decode(codes, scales, 16, out=bad)
        assert str(raised.value).startswith(message)
    read_only = np.empty((8, 8), dtype=np.float32)
    read_only.setflags(write=False)
    with pytest.raises(quarn.Error, match="out: expected a writable array"):
        quarn.f143_decode(codes, scales, 16, out=read_only)
    aliased = buffer[64:].view(np.float32)[:64].reshape(8, 8)
    with pytest.raises(quarn.Error, match="out and codes: share memory"):
        quarn.f143_decode(buffer[64 * 4 - 64 : 64 * 4].reshape(8, 8), scales, 16, out=aliased)


def test_infinities_saturate_and_nan_has_one_code() -> None:
    values = np.array([1.0, np.inf, -np.inf, np.nan, 1e30, -1e30, 2.0, 0.5], dtype=np.float32)
    encoded = quarn.f143_encode(values, 8)
    # The scale follows the largest finite magnitude (1e30); infinities
    # saturate to the largest code of either sign, NaN is 0x80.
    assert encoded.scales[0] == quarn.f143_scale(np.array([1e30], dtype=np.float32))
    assert list(encoded.codes[1:4]) == [0x7F, 0xFF, 0x80]
    decoded = encoded.decode()
    assert decoded[1] == -decoded[2] == 240.0 * 2.0 ** int(encoded.scales[0])
    at_zero = quarn.f143_encode(np.array([np.inf, 1000.0, 240.0, 1.0], dtype=np.float32), 4, out=None)
    assert at_zero.scales[0] == 3  # 1000 / 240 needs 2^3
    assert quarn.f143_from_f32(float("inf"), 0) == 0x7F and quarn.f143_from_f32(1e9, 0) == 0x7F


def misaligned(count: int) -> npt.NDArray[np.float32]:
    """A C-contiguous float32 array one byte past an aligned address (flags.aligned is False)."""
    array = np.frombuffer(bytearray(4 * count + 1), dtype=np.uint8)[1:].view(np.float32)
    assert not array.flags.aligned and array.flags.c_contiguous
    return array


@pytest.mark.parametrize("shape, block_size, axis", [((64,), 8, None), ((6, 21), 4, -1), ((5, 7), 3, None)])
def test_misaligned_arrays_encode_and_decode_as_aligned_ones(shape: Tuple[int, ...], block_size: int,
                                                            axis: Any) -> None:
    # Read and written through an aligned copy: the same codes, scales and
    # values as the aligned array, and no misaligned float access.
    size = int(np.prod(shape))
    aligned = (np.random.default_rng(3).standard_normal(size) * 50).astype(np.float32).reshape(shape)
    values = misaligned(size).reshape(shape)
    values[...] = aligned
    expected = quarn.f143_encode(aligned, block_size, axis=axis)
    encoded = quarn.f143_encode(values, block_size, axis=axis)
    np.testing.assert_array_equal(encoded.codes, expected.codes)
    np.testing.assert_array_equal(encoded.scales, expected.scales)
    assert quarn.f143_scale(values.reshape(-1)) == quarn.f143_scale(aligned.reshape(-1))
    out = misaligned(size).reshape(shape)
    assert encoded.decode(out=out) is out
    np.testing.assert_array_equal(bits(out), bits(expected.decode()))
