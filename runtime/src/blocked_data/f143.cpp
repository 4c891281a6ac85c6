#include "quarn/runtime/blocked_data/f143.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace quarn_runtime::blocked_data {
namespace {

// 2^exponent in single precision; exact for -149..127, +inf above.
float power_of_two(int exponent) { return std::ldexp(1.0f, exponent); }

// |value| x 2^-scale in single precision. 2^128 (scale -128) does not fit in a
// float, so it is applied as two exact doublings.
float scaled_magnitude(float value, std::int8_t scale) {
  const float magnitude = std::fabs(value);
  if (scale == -128) return magnitude * power_of_two(127) * 2.0f;
  return magnitude * power_of_two(-scale);
}

constexpr float SMALLEST_NORMAL = 0.0078125f;  // 2^-7
constexpr float ROUNDING_BIAS = 8388608.0f;    // 2^23: adding it rounds to an integer, ties to even

// The code of a scaled magnitude, with `sign` 0x00 or 0x80.
std::uint8_t encode_magnitude(float magnitude, std::uint8_t sign) {
  if (std::isnan(magnitude)) return 0x80;
  if (magnitude == 0.0f) return 0x00;
  if (!(magnitude < 240.0f)) return static_cast<std::uint8_t>(sign | 0x7F);
  if (magnitude < SMALLEST_NORMAL) {
    // magnitude x 1024 is exact and below 8; rounding may reach 8, the
    // smallest normal code. An underflow to 0 is +0 whatever the sign.
    const float k = (magnitude * 1024.0f + ROUNDING_BIAS) - ROUNDING_BIAS;
    if (k == 0.0f) return 0x00;
    return static_cast<std::uint8_t>(sign | static_cast<std::uint8_t>(k));
  }
  // Round the 23-bit mantissa to 3 bits, ties to even; a carry out of the
  // mantissa increments the exponent field, as the rule requires.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(magnitude);
  const std::uint32_t rounded = bits + 0x7FFFFu + ((bits >> 20) & 1u);
  const std::uint32_t exponent = (rounded >> 23) - 127u + 8u;  // in 1..16: magnitude is in [2^-7, 240)
  if (exponent > 15u) return static_cast<std::uint8_t>(sign | 0x7F);
  return static_cast<std::uint8_t>(sign | (exponent << 3) | ((rounded >> 20) & 7u));
}

std::uint8_t sign_of(float value) { return std::signbit(value) ? 0x80 : 0x00; }

std::string length_mismatch(std::size_t inputs, const char* input_name, std::size_t outputs,
                            const char* output_name) {
  return "f143 block length mismatch: " + std::to_string(inputs) + " " + input_name + " and " +
         std::to_string(outputs) + " " + output_name;
}

}  // namespace

std::int8_t f143_scale(std::span<const float> values) {
  // The largest finite magnitude, compared as bit patterns: for non-negative
  // floats the integer order is the numeric order, and every NaN or infinity
  // pattern (0x7F800000 and above) is dropped.
  std::uint32_t maximum_bits = 0;
  for (const float value : values) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value) & 0x7FFFFFFFu;
    const std::uint32_t finite = bits < 0x7F800000u ? bits : 0u;
    maximum_bits = finite > maximum_bits ? finite : maximum_bits;
  }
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
  return encode_magnitude(scaled_magnitude(value, scale), sign_of(value));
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
  if (values.size() != codes.size()) return fail(length_mismatch(values.size(), "values", codes.size(), "codes"));
  const std::int8_t scale = f143_scale(values);
  const float factor = power_of_two(-scale);  // the block scale is in -32..31
  for (std::size_t i = 0; i < values.size(); ++i) {
    codes[i] = encode_magnitude(std::fabs(values[i]) * factor, sign_of(values[i]));
  }
  return scale;
}

Result<void> f143_decode_block(std::span<const std::uint8_t> codes, std::int8_t scale, std::span<float> values) {
  if (codes.size() != values.size()) return fail(length_mismatch(codes.size(), "codes", values.size(), "values"));
  // Every code's value at this scale, computed once per block.
  std::array<float, 256> table;
  for (unsigned code = 0; code < 256; ++code) table[code] = f143_to_f32(static_cast<std::uint8_t>(code), scale);
  for (std::size_t i = 0; i < codes.size(); ++i) values[i] = table[codes[i]];
  return {};
}

}  // namespace quarn_runtime::blocked_data
