"""f143 on arrays against the library's per-value functions."""

import numpy as np
import pytest

import quarn


def bits(array):
    """The float32 values as their bit patterns, so NaN and -0.0 compare exactly."""
    return np.ascontiguousarray(array, dtype=np.float32).view(np.uint32)


def expected_encoding(values, block_size):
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
def test_decoding_every_code_matches_the_per_value_function(scale):
    codes = np.arange(256, dtype=np.uint8)
    values = quarn.f143_decode(codes, np.array([scale], dtype=np.int8), 256)
    expected = np.array([quarn.f143_to_f32(code, scale) for code in range(256)], dtype=np.float32)
    assert values.dtype == np.float32 and values.shape == (256,)
    np.testing.assert_array_equal(bits(values), bits(expected))


@pytest.mark.parametrize("scale", [-32, -7, 0, 6, 31])
def test_every_code_encodes_back_to_itself(scale):
    codes = np.arange(256, dtype=np.uint8)
    values = np.array([quarn.f143_to_f32(code, scale) for code in range(256)], dtype=np.float32)
    # The array encoder picks the block scale itself, so compare value by value
    # at the scale the codes were decoded with.
    again = [quarn.f143_from_f32(float(v), scale) for v in values]
    assert again == list(range(256))
    encoded, scales = quarn.f143_encode(values, 1)
    expected, expected_scales = expected_encoding(values, 1)
    np.testing.assert_array_equal(encoded, expected)
    np.testing.assert_array_equal(scales, expected_scales)


def random_values(rng, shape):
    values = (rng.standard_normal(shape) * 10.0 ** rng.integers(-12, 12, size=shape)).astype(np.float32)
    flat = values.reshape(-1)
    specials = np.array([np.nan, np.inf, -np.inf, -0.0, 0.0, 1e-40, 240.0, -241.0], dtype=np.float32)
    if flat.size:
        picks = rng.integers(0, flat.size, size=min(flat.size, 16))
        flat[picks] = specials[rng.integers(0, specials.size, size=picks.size)]
    return values


@pytest.mark.parametrize("shape", [(0,), (1,), (7,), (3, 5), (2, 3, 4), (1000,), (4, 33, 9)])
@pytest.mark.parametrize("block_size", [1, 3, 32, 4096])
def test_arrays_match_the_per_value_functions(shape, block_size):
    rng = np.random.default_rng(hash((shape, block_size)) % 2**32)
    values = random_values(rng, shape)
    codes, scales = quarn.f143_encode(values, block_size)
    expected_codes, expected_scales = expected_encoding(values, block_size)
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


def test_inputs_are_read_in_place():
    values = np.tile(np.arange(16, dtype=np.float32), 4).reshape(8, 8)  # exact in f143 at their scale
    values.setflags(write=False)
    codes, scales = quarn.f143_encode(values, 16)
    codes.setflags(write=False)
    scales.setflags(write=False)
    np.testing.assert_array_equal(quarn.f143_decode(codes, scales, 16), values)
    # A C-ordered view into a larger buffer is read where it lies.
    window = np.arange(100, dtype=np.float32)[10:42]
    np.testing.assert_array_equal(quarn.f143_encode(window, 32)[0], quarn.f143_encode(window.copy(), 32)[0])


def test_threads_share_the_encoder():
    from concurrent.futures import ThreadPoolExecutor

    rng = np.random.default_rng(7)
    arrays = [rng.standard_normal(200_000).astype(np.float32) for _ in range(4)]
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda a: quarn.f143_encode(a, 32), arrays))
    for array, (codes, scales) in zip(arrays, results):
        again_codes, again_scales = quarn.f143_encode(array, 32)
        np.testing.assert_array_equal(codes, again_codes)
        np.testing.assert_array_equal(scales, again_scales)


VALUES = np.zeros((4, 4), dtype=np.float32)
CODES = np.zeros(16, dtype=np.uint8)
SCALES = np.zeros(4, dtype=np.int8)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: quarn.f143_encode(VALUES.astype(np.float64), 4), "values: expected dtype float32, got float64"),
        (lambda: quarn.f143_encode(VALUES.astype(">f4"), 4), "values: expected dtype float32, got >f4"),
        (lambda: quarn.f143_encode(VALUES.T[:, :3], 4), "values: expected a C-contiguous array"),
        (lambda: quarn.f143_encode([1.0, 2.0], 4), "values: expected a numpy.ndarray of float32, got list"),
        (lambda: quarn.f143_decode(CODES.astype(np.int8), SCALES, 4), "codes: expected dtype uint8, got int8"),
        (lambda: quarn.f143_decode(CODES, SCALES.astype(np.uint8), 4), "scales: expected dtype int8, got uint8"),
        (lambda: quarn.f143_decode(CODES, SCALES.reshape(2, 2), 4),
         "scales: expected a 1-dimensional array, got 2 dimensions"),
    ],
)
def test_wrong_arrays_raise_value_errors(call, message):
    with pytest.raises(quarn.Error) as raised:
        call()
    assert str(raised.value) == message
    assert isinstance(raised.value, ValueError)


@pytest.mark.parametrize(
    "call",
    [
        lambda: quarn.f143_encode(VALUES, 0),
        lambda: quarn.f143_decode(CODES, SCALES, 0),
        lambda: quarn.f143_decode(CODES, SCALES[:3], 4),
        lambda: quarn.f143_decode(CODES, np.zeros(5, dtype=np.int8), 4),
    ],
)
def test_library_rejections_raise_its_message(call):
    with pytest.raises(quarn.Error) as raised:
        call()
    assert str(raised.value) and "\n" not in str(raised.value)


def test_decoding_into_an_output_array():
    values = np.tile(np.arange(16, dtype=np.float32), 4).reshape(8, 8)
    codes, scales = quarn.f143_encode(values, 16)
    out = np.full((8, 8), np.nan, dtype=np.float32)
    assert quarn.f143_decode(codes, scales, 16, out=out) is out
    np.testing.assert_array_equal(out, values)
    buffer = np.zeros(64 * 5, dtype=np.uint8)
    buffer[:64] = codes.reshape(-1)
    for bad, message in [
        (np.empty((8, 8), dtype=np.float64), "out: expected dtype float32, got float64"),
        (np.empty(64, dtype=np.float32), "out: expected the shape of codes"),
        (np.empty((8, 8), dtype=np.float32).T, "out: expected a C-contiguous array"),
    ]:
        with pytest.raises(quarn.Error) as raised:
            quarn.f143_decode(codes, scales, 16, out=bad)
        assert str(raised.value) == message
    read_only = np.empty((8, 8), dtype=np.float32)
    read_only.setflags(write=False)
    with pytest.raises(quarn.Error, match="out: expected a writable array"):
        quarn.f143_decode(codes, scales, 16, out=read_only)
    aliased = buffer[64:].view(np.float32)[:64].reshape(8, 8)
    with pytest.raises(quarn.Error, match="out: shares memory"):
        quarn.f143_decode(buffer[64 * 4 - 64 : 64 * 4].reshape(8, 8), scales, 16, out=aliased)
