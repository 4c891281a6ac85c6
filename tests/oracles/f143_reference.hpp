// The f143 rules written out step by step with a logarithm and powers per
// value: the oracle the library's encoder and block operations must match.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace f143_reference {

// Finds the largest finite magnitude, skipping NaN and infinities, and takes the smallest power of
// two that brings it to 240 or below. For 100, log2(100 / 240) is about -1.26, which rounds up to
// -1.
inline std::int8_t scale(std::span<const float> values) {
  float maximum = 0.0f;
  for (const float value : values) {
    if (std::isfinite(value) && std::fabs(value) > maximum) maximum = std::fabs(value);
  }
  if (maximum == 0.0f) return 0;
  float result = std::ceil(std::log2(maximum / 240.0f));
  // The negated test also catches minus infinity, which log2 gives when a tiny maximum divided by
  // 240 underflows to zero.
  if (!(result >= -32.0f)) result = -32.0f;
  if (result > 31.0f) result = 31.0f;
  return static_cast<std::int8_t>(result);
}

inline std::uint8_t from_f32(float value, std::int8_t scale) {
  const int sign = std::signbit(value) ? 0x80 : 0x00;
  // 2^128 overflows a float, and zero times infinity would be NaN, so the factor is applied in two
  // finite steps.
  const float magnitude = scale == -128 ? std::fabs(value) * std::exp2(127.0f) * 2.0f
                                        : std::fabs(value) * std::exp2(static_cast<float>(-scale));
  if (std::isnan(magnitude)) return 0x80;
  if (magnitude == 0.0f) return 0x00;
  if (std::isinf(magnitude) || magnitude >= 240.0f) return static_cast<std::uint8_t>(sign + 0x7F);
  // Below 2^-7 the codes count units of 2^-10. A count of 8 runs on into 0x08, the first code with
  // a nonzero exponent field.
  if (magnitude < std::exp2(-7.0f)) {
    float k = std::nearbyint(magnitude * 1024.0f);
    if (k < 0.0f) k = 0.0f;
    if (k > 255.0f) k = 255.0f;
    if (k > 8.0f) k = 8.0f;
    if (k == 0.0f) return 0x00;
    return static_cast<std::uint8_t>(sign + static_cast<int>(k));
  }
  const float e = std::floor(std::log2(magnitude));
  int exponent = static_cast<int>(e) + 8;
  int mantissa = static_cast<int>(std::nearbyint((magnitude / std::exp2(e) - 1.0f) * 8.0f));
  // 7.75 gives exponent 10 and mantissa 7.5, rounded to 8; the carry makes it 11 and 0, code 0x58.
  if (mantissa == 8) {
    mantissa = 0;
    exponent += 1;
  }
  if (exponent <= 15) return static_cast<std::uint8_t>(sign + exponent * 8 + mantissa);
  return static_cast<std::uint8_t>(sign + 0x7F);
}

inline float to_f32(std::uint8_t bits, std::int8_t scale) {
  if (bits == 0x80) return std::numeric_limits<float>::quiet_NaN();
  const float sign = (bits & 0x80) != 0 ? -1.0f : 1.0f;
  const int exponent = (bits >> 3) & 0xF;
  const int mantissa = bits & 0x7;
  const float value = exponent == 0 ? static_cast<float>(mantissa) * std::exp2(-10.0f)
                                    : (1.0f + static_cast<float>(mantissa) / 8.0f) *
                                          std::exp2(static_cast<float>(exponent - 8));
  return sign * value * std::exp2(static_cast<float>(scale));
}

}  // namespace f143_reference
