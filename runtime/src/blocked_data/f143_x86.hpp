// What the AVX2 loops (f143_avx2.cpp) and the AVX-512 loops (f143_avx512.cpp)
// share: the bit patterns of the f143 rules as 32-bit integers, the run and
// chunk sizes, the scales decoded without the portable code, and the forms a
// run of values is encoded in. Internal to the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn_runtime::blocked_data::detail::x86 {

inline constexpr std::int32_t LARGEST_FINITE_BITS = 0x7F7FFFFF;
inline constexpr std::int32_t BITS_240 = 0x43700000;
// Rounds a normal code's mantissa to 3 bits and rebiases its exponent from 127
// to 8 (119 << 23 lies below every pattern it is added to, so it never borrows).
inline constexpr std::int32_t NORMAL_ROUNDING = 0x7FFFF - (119 << 23);
inline constexpr std::int32_t SUBNORMAL_BIAS_BITS = 0x46000000;   // 2^13
inline constexpr std::int32_t SMALLEST_NORMAL_BITS = 0x3C000000;  // 2^-7
// The fraction field of 1.875 (240 = 1.875 x 2^7).
inline constexpr std::int32_t FRACTION_1_875 = 0x700000;

// Values encoded at a time: four AVX2 vectors, or two AVX-512 vectors.
inline constexpr std::size_t RUN = 32;
// Values a large block is taken in at a time (16 KB, within the first-level
// cache between reading for the maximum and encoding).
inline constexpr std::size_t CHUNK = 4096;
// Decoding at scales in this range gives only normal values or zero.
inline constexpr int DECODE_LOWEST_SCALE = -116;
inline constexpr int DECODE_HIGHEST_SCALE = 120;

// How a run of values is encoded: with saturation and NaN codes by the
// portable code, as normal codes only, or as finite codes up to 240.
enum class RunForm { General, Normal, Bounded };

// The patterns bounding a scale's forms: magnitudes above 240 x 2^scale
// saturate (or are NaN); from 2^(scale - 7) on, codes are normal.
constexpr std::int32_t saturating_bits(std::int8_t scale) { return BITS_240 + scale * (1 << 23); }
constexpr std::int32_t normal_bits(std::int8_t scale) { return (120 + scale) * (1 << 23); }

}  // namespace quarn_runtime::blocked_data::detail::x86
