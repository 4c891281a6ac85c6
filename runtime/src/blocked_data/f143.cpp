#include "quarn/runtime/blocked_data/f143.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "blocked_data/f143_kernels.hpp"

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
// 2^-7, the smallest normal code's value.
constexpr float SMALLEST_NORMAL = 0.0078125f;

// The pattern of the NaN that decoding gives for 0x80 (the quiet NaN).
constexpr std::uint32_t QUIET_NAN_BITS = 0x7FC00000u;

std::string length_mismatch(std::size_t inputs, const char* input_name, std::size_t outputs,
                            const char* output_name) {
  return "f143 block length mismatch: " + std::to_string(inputs) + " " + input_name + " and " +
         std::to_string(outputs) + " " + output_name;
}

// The bit pattern of |value|, or 0 for NaN and infinity.
[[gnu::always_inline]] inline std::int32_t finite_magnitude_bits(float value) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(value) & 0x7FFFFFFF;
  return bits < 0x7F800000 ? bits : 0;
}

// All ones when `condition` holds, else zero.
inline std::uint32_t mask(bool condition) { return 0u - static_cast<std::uint32_t>(condition); }

// The code of a scaled magnitude (not NaN), given `bounded`, the magnitude
// limited to 2^-7 .. 240, without branches on 32-bit lanes so that the block
// loops vectorise.
// - Below 2^-7 (subnormal codes): adding 2^13 rounds the magnitude to a
//   multiple of 2^-10, ties to even; the low bits of the sum are magnitude x
//   1024 rounded, 0 .. 8 (8 is the smallest normal code).
// - From 2^-7 on: the bounded magnitude's mantissa rounded to 3 bits, ties to
//   even, carrying into the exponent, and the exponent rebiased from 127 to 8
//   (folded into the rounding constant: 119 << 23 lies below the pattern of
//   2^-7, so it never borrows). Magnitudes of 240 and above, infinity
//   included, are bounded to 240, whose code 0x7F is the saturated one.
// Each form is the code where it applies and at least the code elsewhere (below
// 2^-7 the bounded form gives 8, from 2^-7 on magnitude x 1024 outgrows the
// code), so the smaller of the two is the code.
[[gnu::always_inline]] inline std::uint32_t magnitude_code(float magnitude, float bounded) {
  const std::uint32_t small = std::bit_cast<std::uint32_t>(magnitude + SUBNORMAL_BIAS) - SUBNORMAL_BIAS_BITS;
  const auto bounded_bits = std::bit_cast<std::uint32_t>(bounded);
  const std::uint32_t normal = (bounded_bits + (0x7FFFFu - (119u << 23)) + ((bounded_bits >> 20) & 1u)) >> 20;
  return std::min(small, normal);
}

// The code with the value's sign, which a zero code never carries.
[[gnu::always_inline]] inline std::uint32_t with_sign(std::uint32_t code, std::uint32_t value_bits) {
  return code | ((value_bits >> 24) & 0x80u & mask(code != 0u));
}

// The code of |value| x factor with the value's sign: saturating, NaN to 0x80.
[[gnu::always_inline]] inline std::uint32_t encode_lane(std::uint32_t value_bits, float factor) {
  const float magnitude = std::bit_cast<float>(value_bits & 0x7FFFFFFFu) * factor;
  // NaN passes the lower bound and is bounded to 240; it gets its code below.
  const float at_least_normal = magnitude < SMALLEST_NORMAL ? SMALLEST_NORMAL : magnitude;
  const float bounded = at_least_normal < 240.0f ? at_least_normal : 240.0f;
  const std::uint32_t code = with_sign(magnitude_code(magnitude, bounded), value_bits);
  // The magnitude's sign bit is clear, so a signed compare finds NaN.
  const std::uint32_t nan = mask(std::bit_cast<std::int32_t>(magnitude) > 0x7F800000);
  return (nan & 0x80u) | (~nan & code);
}

// The same for a value of a block known to hold finite values only whose
// scaled magnitudes are at most 240: nothing to saturate, no NaN.
[[gnu::always_inline]] inline std::uint32_t encode_bounded_lane(std::uint32_t value_bits, float factor) {
  const float magnitude = std::bit_cast<float>(value_bits & 0x7FFFFFFFu) * factor;
  const float bounded = magnitude < SMALLEST_NORMAL ? SMALLEST_NORMAL : magnitude;
  return with_sign(magnitude_code(magnitude, bounded), value_bits);
}

// The same for a value whose scaled magnitude is known to lie in 2^-7 .. 240:
// always a normal code, never zero, so it always carries the sign.
[[gnu::always_inline]] inline std::uint32_t encode_normal_lane(std::uint32_t value_bits, float factor) {
  const auto bits = std::bit_cast<std::uint32_t>(std::bit_cast<float>(value_bits & 0x7FFFFFFFu) * factor);
  const std::uint32_t code = (bits + (0x7FFFFu - (119u << 23)) + ((bits >> 20) & 1u)) >> 20;
  return code | ((value_bits >> 24) & 0x80u);
}

// The largest finite magnitude of `count` values, as a bit pattern (0 when
// there is none). For non-negative floats the integer order is the numeric
// order, and every NaN or infinity pattern is dropped; patterns below
// 0x7F800000 compare alike as signed integers, which the vector units can take
// the maximum of.
[[gnu::always_inline]] inline std::int32_t maximum_magnitude_bits(const float* values, std::size_t count) {
  // Sixteen running maxima keep a long loop from waiting on one dependency
  // chain.
  constexpr std::size_t LANES = 16;
  std::int32_t lanes[LANES] = {};
  std::size_t i = 0;
  for (; i + LANES <= count; i += LANES) {
    for (std::size_t j = 0; j < LANES; ++j)
      lanes[j] = std::max(lanes[j], finite_magnitude_bits(values[i + j]));
  }
  std::int32_t maximum = 0;
  for (; i < count; ++i) maximum = std::max(maximum, finite_magnitude_bits(values[i]));
  for (const std::int32_t lane : lanes) maximum = std::max(maximum, lane);
  return maximum;
}

// The largest magnitudes of a block as bit patterns: of its finite values
// (which chooses the scale; 0 when there is none) and of all its values (above
// the finite ones only when the block holds an infinity or a NaN).
// (Trivial records without member initializers: Clang does not emit the
// implicit constructors that the instruction-set clones would call.)
struct Maxima {
  std::int32_t finite;
  std::int32_t any;
};

[[gnu::always_inline]] inline Maxima block_maxima(const float* values, std::size_t count) {
  constexpr std::size_t LANES = 16;
  std::int32_t finite[LANES] = {};
  std::int32_t any[LANES] = {};
  std::size_t i = 0;
  for (; i + LANES <= count; i += LANES) {
    for (std::size_t j = 0; j < LANES; ++j) {
      const std::int32_t bits = std::bit_cast<std::int32_t>(values[i + j]) & 0x7FFFFFFF;
      any[j] = std::max(any[j], bits);
      finite[j] = std::max(finite[j], bits < 0x7F800000 ? bits : 0);
    }
  }
  Maxima maxima{};
  for (; i < count; ++i) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(values[i]) & 0x7FFFFFFF;
    maxima.any = std::max(maxima.any, bits);
    maxima.finite = std::max(maxima.finite, bits < 0x7F800000 ? bits : 0);
  }
  for (std::size_t j = 0; j < LANES; ++j) {
    maxima.any = std::max(maxima.any, any[j]);
    maxima.finite = std::max(maxima.finite, finite[j]);
  }
  return maxima;
}

// The same for a block of a size known at compile time, reduced in one go.
template <std::size_t COUNT>
[[gnu::always_inline]] inline Maxima block_maxima(const float* values) {
  Maxima maxima{};
  for (std::size_t i = 0; i < COUNT; ++i) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(values[i]) & 0x7FFFFFFF;
    maxima.any = std::max(maxima.any, bits);
    maxima.finite = std::max(maxima.finite, bits < 0x7F800000 ? bits : 0);
  }
  return maxima;
}

// The largest magnitude of a block of COUNT values and its smallest, as bit
// patterns, in one pass; and the largest finite magnitude, which takes a
// second pass only when the block holds an infinity or a NaN.
struct Extremes {
  Maxima maxima{};
  std::int32_t smallest;
};

template <std::size_t COUNT>
[[gnu::always_inline]] inline Extremes block_extremes(const float* values) {
  std::int32_t largest = 0;
  std::int32_t smallest = 0x7F800000;
  for (std::size_t i = 0; i < COUNT; ++i) {
    const std::int32_t bits = std::bit_cast<std::int32_t>(values[i]) & 0x7FFFFFFF;
    largest = std::max(largest, bits);
    smallest = std::min(smallest, bits);
  }
  if (largest >= 0x7F800000) return {block_maxima<COUNT>(values), smallest};
  return {{largest, largest}, smallest};
}

// Whether every value of a block with these maxima is finite and at most 240
// once scaled by `factor`, so that the lanes need not saturate or find NaN.
[[gnu::always_inline]] inline bool bounded_block(const Maxima& maxima, float factor) {
  return maxima.any < 0x7F800000 && std::bit_cast<float>(maxima.finite) * factor <= 240.0f;
}

// The literal rule for the scale of a block whose largest finite magnitude is
// `maximum` (> 0): ceil(log2(maximum / 240)) in single precision, clamped.
std::int8_t scale_by_logarithm(float quotient) {
  // A subnormal maximum makes the quotient 0 and its logarithm -inf; clamping
  // in floating point first keeps the conversion defined.
  float scale = std::ceil(std::log2(quotient));
  if (!(scale >= -32.0f)) scale = -32.0f;
  if (scale > 31.0f) scale = 31.0f;
  return static_cast<std::int8_t>(scale);
}

// Quotients whose fraction field is at least this are far enough above their
// power of two 2^e that the single-precision logarithm lies strictly between
// e and e + 1 (for e in -32..30 the gap e + 2^-13 exceeds the logarithm's unit
// in the last place, at most 2^-19, many times over), so the scale is e + 1.
constexpr std::uint32_t NEAR_POWER_FRACTION = 1u << 10;
constexpr std::uint32_t QUOTIENT_LOW_BITS = 0x2F800000u;   // 2^-32
constexpr std::uint32_t QUOTIENT_HIGH_BITS = 0x4F000000u;  // 2^31

// The scale of a block from its largest finite magnitude's bit pattern,
// exactly the literal rule: a power of two has an exact logarithm, and every
// other quotient's scale is its exponent plus one, except just above a power
// of two, where the rounding of the logarithm decides and the rule itself is
// evaluated. Quotients up to 2^-32 clamp to -32, from 2^31 on to 31.
[[gnu::always_inline]] inline std::int8_t scale_of_maximum(std::int32_t maximum_bits) {
  if (maximum_bits == 0) return 0;
  const float quotient = std::bit_cast<float>(maximum_bits) / 240.0f;
  const auto bits = std::bit_cast<std::uint32_t>(quotient);
  if (bits <= QUOTIENT_LOW_BITS) return -32;
  if (bits >= QUOTIENT_HIGH_BITS) return 31;
  const auto exponent = static_cast<std::int8_t>(static_cast<int>(bits >> 23) - 127);  // -32..30
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  if (fraction == 0) return exponent;
  if (fraction >= NEAR_POWER_FRACTION) return static_cast<std::int8_t>(exponent + 1);
  return scale_by_logarithm(quotient);
}

// Encodes a run of COUNT values of a bounded block (finite, scaled magnitudes
// at most 240). When the smallest magnitude of the run scales to at least
// 2^-7, which is the common case away from zeros, every code is normal and
// the lanes skip the subnormal and zero forms.
template <std::size_t COUNT>
[[gnu::always_inline]] inline void encode_bounded_values(const float* values, std::uint8_t* codes,
                                                         float factor, std::int32_t minimum) {
  if (std::bit_cast<float>(minimum) * factor >= SMALLEST_NORMAL) {
    for (std::size_t i = 0; i < COUNT; ++i) {
      codes[i] =
          static_cast<std::uint8_t>(encode_normal_lane(std::bit_cast<std::uint32_t>(values[i]), factor));
    }
  } else {
    for (std::size_t i = 0; i < COUNT; ++i) {
      codes[i] =
          static_cast<std::uint8_t>(encode_bounded_lane(std::bit_cast<std::uint32_t>(values[i]), factor));
    }
  }
}

// The same, finding the run's smallest magnitude (as a bit pattern) first.
template <std::size_t COUNT>
[[gnu::always_inline]] inline void encode_bounded_run(const float* values, std::uint8_t* codes,
                                                      float factor) {
  std::int32_t minimum = 0x7F800000;
  for (std::size_t i = 0; i < COUNT; ++i) {
    minimum = std::min(minimum, std::bit_cast<std::int32_t>(values[i]) & 0x7FFFFFFF);
  }
  encode_bounded_values<COUNT>(values, codes, factor, minimum);
}

// Values per run of a bounded block that decides on the lanes by itself.
constexpr std::size_t RUN = 32;

// Encodes `count` values with one factor (2^-scale), `BOUNDED` when the block
// is known to need neither saturation nor NaN codes.
// With `ahead`, the bounded runs also fetch as many values from there, a run
// at a time.
template <bool BOUNDED>
[[gnu::always_inline]] inline void encode_run(const float* values, std::uint8_t* codes, std::size_t count,
                                              float factor, const float* ahead = nullptr) {
  std::size_t i = 0;
  if constexpr (BOUNDED) {
    for (; i + RUN <= count; i += RUN) {
      if (ahead != nullptr) {
        for (std::size_t line = 0; line < RUN; line += 16) __builtin_prefetch(ahead + i + line);
      }
      encode_bounded_run<RUN>(values + i, codes + i, factor);
    }
  }
  for (; i < count; ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(values[i]);
    codes[i] =
        static_cast<std::uint8_t>(BOUNDED ? encode_bounded_lane(bits, factor) : encode_lane(bits, factor));
  }
}

template <std::size_t COUNT, bool BOUNDED>
[[gnu::always_inline]] inline void encode_run(const float* values, std::uint8_t* codes, float factor) {
  if constexpr (BOUNDED && COUNT % RUN == 0) {
    for (std::size_t i = 0; i < COUNT; i += RUN) encode_bounded_run<RUN>(values + i, codes + i, factor);
  } else {
    for (std::size_t i = 0; i < COUNT; ++i) {
      const auto bits = std::bit_cast<std::uint32_t>(values[i]);
      codes[i] =
          static_cast<std::uint8_t>(BOUNDED ? encode_bounded_lane(bits, factor) : encode_lane(bits, factor));
    }
  }
}

[[gnu::always_inline]] inline void encode_run(const float* values, std::uint8_t* codes, std::size_t count,
                                              const Maxima& maxima, std::int8_t scale,
                                              const float* ahead = nullptr) {
  const float factor = power_of_two(-scale);
  if (bounded_block(maxima, factor)) {
    encode_run<true>(values, codes, count, factor, ahead);
  } else {
    encode_run<false>(values, codes, count, factor);
  }
}

// Asks for `count` values from memory ahead of their use, a cache line (16
// values) at a time. Spread over the work, a few lines at a time, the fetches
// overlap the encoding; with one pass that only reads before each part, the
// loop would wait for memory and compute in turn.
[[gnu::always_inline]] inline void prefetch(const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; i += 16) __builtin_prefetch(values + i);
}

// How many values ahead the small-block loop fetches.
constexpr std::size_t AHEAD = 2048;

// Values a large block is taken in at a time: small enough that a chunk read
// for its maximum is still in the first-level cache when it is encoded.
constexpr std::size_t CHUNK = 4096;

// Encodes one block and returns its scale. A block of at most CHUNK values is
// read twice (maxima, then codes) while it stays in cache. A larger block is
// encoded in one pass over memory: each chunk is encoded at the scale of the
// maximum so far, and when the final scale is known the chunks encoded at an
// earlier, different scale are encoded again. On most data the scale settles
// within the first chunks, so the values are read from memory about once
// instead of twice; on data whose maximum keeps growing it costs a second pass.
[[gnu::always_inline]] inline std::int8_t encode_one_block(const float* values, std::uint8_t* codes,
                                                           std::size_t count) {
  if (count <= CHUNK) {
    const Maxima maxima = block_maxima(values, count);
    const std::int8_t scale = scale_of_maximum(maxima.finite);
    encode_run(values, codes, count, maxima, scale);
    return scale;
  }
  Maxima maxima{};
  std::int8_t scale = 0;
  std::size_t stale_end = 0;  // chunks before this were encoded at another scale
  for (std::size_t start = 0; start < count; start += CHUNK) {
    const std::size_t length = std::min(CHUNK, count - start);
    const Maxima chunk = block_maxima(values + start, length);
    maxima.any = std::max(maxima.any, chunk.any);
    if (chunk.finite > maxima.finite) {
      maxima.finite = chunk.finite;
      const std::int8_t next = scale_of_maximum(maxima.finite);
      if (next != scale) {
        scale = next;
        stale_end = start;
      }
    }
    // Fetch the next chunk while this one is encoded from the cache.
    encode_run(values + start, codes + start, length, chunk, scale,
               start + 2 * CHUNK <= count ? values + start + CHUNK : nullptr);
  }
  encode_run(values, codes, stale_end, maxima, scale);
  return scale;
}

// Blocks of a size known at compile time, in groups: the maxima of a group's
// blocks, then their scales, then their codes, so that the scale of one block
// does not wait for the previous block's codes. The loops over a block unroll
// into whole vectors.
template <std::size_t SIZE>
[[gnu::always_inline]] inline void encode_fixed_blocks(const float* values, std::size_t count,
                                                       std::uint8_t* codes, std::int8_t* scales) {
  constexpr std::size_t GROUP = 8;
  const std::size_t whole = count / SIZE;
  for (std::size_t first = 0; first < whole; first += GROUP) {
    const std::size_t blocks = std::min(GROUP, whole - first);
    Extremes extremes[GROUP] = {};
    for (std::size_t b = 0; b < blocks; ++b) extremes[b] = block_extremes<SIZE>(values + (first + b) * SIZE);
    for (std::size_t b = 0; b < blocks; ++b) scales[first + b] = scale_of_maximum(extremes[b].maxima.finite);
    for (std::size_t b = 0; b < blocks; ++b) {
      const float* in = values + (first + b) * SIZE;
      std::uint8_t* out = codes + (first + b) * SIZE;
      const float factor = power_of_two(-scales[first + b]);
      if ((first + b) * SIZE + AHEAD + SIZE <= count) prefetch(in + AHEAD, SIZE);
      if (bounded_block(extremes[b].maxima, factor)) {
        encode_bounded_values<SIZE>(in, out, factor, extremes[b].smallest);
      } else {
        encode_run<SIZE, false>(in, out, factor);
      }
    }
  }
  if (whole * SIZE < count) {
    scales[whole] = encode_one_block(values + whole * SIZE, codes + whole * SIZE, count - whole * SIZE);
  }
}

// The block loops. Each is compiled twice, for the baseline instruction set
// and for AVX2 (twice as many lanes), and the loader picks the one the
// processor supports. Both clones do the same single-precision operations, so
// the results do not depend on the choice. The helpers they use are forced
// inline: a call would reach the one copy compiled for the baseline set.
[[gnu::target_clones("avx2", "default")]] std::int32_t maximum_magnitude_bits_cloned(const float* values,
                                                                                     std::size_t count) {
  return maximum_magnitude_bits(values, count);
}

[[gnu::target_clones("avx2", "default")]] void encode_blocks_cloned(const float* values, std::size_t count,
                                                                    std::size_t block_size,
                                                                    std::uint8_t* codes,
                                                                    std::int8_t* scales) {
  switch (block_size) {
    case 16:
      return encode_fixed_blocks<16>(values, count, codes, scales);
    case 32:
      return encode_fixed_blocks<32>(values, count, codes, scales);
    case 64:
      return encode_fixed_blocks<64>(values, count, codes, scales);
    default:
      break;
  }
  for (std::size_t start = 0, block = 0; start < count; start += block_size, ++block) {
    scales[block] = encode_one_block(values + start, codes + start, std::min(block_size, count - start));
  }
}

// The value of a code at scale 0 with its sign, then times 2^scale (`factor`),
// the same single-precision product as `f143_to_f32`, without branches so that
// the loop vectorises. The magnitude is exact: normal codes are a float with
// the exponent rebiased and the mantissa in the top fraction bits; subnormal
// codes are (1 + M/8) x 2^-7 - 2^-7 = M x 2^-10. The sign is applied after the
// product, which rounds alike for both signs; 0x80 is NaN.
[[gnu::always_inline]] inline float decode_lane(std::uint32_t code, float factor) {
  const std::uint32_t exponent = (code >> 3) & 0xFu;
  const std::uint32_t mantissa = code & 0x7u;
  const std::uint32_t subnormal = mask(exponent == 0);
  const std::uint32_t biased = exponent + 119u + (subnormal & 1u);
  const float offset = std::bit_cast<float>(subnormal & 0x3C000000u);  // 2^-7 or 0
  const float magnitude = std::bit_cast<float>((biased << 23) | (mantissa << 20)) - offset;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(magnitude * factor) | ((code & 0x80u) << 24);
  const std::uint32_t nan = mask(code == 0x80u);
  return std::bit_cast<float>((nan & QUIET_NAN_BITS) | (~nan & bits));
}

[[gnu::always_inline]] inline void decode_run(const std::uint8_t* codes, float* values, std::size_t count,
                                              float factor) {
  for (std::size_t i = 0; i < count; ++i) values[i] = decode_lane(codes[i], factor);
}

template <std::size_t SIZE>
[[gnu::always_inline]] inline void decode_fixed_blocks(const std::uint8_t* codes, std::size_t count,
                                                       const std::int8_t* scales, float* values) {
  const std::size_t whole = count / SIZE;
  for (std::size_t block = 0; block < whole; ++block) {
    const float factor = power_of_two(scales[block]);
    for (std::size_t i = 0; i < SIZE; ++i)
      values[block * SIZE + i] = decode_lane(codes[block * SIZE + i], factor);
  }
  if (whole * SIZE < count) {
    decode_run(codes + whole * SIZE, values + whole * SIZE, count - whole * SIZE,
               power_of_two(scales[whole]));
  }
}

[[gnu::target_clones("avx2", "default")]] void decode_blocks_cloned(const std::uint8_t* codes,
                                                                    std::size_t count,
                                                                    const std::int8_t* scales,
                                                                    std::size_t block_size, float* values) {
  switch (block_size) {
    case 16:
      return decode_fixed_blocks<16>(codes, count, scales, values);
    case 32:
      return decode_fixed_blocks<32>(codes, count, scales, values);
    case 64:
      return decode_fixed_blocks<64>(codes, count, scales, values);
    default:
      break;
  }
  for (std::size_t start = 0, block = 0; start < count; start += block_size, ++block) {
    decode_run(codes + start, values + start, std::min(block_size, count - start),
               power_of_two(scales[block]));
  }
}

// ceil(count / block_size) for block_size > 0.
std::size_t block_count(std::size_t count, std::size_t block_size) {
  return count / block_size + (count % block_size != 0 ? 1 : 0);
}

// The checks shared by encoding and decoding many blocks.
Result<void> check_blocks(std::size_t inputs, const char* input_name, std::size_t outputs,
                          const char* output_name, std::size_t scales, std::size_t block_size) {
  if (block_size == 0) return fail("f143 block size must be at least 1");
  if (inputs != outputs) return fail(length_mismatch(inputs, input_name, outputs, output_name));
  const std::size_t blocks = block_count(inputs, block_size);
  if (scales != blocks) {
    return fail("f143 scale count mismatch: " + std::to_string(inputs) + " " + input_name + " in blocks of " +
                std::to_string(block_size) + " need " + std::to_string(blocks) + " scales, got " +
                std::to_string(scales));
  }
  return {};
}

}  // namespace

std::int8_t f143_scale(std::span<const float> values) {
  return scale_of_maximum(maximum_magnitude_bits_cloned(values.data(), values.size()));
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
  if (values.empty()) return std::int8_t{0};
  std::int8_t scale = 0;
  detail::f143_encode_blocks(detail::f143_best_kernels(), values.data(), values.size(), values.size(),
                             codes.data(), &scale);
  return scale;
}

Result<void> f143_decode_block(std::span<const std::uint8_t> codes, std::int8_t scale,
                               std::span<float> values) {
  if (codes.size() != values.size())
    return fail(length_mismatch(codes.size(), "codes", values.size(), "values"));
  if (codes.empty()) return {};
  detail::f143_decode_blocks(detail::f143_best_kernels(), codes.data(), codes.size(), &scale, codes.size(),
                             values.data());
  return {};
}

Result<void> f143_encode_blocks(std::span<const float> values, std::size_t block_size,
                                std::span<std::uint8_t> codes, std::span<std::int8_t> scales) {
  if (auto checked = check_blocks(values.size(), "values", codes.size(), "codes", scales.size(), block_size);
      !checked)
    return checked;
  detail::f143_encode_blocks(detail::f143_best_kernels(), values.data(), values.size(), block_size,
                             codes.data(), scales.data());
  return {};
}

Result<void> f143_decode_blocks(std::span<const std::uint8_t> codes, std::span<const std::int8_t> scales,
                                std::size_t block_size, std::span<float> values) {
  if (auto checked = check_blocks(codes.size(), "codes", values.size(), "values", scales.size(), block_size);
      !checked)
    return checked;
  detail::f143_decode_blocks(detail::f143_best_kernels(), codes.data(), codes.size(), scales.data(),
                             block_size, values.data());
  return {};
}

namespace detail {

bool f143_kernels_supported(F143Kernels kernels) {
#if defined(__x86_64__) || defined(__i386__)
  // Reads the processor's features if that has not happened yet (a call from
  // a static initializer can come first); cheap afterwards.
  __builtin_cpu_init();
#endif
  switch (kernels) {
    case F143Kernels::Portable:
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case F143Kernels::Avx2:
      return __builtin_cpu_supports("avx2") != 0;
    case F143Kernels::Avx512:
      return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
#else
    case F143Kernels::Avx2:
    case F143Kernels::Avx512:
      return false;
#endif
  }
  return false;
}

F143Kernels f143_best_kernels() {
  for (const F143Kernels kernels : {F143Kernels::Avx512, F143Kernels::Avx2}) {
    if (f143_kernels_supported(kernels)) return kernels;
  }
  return F143Kernels::Portable;
}

void f143_encode_blocks(F143Kernels kernels, const float* values, std::size_t count, std::size_t block_size,
                        std::uint8_t* codes, std::int8_t* scales) {
#if defined(__x86_64__) || defined(__i386__)
  if (kernels == F143Kernels::Avx2) return f143_encode_blocks_avx2(values, count, block_size, codes, scales);
  if (kernels == F143Kernels::Avx512)
    return f143_encode_blocks_avx512(values, count, block_size, codes, scales);
#endif
  (void)kernels;
  encode_blocks_cloned(values, count, block_size, codes, scales);
}

void f143_decode_blocks(F143Kernels kernels, const std::uint8_t* codes, std::size_t count,
                        const std::int8_t* scales, std::size_t block_size, float* values) {
#if defined(__x86_64__) || defined(__i386__)
  if (kernels == F143Kernels::Avx2) return f143_decode_blocks_avx2(codes, count, scales, block_size, values);
  if (kernels == F143Kernels::Avx512)
    return f143_decode_blocks_avx512(codes, count, scales, block_size, values);
#endif
  (void)kernels;
  decode_blocks_cloned(codes, count, scales, block_size, values);
}

std::int8_t f143_scale_of_maximum(std::int32_t maximum_bits) { return scale_of_maximum(maximum_bits); }

std::int32_t f143_finite_maximum_bits(const float* values, std::size_t count) {
  return maximum_magnitude_bits_cloned(values, count);
}

void f143_encode_at_scale(const float* values, std::uint8_t* codes, std::size_t count, std::int8_t scale) {
  encode_run<false>(values, codes, count, power_of_two(-scale));
}

void f143_decode_at_scale(const std::uint8_t* codes, float* values, std::size_t count, std::int8_t scale) {
  decode_run(codes, values, count, power_of_two(scale));
}

}  // namespace detail

}  // namespace quarn_runtime::blocked_data
