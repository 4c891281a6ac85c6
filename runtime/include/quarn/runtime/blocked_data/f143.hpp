// The accelerator's 8-bit `f143` float codes (1 sign, 4 exponent, 3 mantissa
// bits, bias 8) with a per-block power-of-two scale: a code's value at scale s
// is its value at scale 0 times 2^s. 0x80 is the only NaN code; there is no
// negative zero and no infinity; 0x7F / 0xFF are +240 / -240.
//
// All arithmetic is single precision with ties to even. The encoder reads the
// exponent and rounds the mantissa from the float's bits instead of taking a
// logarithm per value; it gives exactly the codes of the logarithm-based rule
// (floor(log2) for the exponent, ties-to-even mantissa rounding with carry).
//
// The scale of a block is the single-precision ceil(log2(maximum / 240)) of the
// rule. It is read from the exponent of the quotient, which is exact except
// within a few units in the last place above a power of two, where the
// rounding of the logarithm decides; only those quotients take the logarithm.
//
// The block operations run the fastest loops this processor supports (AVX-512,
// AVX2 or plain C++); every set gives the same results, bit for bit. Like the
// per-value functions they assume the default floating-point environment
// (round to nearest even, subnormal numbers kept).
//
// Scale -128: the factor 2^128 that encoding needs does not fit in single
// precision. `f143_from_f32` applies it as two exact doublings (2^127 then 2),
// so encoding at -128 follows the same rules as every other scale: the scaled
// magnitude is exact or infinite, and too large values saturate. `f143_scale`
// never chooses a scale below -32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quarn/runtime/error.hpp"

namespace quarn_runtime::blocked_data {

// ceil(log2(max / 240)) over the block's largest finite magnitude, clamped to
// -32..31; 0 when there is no nonzero finite value.
std::int8_t f143_scale(std::span<const float> values);

// The code of `value` at `scale`: saturating, ties to even, NaN to 0x80, and
// zero or an underflow of either sign to 0x00.
std::uint8_t f143_from_f32(float value, std::int8_t scale);

// The value of `bits` at `scale` (0x80 decodes to NaN).
float f143_to_f32(std::uint8_t bits, std::int8_t scale);

// Encodes a block: chooses its scale with `f143_scale`, writes the code of
// values[i] at that scale to codes[i] and returns the scale. The two spans
// must have the same length, else the result is an error and `codes` is left
// untouched. Element by element the same codes as `f143_from_f32`.
[[nodiscard]] Result<std::int8_t> f143_encode_block(std::span<const float> values,
                                                    std::span<std::uint8_t> codes);

// Decodes a block of codes at `scale` into `values` (same length, else an
// error and `values` is left untouched). Element by element the same values as
// `f143_to_f32`.
[[nodiscard]] Result<void> f143_decode_block(std::span<const std::uint8_t> codes, std::int8_t scale,
                                             std::span<float> values);

// Encodes values as consecutive blocks of block_size values (the last block may
// be shorter), each with its own scale: codes[i] is the code of values[i] at its
// block's scale, scales[b] the scale of block b, exactly as f143_encode_block
// gives them block by block.
//
// Errors (and then neither `codes` nor `scales` is written): a block size of 0;
// `codes` not as long as `values`; `scales` not holding exactly one scale per
// block, ceil(values.size() / block_size). No values means no blocks.
[[nodiscard]] Result<void> f143_encode_blocks(std::span<const float> values, std::size_t block_size,
                                              std::span<std::uint8_t> codes, std::span<std::int8_t> scales);

// Decodes codes written that way: values[i] is the value of codes[i] at the
// scale of its block, scales[i / block_size], exactly as f143_decode_block
// gives them block by block. The same errors as encoding (block size 0,
// `values` not as long as `codes`, not one scale per block), and then
// `values` is not written. Every signed 8-bit scale decodes.
[[nodiscard]] Result<void> f143_decode_blocks(std::span<const std::uint8_t> codes,
                                              std::span<const std::int8_t> scales, std::size_t block_size,
                                              std::span<float> values);

}  // namespace quarn_runtime::blocked_data
