#include "quarn/runtime/blocked_data/f143.hpp"

#include <cmath>
#include <limits>

namespace quarn_runtime::blocked_data {
namespace {

// 2^exponent in single precision; exact for -149..127, +inf above.
float power_of_two(int exponent) { return std::ldexp(1.0f, exponent); }

}  // namespace

std::int8_t f143_scale(std::span<const float> values) {
  float maximum = 0.0f;
  for (const float value : values) {
    if (std::isfinite(value)) {
      const float magnitude = std::fabs(value);
      if (magnitude > maximum) maximum = magnitude;
    }
  }
  if (maximum == 0.0f) return 0;
  // A subnormal maximum makes the quotient 0 and its logarithm -inf; clamping
  // in floating point first keeps the conversion defined.
  float scale = std::ceil(std::log2(maximum / 240.0f));
  if (!(scale >= -32.0f)) scale = -32.0f;
  if (scale > 31.0f) scale = 31.0f;
  return static_cast<std::int8_t>(scale);
}

std::uint8_t f143_from_f32(float value, std::int8_t scale) {
  const std::uint8_t sign = std::signbit(value) ? 0x80 : 0x00;
  float magnitude = std::fabs(value);
  if (scale == -128) {
    // 2^128 does not fit in a float: apply it as two exact doublings.
    magnitude = magnitude * power_of_two(127) * 2.0f;
  } else {
    magnitude = magnitude * power_of_two(-scale);
  }
  if (std::isnan(magnitude)) return 0x80;
  if (magnitude == 0.0f) return 0x00;
  if (std::isinf(magnitude) || magnitude >= 240.0f) return static_cast<std::uint8_t>(sign | 0x7F);
  if (magnitude < power_of_two(-7)) {
    float k = std::nearbyint(magnitude * 1024.0f);
    if (k > 8.0f) k = 8.0f;
    if (k == 0.0f) return 0x00;
    return static_cast<std::uint8_t>(sign | static_cast<std::uint8_t>(k));
  }
  const int e = static_cast<int>(std::floor(std::log2(magnitude)));
  int exponent = e + 8;
  int mantissa = static_cast<int>(std::nearbyint((magnitude / power_of_two(e) - 1.0f) * 8.0f));
  if (mantissa == 8) {
    mantissa = 0;
    exponent += 1;
  }
  if (exponent <= 15) return static_cast<std::uint8_t>(sign | (exponent << 3) | mantissa);
  return static_cast<std::uint8_t>(sign | 0x7F);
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

}  // namespace quarn_runtime::blocked_data
