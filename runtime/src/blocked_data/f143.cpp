#include "quarn/runtime/blocked_data/f143.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace quarn_runtime::blocked_data {
namespace {

// 2^exponent in single precision; exact for -149..127, +inf above. Normal
// powers are built from their bit pattern.
float power_of_two(int exponent) {
  if (exponent >= -126 && exponent <= 127) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(exponent + 127) << 23);
  }
  return std::ldexp(1.0f, exponent);
}

// 2^13: its unit in the last place is 2^-10, the spacing of subnormal codes.
constexpr float SUBNORMAL_BIAS = 8192.0f;
constexpr std::uint32_t SUBNORMAL_BIAS_BITS = 0x46000000u;

std::string length_mismatch(std::size_t inputs, const char* input_name, std::size_t outputs,
                            const char* output_name) {
  return "f143 block length mismatch: " + std::to_string(inputs) + " " + input_name + " and " +
         std::to_string(outputs) + " " + output_name;
}

// The bit pattern of |value|, or 0 for NaN and infinity.
inline std::int32_t finite_magnitude_bits(float value) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(value) & 0x7FFFFFFF;
  return bits < 0x7F800000 ? bits : 0;
}

// All ones when `condition` holds, else zero.
inline std::uint32_t mask(bool condition) { return 0u - static_cast<std::uint32_t>(condition); }

// The code of |value| x factor with the value's sign, computed without
// branches on 32-bit lanes so that the block loop vectorises. NaN gives 0x80;
// below 2^-7 the code is magnitude x 1024 rounded; else the exponent and the
// rounded mantissa, saturating at 0x7F; a zero code never carries the sign.
inline std::uint32_t encode_lane(std::uint32_t value_bits, float factor) {
  const std::uint32_t sign = (value_bits >> 24) & 0x80u;
  const float magnitude = std::bit_cast<float>(value_bits & 0x7FFFFFFFu) * factor;
  // The magnitude's sign bit is clear, so signed compares order the patterns.
  const auto ordered = std::bit_cast<std::int32_t>(magnitude);
  // Subnormal range: adding 2^13 rounds the magnitude to a multiple of 2^-10,
  // ties to even; the low bits of the sum are magnitude x 1024 rounded.
  const std::uint32_t small = std::bit_cast<std::uint32_t>(magnitude + SUBNORMAL_BIAS) - SUBNORMAL_BIAS_BITS;
  // Normal range: round the mantissa to 3 bits, ties to even, carrying into
  // the exponent, and rebias the exponent from 127 to 8. Magnitudes of 240 and
  // above (and infinity and NaN) are first clamped to 240, whose code 0x7F is
  // the saturated one.
  const std::uint32_t clamped = std::bit_cast<std::uint32_t>(magnitude < 240.0f ? magnitude : 240.0f);
  // (The rebias is folded into the rounding constant: 119 << 23 below the
  // pattern of 2^-7, so it never borrows for normal magnitudes.)
  const std::uint32_t normal = (clamped + (0x7FFFFu - (119u << 23)) + ((clamped >> 20) & 1u)) >> 20;
  // Lane masks (all ones or zero) select the result without branches.
  const std::uint32_t subnormal = mask(ordered < 0x3C000000);  // below 2^-7
  const std::uint32_t nan = mask(ordered > 0x7F800000);
  std::uint32_t code = (subnormal & small) | (~subnormal & normal);
  code |= sign & mask(code != 0u);
  return (nan & 0x80u) | (~nan & code);
}

// The block loop. It is compiled twice, for the baseline instruction set and
// for AVX2 (twice as many lanes), and the loader picks the one the processor
// supports. Both clones do the same single-precision operations, so the codes
// do not depend on the choice.
[[gnu::target_clones("avx2", "default")]] void encode_lanes(const float* in, std::uint8_t* out,
                                                            std::size_t count, float factor) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>(encode_lane(std::bit_cast<std::uint32_t>(in[i]), factor));
  }
}

}  // namespace

std::int8_t f143_scale(std::span<const float> values) {
  // The largest finite magnitude, compared as bit patterns: for non-negative
  // floats the integer order is the numeric order, and every NaN or infinity
  // pattern (0x7F800000 and above) is dropped.
  // Non-negative patterns below 0x7F800000 compare alike as signed integers,
  // which the vector units can take the maximum of. Sixteen running maxima
  // keep the loop from waiting on one dependency chain.
  constexpr std::size_t LANES = 16;
  std::int32_t lanes[LANES] = {};
  const float* data = values.data();
  const std::size_t count = values.size();
  std::size_t i = 0;
  for (; i + LANES <= count; i += LANES) {
    for (std::size_t j = 0; j < LANES; ++j) lanes[j] = std::max(lanes[j], finite_magnitude_bits(data[i + j]));
  }
  std::int32_t maximum_bits = 0;
  for (; i < count; ++i) maximum_bits = std::max(maximum_bits, finite_magnitude_bits(data[i]));
  for (const std::int32_t lane : lanes) maximum_bits = std::max(maximum_bits, lane);
  const float maximum = std::bit_cast<float>(maximum_bits);
  if (maximum == 0.0f) return 0;
  // A subnormal maximum makes the quotient 0 and its logarithm -inf; clamping
  // in floating point first keeps the conversion defined.
  float scale = std::ceil(std::log2(maximum / 240.0f));
  if (!(scale >= -32.0f)) scale = -32.0f;
  if (scale > 31.0f) scale = 31.0f;
  return static_cast<std::int8_t>(scale);
}

std::uint8_t f143_from_f32(float value, std::int8_t scale) {
  // 2^128 (scale -128) does not fit in a float: apply it as two exact doublings.
  const std::uint32_t code = scale == -128
                                 ? encode_lane(std::bit_cast<std::uint32_t>(value * power_of_two(127)), 2.0f)
                                 : encode_lane(std::bit_cast<std::uint32_t>(value), power_of_two(-scale));
  return static_cast<std::uint8_t>(code);
}

float f143_to_f32(std::uint8_t bits, std::int8_t scale) {
  if (bits == 0x80) return std::numeric_limits<float>::quiet_NaN();
  const float sign = (bits & 0x80) != 0 ? -1.0f : 1.0f;
  const int exponent = (bits >> 3) & 0xF;
  const int mantissa = bits & 0x7;
  const float value = exponent == 0
                          ? static_cast<float>(mantissa) * power_of_two(-10)
                          : (1.0f + static_cast<float>(mantissa) / 8.0f) * power_of_two(exponent - 8);
  return sign * value * power_of_two(scale);
}

Result<std::int8_t> f143_encode_block(std::span<const float> values, std::span<std::uint8_t> codes) {
  if (values.size() != codes.size())
    return fail(length_mismatch(values.size(), "values", codes.size(), "codes"));
  const std::int8_t scale = f143_scale(values);
  const float factor = power_of_two(-scale);  // the block scale is in -32..31
  encode_lanes(values.data(), codes.data(), values.size(), factor);
  return scale;
}

Result<void> f143_decode_block(std::span<const std::uint8_t> codes, std::int8_t scale,
                               std::span<float> values) {
  if (codes.size() != values.size())
    return fail(length_mismatch(codes.size(), "codes", values.size(), "values"));
  // Every code's value at this scale, computed once per block.
  std::array<float, 256> table;
  for (unsigned code = 0; code < 256; ++code)
    table[code] = f143_to_f32(static_cast<std::uint8_t>(code), scale);
  for (std::size_t i = 0; i < codes.size(); ++i) values[i] = table[codes[i]];
  return {};
}

}  // namespace quarn_runtime::blocked_data
