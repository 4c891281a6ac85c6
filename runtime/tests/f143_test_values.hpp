// Values the f143 tests share: float landmarks, a comparison that takes any
// NaN as equal, and a tensor of mixed regions.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace f143_test {

inline constexpr float INF = std::numeric_limits<float>::infinity();
inline constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Same value, or both NaN.
inline bool same_float(float left, float right) {
  return std::bit_cast<std::uint32_t>(left) == std::bit_cast<std::uint32_t>(right) ||
         (std::isnan(left) && std::isnan(right));
}

// Blocks with zeros only, NaNs or infinities only, values that underflow,
// values at their own magnitude per region, and random bit patterns.
inline std::vector<float> mixed_values(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_int_distribution<int> magnitude(-40, 40);
  std::vector<float> values(count);
  for (std::size_t start = 0; start < count; start += 37) {
    const std::size_t end = std::min(count, start + 37);
    const int kind = static_cast<int>(start / 37 % 6);
    const float factor = std::ldexp(1.0f, magnitude(random));
    for (std::size_t i = start; i < end; ++i) {
      switch (kind) {
        case 0:
          values[i] = 0.0f;
          break;
        case 1:
          values[i] = i % 2 == 0 ? NaN : -INF;
          break;
        case 2:
          values[i] = std::bit_cast<float>(bits(random));
          break;
        case 3:
          values[i] = std::ldexp(normal(random), -140);
          break;
        default:
          values[i] = normal(random) * factor;
          break;
      }
    }
  }
  return values;
}

}  // namespace f143_test
