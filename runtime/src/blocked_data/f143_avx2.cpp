// AVX2 loops for encoding and decoding many f143 blocks, eight lanes at a
// time (the AVX-512 loops in f143_avx512.cpp have the same structure with
// sixteen, and the rounding of magnitudes to codes is the one both take from
// f143_x86_rounding.hpp). Written with the compilers' intrinsics so that GCC and Clang emit
// the same short sequences; each function carries its target attribute and
// runs only after `f143_kernels_supported` said yes for AVX2.
//
// Every result is the one of the per-value rules: the loops take a shorter
// form only where it is exact (see each form) and hand every other run of
// values to the portable code.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "blocked_data/f143_kernels.hpp"
#include "blocked_data/f143_x86.hpp"

#define QUARN_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline
#define QUARN_F143_LANES_FUNCTION QUARN_AVX2
#include "blocked_data/f143_x86_rounding.hpp"

namespace quarn_runtime::blocked_data::detail {

using namespace x86;

namespace {

namespace avx2 {

QUARN_AVX2 __m256i load(const float* values) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
}

QUARN_AVX2 __m256i magnitude(__m256i bits) { return _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFFFF)); }

// The eight lanes the shared rounding works on (f143_x86_rounding.hpp).
struct Lanes {
  using Int = __m256i;
  using Float = __m256;
  QUARN_AVX2 static Int ints(std::int32_t value) { return _mm256_set1_epi32(value); }
  QUARN_AVX2 static Float floats(float value) { return _mm256_set1_ps(value); }
  QUARN_AVX2 static Int add(Int a, Int b) { return _mm256_add_epi32(a, b); }
  QUARN_AVX2 static Int sub(Int a, Int b) { return _mm256_sub_epi32(a, b); }
  QUARN_AVX2 static Int bit_and(Int a, Int b) { return _mm256_and_si256(a, b); }
  template <int N>
  QUARN_AVX2 static Int shift_right(Int a) {
    return _mm256_srli_epi32(a, N);
  }
  QUARN_AVX2 static Int min_unsigned(Int a, Int b) { return _mm256_min_epu32(a, b); }
  QUARN_AVX2 static Float add_floats(Float a, Float b) { return _mm256_add_ps(a, b); }
  QUARN_AVX2 static Float mul_floats(Float a, Float b) { return _mm256_mul_ps(a, b); }
  QUARN_AVX2 static Float max_floats(Float a, Float b) { return _mm256_max_ps(a, b); }
  QUARN_AVX2 static Float as_floats(Int a) { return _mm256_castsi256_ps(a); }
  QUARN_AVX2 static Int as_ints(Float a) { return _mm256_castps_si256(a); }
};

using ScaleForm = x86::ScaleForm<Lanes>;

// Four vectors of codes below 0x80 as 32 bytes in order, with the sign of
// the four vectors of values: signed saturation keeps each value's sign in
// the byte's top bit, and both packings interleave alike. With `drop_zero`,
// zero codes stay unsigned.
template <bool DROP_ZERO>
QUARN_AVX2 void store_codes(std::uint8_t* out, const __m256i codes[4], const __m256i bits[4]) {
  const __m256i packed =
      _mm256_packs_epi16(_mm256_packs_epi32(codes[0], codes[1]), _mm256_packs_epi32(codes[2], codes[3]));
  __m256i signs = _mm256_and_si256(
      _mm256_packs_epi16(_mm256_packs_epi32(bits[0], bits[1]), _mm256_packs_epi32(bits[2], bits[3])),
      _mm256_set1_epi8(static_cast<char>(0x80)));
  if constexpr (DROP_ZERO) {
    signs = _mm256_andnot_si256(_mm256_cmpeq_epi8(packed, _mm256_setzero_si256()), signs);
  }
  const __m256i ordered =
      _mm256_permutevar8x32_epi32(_mm256_or_si256(packed, signs), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), ordered);
}

// Encodes a run of 32 values at `form`'s scale in the given way.
QUARN_AVX2 void encode_run(const float* values, std::uint8_t* codes, const ScaleForm& form, RunForm way) {
  if (way == RunForm::General) {
    f143_encode_at_scale(values, codes, RUN, form.scale);
    return;
  }
  __m256i bits[4];
  __m256i out[4];
  for (int i = 0; i < 4; ++i) bits[i] = load(values + 8 * i);
  if (way == RunForm::Normal) {
    for (int i = 0; i < 4; ++i) out[i] = normal_codes<Lanes>(magnitude(bits[i]), form.exponent);
    store_codes<false>(codes, out, bits);
  } else {
    for (int i = 0; i < 4; ++i) out[i] = bounded_codes<Lanes>(magnitude(bits[i]), form.factor);
    store_codes<true>(codes, out, bits);
  }
}

QUARN_AVX2 std::int32_t horizontal_max(__m256i v) {
  __m128i x = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_max_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_max_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return _mm_cvtsi128_si32(x);
}

// Asks for the cache lines of a run of values from memory ahead of their use.
QUARN_AVX2 void prefetch_run(const float* values) {
  for (std::size_t line = 0; line < RUN; line += 16)
    _mm_prefetch(reinterpret_cast<const char*>(values + line), _MM_HINT_T0);
}

// Encodes `count` values at one scale, a run at a time; each run is checked
// against the scale's bounds lane by lane. A tail shorter than a run takes
// the portable code. With `ahead`, also fetches as many values from there.
QUARN_AVX2 void encode_at_scale(const float* values, std::uint8_t* codes, std::size_t count,
                                const ScaleForm& form, const float* ahead = nullptr) {
  const __m256i saturating = _mm256_set1_epi32(form.saturating);
  const __m256i normal = _mm256_set1_epi32(form.normal);
  std::size_t i = 0;
  for (; i + RUN <= count; i += RUN) {
    if (ahead != nullptr) prefetch_run(ahead + i);
    __m256i largest = magnitude(load(values + i));
    __m256i smallest = largest;
    for (std::size_t j = 8; j < RUN; j += 8) {
      const __m256i m = magnitude(load(values + i + j));
      largest = _mm256_max_epi32(largest, m);
      smallest = _mm256_min_epi32(smallest, m);
    }
    RunForm way = RunForm::Normal;
    if (!_mm256_testz_si256(_mm256_cmpgt_epi32(largest, saturating),
                            _mm256_cmpgt_epi32(largest, saturating))) {
      way = RunForm::General;
    } else if (!_mm256_testz_si256(_mm256_cmpgt_epi32(normal, smallest),
                                   _mm256_cmpgt_epi32(normal, smallest))) {
      way = RunForm::Bounded;
    }
    encode_run(values + i, codes + i, form, way);
  }
  if (i < count) f143_encode_at_scale(values + i, codes + i, count - i, form.scale);
}

// The largest magnitude of `count` values as a pattern, NaN and infinity
// patterns included (they are the largest).
QUARN_AVX2 std::int32_t largest_magnitude(const float* values, std::size_t count) {
  __m256i largest[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                        _mm256_setzero_si256()};
  std::size_t i = 0;
  for (; i + RUN <= count; i += RUN) {
    for (int j = 0; j < 4; ++j)
      largest[j] =
          _mm256_max_epi32(largest[j], magnitude(load(values + i + 8 * static_cast<std::size_t>(j))));
  }
  std::int32_t result = horizontal_max(
      _mm256_max_epi32(_mm256_max_epi32(largest[0], largest[1]), _mm256_max_epi32(largest[2], largest[3])));
  for (; i < count; ++i) result = std::max(result, std::bit_cast<std::int32_t>(values[i]) & 0x7FFFFFFF);
  return result;
}

// Encodes one block of any size and returns its scale, in one pass over
// memory where the scale settles early: each chunk is encoded at the scale of
// the maximum so far, and the chunks encoded at an earlier, different scale
// are encoded again once the final scale is known.
QUARN_AVX2 std::int8_t encode_block(const float* values, std::uint8_t* codes, std::size_t count) {
  std::int32_t finite = 0;
  std::int8_t scale = 0;
  std::size_t stale_end = 0;  // chunks before this were encoded at another scale
  for (std::size_t start = 0; start < count; start += CHUNK) {
    const std::size_t length = std::min(CHUNK, count - start);
    std::int32_t chunk = largest_magnitude(values + start, length);
    if (chunk > LARGEST_FINITE_BITS) chunk = f143_finite_maximum_bits(values + start, length);
    if (chunk > finite) {
      finite = chunk;
      const std::int8_t next = f143_scale_of_maximum(finite);
      if (next != scale) {
        scale = next;
        stale_end = start;
      }
    }
    // Fetch the next chunk while this one is encoded from the cache.
    encode_at_scale(values + start, codes + start, length, scale_form<Lanes>(scale),
                    start + 2 * CHUNK <= count ? values + start + CHUNK : nullptr);
  }
  if (stale_end > 0) encode_at_scale(values, codes, stale_end, scale_form<Lanes>(scale));
  return scale;
}

// A block encoded on its own (one that holds a NaN or an infinity); kept out
// of line, it is rare.
[[gnu::target("avx2"), gnu::noinline]] std::int8_t encode_single_block(const float* values,
                                                                       std::uint8_t* codes,
                                                                       std::size_t count) {
  return encode_block(values, codes, count);
}

// Reduces eight vectors to one holding each one's maximum (MAX) or minimum, in
// order: pairs of vectors interleave and combine, halving the lanes per
// vector at each step.
template <bool MAX>
QUARN_AVX2 __m256i combine(__m256i a, __m256i b) {
  return MAX ? _mm256_max_epi32(a, b) : _mm256_min_epi32(a, b);
}

template <bool MAX>
QUARN_AVX2 __m256i reduce_eight(const __m256i v[8]) {
  __m256i pairs[4];
  for (int i = 0; i < 4; ++i) {
    pairs[i] = combine<MAX>(_mm256_unpacklo_epi32(v[2 * i], v[2 * i + 1]),
                            _mm256_unpackhi_epi32(v[2 * i], v[2 * i + 1]));
  }
  const __m256i low =
      combine<MAX>(_mm256_unpacklo_epi64(pairs[0], pairs[1]), _mm256_unpackhi_epi64(pairs[0], pairs[1]));
  const __m256i high =
      combine<MAX>(_mm256_unpacklo_epi64(pairs[2], pairs[3]), _mm256_unpackhi_epi64(pairs[2], pairs[3]));
  return combine<MAX>(_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31));
}

// The scales of eight blocks from their largest magnitudes (finite), with
// integer operations only, as the AVX-512 loops compute sixteen (see f143_avx512.cpp).
QUARN_AVX2 __m256i eight_scales(__m256i largest, int& near) {
  const __m256i exponent = _mm256_sub_epi32(_mm256_srli_epi32(largest, 23), _mm256_set1_epi32(127 + 7));
  const __m256i fraction = _mm256_and_si256(largest, _mm256_set1_epi32(0x7FFFFF));
  const __m256i above = _mm256_cmpgt_epi32(fraction, _mm256_set1_epi32(FRACTION_1_875));
  __m256i scale = _mm256_sub_epi32(exponent, above);
  scale = _mm256_max_epi32(_mm256_min_epi32(scale, _mm256_set1_epi32(31)), _mm256_set1_epi32(-32));
  const __m256i zero = _mm256_cmpeq_epi32(largest, _mm256_setzero_si256());
  near = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(
      zero,
      _mm256_and_si256(above, _mm256_cmpgt_epi32(_mm256_set1_epi32(FRACTION_1_875 + 2048), fraction)))));
  return _mm256_andnot_si256(zero, scale);
}

// How far ahead of the encoding the group loop fetches its values.
constexpr std::size_t AHEAD = 2048;

// Blocks of RUNS runs of 32 values, eight at a time: the extremes of eight
// blocks side by side, their scales and forms, then their codes a run at a
// time, each block at its own scale (taken from its lane). Blocks that hold a
// NaN or an infinity, need saturation, or whose scale needs the logarithm are
// encoded again after the store, on their own or by the portable code.
// Returns how many values it encoded (whole groups of eight blocks).
template <std::size_t RUNS>
QUARN_AVX2 std::size_t encode_groups(const float* values, std::size_t count, std::uint8_t* codes,
                                     std::int8_t* scales) {
  constexpr std::size_t SIZE = RUNS * RUN;
  constexpr std::size_t GROUP = 8;
  std::size_t start = 0;
  for (; start + GROUP * SIZE <= count; start += GROUP * SIZE) {
    const float* in = values + start;
    __m256i largest[GROUP];
    __m256i smallest[GROUP];
    for (std::size_t b = 0; b < GROUP; ++b) {
      largest[b] = magnitude(load(in + b * SIZE));
      smallest[b] = largest[b];
      for (std::size_t j = 8; j < SIZE; j += 8) {
        const __m256i m = magnitude(load(in + b * SIZE + j));
        largest[b] = _mm256_max_epi32(largest[b], m);
        smallest[b] = _mm256_min_epi32(smallest[b], m);
      }
    }
    const __m256i maxima = reduce_eight<true>(largest);
    const __m256i minima = reduce_eight<false>(smallest);
    int near = 0;
    const __m256i scale = eight_scales(maxima, near);
    const __m256i exponent = _mm256_slli_epi32(scale, 23);
    const __m256i factor = _mm256_sub_epi32(_mm256_set1_epi32(127 << 23), exponent);
    const int special = _mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpgt_epi32(maxima, _mm256_set1_epi32(LARGEST_FINITE_BITS))));
    const int general = _mm256_movemask_ps(_mm256_castsi256_ps(
        _mm256_cmpgt_epi32(maxima, _mm256_add_epi32(exponent, _mm256_set1_epi32(BITS_240)))));
    const int bounded = _mm256_movemask_ps(_mm256_castsi256_ps(
        _mm256_cmpgt_epi32(_mm256_add_epi32(exponent, _mm256_set1_epi32(120 << 23)), minima)));
    // The eight scales as bytes: both packings keep them in the low four
    // bytes of each 128-bit half.
    const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(scale, scale), _mm256_setzero_si256());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(scales + start / SIZE),
                     _mm_unpacklo_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1)));
    for (std::size_t b = 0; b < GROUP; ++b) {
      const __m256i lane = _mm256_set1_epi32(static_cast<int>(b));
      ScaleForm form{_mm256_permutevar8x32_epi32(exponent, lane),
                     _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(factor, lane)), 0, 0, 0};
      const RunForm way = (bounded >> b) & 1 ? RunForm::Bounded : RunForm::Normal;
      for (std::size_t r = 0; r < RUNS; ++r) {
        const std::size_t at = b * SIZE + r * RUN;
        if (start + at + AHEAD + RUN <= count) prefetch_run(in + at + AHEAD);
        encode_run(in + at, codes + start + at, form, way);
      }
    }
    // The rare blocks, again.
    for (unsigned redo = static_cast<unsigned>(special | general | near); redo != 0; redo &= redo - 1) {
      const auto b = static_cast<std::size_t>(std::countr_zero(redo));
      const std::size_t at = start + b * SIZE;
      if ((special >> b) & 1) {
        scales[at / SIZE] = encode_single_block(values + at, codes + at, SIZE);
        continue;
      }
      alignas(32) std::int32_t block_max[GROUP];
      _mm256_store_si256(reinterpret_cast<__m256i*>(block_max), maxima);
      const std::int8_t exact = f143_scale_of_maximum(block_max[b]);
      scales[at / SIZE] = exact;
      f143_encode_at_scale(values + at, codes + at, SIZE, exact);
    }
  }
  return start;
}

// The value of 8 codes at a scale in -116..120, where every nonzero value is
// normal: a normal code's magnitude is its 7 bits moved under the float's
// exponent with the exponent rebiased by 119 + scale, exact; a subnormal
// code's (exponent bits 0, mantissa M) is the pattern with one more exponent
// step, (1 + M/8) x 2^(scale - 7), less 2^(scale - 7): M x 2^(scale - 10),
// exact. Each form is at least the other's value where that one applies, so
// the smaller is the magnitude. Then the sign, and 0x80 is NaN.
struct DecodeForm {
  __m256i base;    // (119 + scale) << 23
  __m256i raised;  // (120 + scale) << 23
  __m256 offset;   // 2^(scale - 7)
};

QUARN_AVX2 DecodeForm decode_form(std::int8_t scale) {
  return {_mm256_set1_epi32((119 + scale) * (1 << 23)), _mm256_set1_epi32((120 + scale) * (1 << 23)),
          _mm256_set1_ps(std::bit_cast<float>(static_cast<std::uint32_t>(120 + scale) << 23))};
}

QUARN_AVX2 void decode_eight(const std::uint8_t* codes, float* values, const DecodeForm& form) {
  const __m256i code = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes)));
  const __m256i bits = _mm256_and_si256(_mm256_slli_epi32(code, 20), _mm256_set1_epi32(0x07F00000));
  const __m256 normal = _mm256_castsi256_ps(_mm256_add_epi32(bits, form.base));
  const __m256 subnormal =
      _mm256_sub_ps(_mm256_castsi256_ps(_mm256_add_epi32(bits, form.raised)), form.offset);
  const __m256 value =
      _mm256_or_ps(_mm256_min_ps(subnormal, normal),
                   _mm256_castsi256_ps(_mm256_and_si256(code, _mm256_set1_epi32(INT32_MIN))));
  const __m256 nan = _mm256_castsi256_ps(_mm256_cmpeq_epi32(code, _mm256_set1_epi32(-128)));
  _mm256_storeu_ps(values, _mm256_blendv_ps(value, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FC00000)), nan));
}

QUARN_AVX2 void decode_block(const std::uint8_t* codes, float* values, std::size_t count, std::int8_t scale) {
  if (scale < DECODE_LOWEST_SCALE || scale > DECODE_HIGHEST_SCALE || count < 8) {
    f143_decode_at_scale(codes, values, count, scale);
    return;
  }
  const DecodeForm form = decode_form(scale);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) decode_eight(codes + i, values + i, form);
  // The last values overlap the previous eight, written again alike.
  if (i < count) decode_eight(codes + count - 8, values + count - 8, form);
}

template <std::size_t SIZE>
QUARN_AVX2 void decode_fixed_blocks(const std::uint8_t* codes, std::size_t count, const std::int8_t* scales,
                                    float* values) {
  const std::size_t whole = count / SIZE;
  for (std::size_t block = 0; block < whole; ++block) {
    const std::int8_t scale = scales[block];
    const std::uint8_t* in = codes + block * SIZE;
    float* out = values + block * SIZE;
    if (scale < DECODE_LOWEST_SCALE || scale > DECODE_HIGHEST_SCALE) {
      f143_decode_at_scale(in, out, SIZE, scale);
      continue;
    }
    const DecodeForm form = decode_form(scale);
    for (std::size_t i = 0; i < SIZE; i += 8) decode_eight(in + i, out + i, form);
  }
  if (whole * SIZE < count)
    decode_block(codes + whole * SIZE, values + whole * SIZE, count - whole * SIZE, scales[whole]);
}

}  // namespace avx2

}  // namespace

[[gnu::target("avx2")]] void f143_encode_blocks_avx2(const float* values, std::size_t count,
                                                     std::size_t block_size, std::uint8_t* codes,
                                                     std::int8_t* scales) {
  std::size_t done = 0;
  switch (block_size) {
    case 32:
      done = avx2::encode_groups<1>(values, count, codes, scales);
      break;
    case 64:
      done = avx2::encode_groups<2>(values, count, codes, scales);
      break;
    case 128:
      done = avx2::encode_groups<4>(values, count, codes, scales);
      break;
    case 256:
      done = avx2::encode_groups<8>(values, count, codes, scales);
      break;
    default:
      if (block_size < RUN) {
        f143_encode_blocks(F143Kernels::Portable, values, count, block_size, codes, scales);
        return;
      }
      break;
  }
  for (std::size_t start = done; start < count; start += block_size) {
    scales[start / block_size] =
        avx2::encode_block(values + start, codes + start, std::min(block_size, count - start));
  }
}

[[gnu::target("avx2")]] void f143_decode_blocks_avx2(const std::uint8_t* codes, std::size_t count,
                                                     const std::int8_t* scales, std::size_t block_size,
                                                     float* values) {
  switch (block_size) {
    case 32:
      return avx2::decode_fixed_blocks<32>(codes, count, scales, values);
    case 64:
      return avx2::decode_fixed_blocks<64>(codes, count, scales, values);
    default:
      break;
  }
  for (std::size_t start = 0; start < count; start += block_size) {
    avx2::decode_block(codes + start, values + start, std::min(block_size, count - start),
                       scales[start / block_size]);
  }
}

}  // namespace quarn_runtime::blocked_data::detail

#endif
