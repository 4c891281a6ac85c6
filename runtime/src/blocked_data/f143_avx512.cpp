// AVX-512 loops (foundation and byte/word sets) for encoding and decoding
// many f143 blocks, sixteen lanes at a time: the structure of the AVX2 loops
// in f143_avx2.cpp with mask registers for the checks and the narrowing store
// for the codes, and the same rounding of magnitudes to codes
// (f143_x86_rounding.hpp). Each function carries its target attribute and runs only
// after `f143_kernels_supported` said yes for AVX-512.
//
// Every result is the one of the per-value rules: the loops take a shorter
// form only where it is exact (see each form) and hand every other run of
// values to the portable code.
#if defined(__x86_64__) || defined(__i386__)

// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined vector, which its uninitialized checks report where they are
// inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "blocked_data/f143_kernels.hpp"
#include "blocked_data/f143_x86.hpp"

#define QUARN_AVX512 [[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline
#define QUARN_F143_LANES_FUNCTION QUARN_AVX512
#include "blocked_data/f143_x86_rounding.hpp"

namespace quarn_runtime::blocked_data::detail {

using namespace x86;

namespace {

namespace avx512 {

// The same loops with sixteen lanes, mask registers for the checks and the
// narrowing store for the codes.

QUARN_AVX512 __m512i load(const float* values) { return _mm512_loadu_si512(values); }

QUARN_AVX512 __m512i magnitude(__m512i bits) { return _mm512_and_si512(bits, _mm512_set1_epi32(0x7FFFFFFF)); }

// The sixteen lanes the shared rounding works on (f143_x86_rounding.hpp).
struct Lanes {
  using Int = __m512i;
  using Float = __m512;
  QUARN_AVX512 static Int ints(std::int32_t value) { return _mm512_set1_epi32(value); }
  QUARN_AVX512 static Float floats(float value) { return _mm512_set1_ps(value); }
  QUARN_AVX512 static Int add(Int a, Int b) { return _mm512_add_epi32(a, b); }
  QUARN_AVX512 static Int sub(Int a, Int b) { return _mm512_sub_epi32(a, b); }
  QUARN_AVX512 static Int bit_and(Int a, Int b) { return _mm512_and_si512(a, b); }
  template <int N>
  QUARN_AVX512 static Int shift_right(Int a) {
    return _mm512_srli_epi32(a, N);
  }
  QUARN_AVX512 static Int min_unsigned(Int a, Int b) { return _mm512_min_epu32(a, b); }
  QUARN_AVX512 static Float add_floats(Float a, Float b) { return _mm512_add_ps(a, b); }
  QUARN_AVX512 static Float mul_floats(Float a, Float b) { return _mm512_mul_ps(a, b); }
  QUARN_AVX512 static Float max_floats(Float a, Float b) { return _mm512_max_ps(a, b); }
  QUARN_AVX512 static Float as_floats(Int a) { return _mm512_castsi512_ps(a); }
  QUARN_AVX512 static Int as_ints(Float a) { return _mm512_castps_si512(a); }
};

using ScaleForm = x86::ScaleForm<Lanes>;

// The codes of sixteen values with their signs (ternary logic 0xF8: code |
// (sign & 0x80)): normal codes always carry the sign, bounded ones unless
// zero.
QUARN_AVX512 __m512i signed_normal_codes(__m512i bits, __m512i exponent) {
  return _mm512_ternarylogic_epi32(normal_codes<Lanes>(magnitude(bits), exponent),
                                   _mm512_srli_epi32(bits, 24), _mm512_set1_epi32(0x80), 0xF8);
}

QUARN_AVX512 __m512i signed_bounded_codes(__m512i bits, __m512 factor) {
  const __m512i codes = bounded_codes<Lanes>(magnitude(bits), factor);
  return _mm512_mask_ternarylogic_epi32(codes, _mm512_test_epi32_mask(codes, codes),
                                        _mm512_srli_epi32(bits, 24), _mm512_set1_epi32(0x80), 0xF8);
}

// Values encoded and stored at a time: four vectors of codes, packed into one
// with saturation (codes fit in 0..255) and put back in order.
constexpr std::size_t WIDE_RUN = 64;

QUARN_AVX512 void store_codes(std::uint8_t* out, __m512i c0, __m512i c1, __m512i c2, __m512i c3) {
  const __m512i packed = _mm512_packus_epi16(_mm512_packs_epi32(c0, c1), _mm512_packs_epi32(c2, c3));
  _mm512_storeu_si512(
      out, _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15),
                                    packed));
}

// Asks for the cache lines of 64 values from memory ahead of their use.
QUARN_AVX512 void prefetch_run(const float* values) {
  for (std::size_t line = 0; line < WIDE_RUN; line += 16)
    _mm_prefetch(reinterpret_cast<const char*>(values + line), _MM_HINT_T0);
}

// Encodes `count` values at one scale, 64 at a time, each run checked
// against the scale's bounds lane by lane; a tail shorter than a run takes
// the portable code. With `ahead`, also fetches as many values from there.
QUARN_AVX512 void encode_at_scale(const float* values, std::uint8_t* codes, std::size_t count,
                                  const ScaleForm& form, const float* ahead = nullptr) {
  const __m512i saturating = _mm512_set1_epi32(form.saturating);
  const __m512i normal = _mm512_set1_epi32(form.normal);
  std::size_t i = 0;
  for (; i + WIDE_RUN <= count; i += WIDE_RUN) {
    if (ahead != nullptr) prefetch_run(ahead + i);
    const __m512i b0 = load(values + i);
    const __m512i b1 = load(values + i + 16);
    const __m512i b2 = load(values + i + 32);
    const __m512i b3 = load(values + i + 48);
    const __m512i m0 = magnitude(b0);
    const __m512i m1 = magnitude(b1);
    const __m512i m2 = magnitude(b2);
    const __m512i m3 = magnitude(b3);
    const __m512i largest = _mm512_max_epi32(_mm512_max_epi32(m0, m1), _mm512_max_epi32(m2, m3));
    if (_mm512_cmpgt_epi32_mask(largest, saturating) != 0) {
      f143_encode_at_scale(values + i, codes + i, WIDE_RUN, form.scale);
      continue;
    }
    const __m512i smallest = _mm512_min_epi32(_mm512_min_epi32(m0, m1), _mm512_min_epi32(m2, m3));
    if (_mm512_cmpgt_epi32_mask(normal, smallest) == 0) {
      store_codes(codes + i, signed_normal_codes(b0, form.exponent), signed_normal_codes(b1, form.exponent),
                  signed_normal_codes(b2, form.exponent), signed_normal_codes(b3, form.exponent));
    } else {
      store_codes(codes + i, signed_bounded_codes(b0, form.factor), signed_bounded_codes(b1, form.factor),
                  signed_bounded_codes(b2, form.factor), signed_bounded_codes(b3, form.factor));
    }
  }
  // Sixteen values at a time for the tail (a block of 32 is all tail).
  for (; i + 16 <= count; i += 16) {
    const __m512i bits = load(values + i);
    const __m512i m = magnitude(bits);
    if (_mm512_cmpgt_epi32_mask(m, saturating) != 0) {
      f143_encode_at_scale(values + i, codes + i, 16, form.scale);
      continue;
    }
    const __m512i c = _mm512_cmpgt_epi32_mask(normal, m) == 0 ? signed_normal_codes(bits, form.exponent)
                                                              : signed_bounded_codes(bits, form.factor);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + i), _mm512_cvtepi32_epi8(c));
  }
  if (i < count) f143_encode_at_scale(values + i, codes + i, count - i, form.scale);
}

QUARN_AVX512 std::int32_t largest_magnitude(const float* values, std::size_t count) {
  __m512i largest[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                        _mm512_setzero_si512()};
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    for (int j = 0; j < 4; ++j)
      largest[j] =
          _mm512_max_epi32(largest[j], magnitude(load(values + i + 16 * static_cast<std::size_t>(j))));
  }
  std::int32_t result = _mm512_reduce_max_epi32(
      _mm512_max_epi32(_mm512_max_epi32(largest[0], largest[1]), _mm512_max_epi32(largest[2], largest[3])));
  for (; i < count; ++i) result = std::max(result, std::bit_cast<std::int32_t>(values[i]) & 0x7FFFFFFF);
  return result;
}

QUARN_AVX512 std::int8_t encode_block(const float* values, std::uint8_t* codes, std::size_t count) {
  std::int32_t finite = 0;
  std::int8_t scale = 0;
  std::size_t stale_end = 0;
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

template <bool MAX>
QUARN_AVX512 __m512i combine(__m512i a, __m512i b) {
  return MAX ? _mm512_max_epi32(a, b) : _mm512_min_epi32(a, b);
}

// Sixteen vectors to one holding each one's maximum or minimum, in order:
// within 128-bit lanes as with eight vectors, then across lanes twice.
template <bool MAX>
QUARN_AVX512 __m512i reduce_sixteen(const __m512i v[16]) {
  __m512i pairs[8];
  for (int i = 0; i < 8; ++i) {
    pairs[i] = combine<MAX>(_mm512_unpacklo_epi32(v[2 * i], v[2 * i + 1]),
                            _mm512_unpackhi_epi32(v[2 * i], v[2 * i + 1]));
  }
  __m512i quads[4];
  for (int i = 0; i < 4; ++i) {
    quads[i] = combine<MAX>(_mm512_unpacklo_epi64(pairs[2 * i], pairs[2 * i + 1]),
                            _mm512_unpackhi_epi64(pairs[2 * i], pairs[2 * i + 1]));
  }
  __m512i halves[2];
  for (int i = 0; i < 2; ++i) {
    halves[i] = combine<MAX>(_mm512_shuffle_i32x4(quads[2 * i], quads[2 * i + 1], 0x88),
                             _mm512_shuffle_i32x4(quads[2 * i], quads[2 * i + 1], 0xDD));
  }
  return combine<MAX>(_mm512_shuffle_i32x4(halves[0], halves[1], 0x88),
                      _mm512_shuffle_i32x4(halves[0], halves[1], 0xDD));
}

// The scales of sixteen blocks from their largest magnitudes (finite), with
// integer operations only. For a maximum 1.F x 2^E, maximum / 240 lies below
// 2^(E - 7) while 1.F < 1.875, giving scale E - 7; it is exactly 2^(E - 7) at
// 1.875 (scale E - 7), and above it for larger 1.F (scale E - 6), where only a
// quotient just above the power of two needs the logarithm: lanes whose
// fraction lies less than 2048 units above 1.875 are marked in `near` for the
// exact rule (the rounding of the logarithm decides at most 10 units above).
// Clamped to -32..31, and 0 for a maximum of 0; a subnormal maximum clamps.
QUARN_AVX512 __m512i sixteen_scales(__m512i largest, __mmask16& near) {
  const __m512i exponent = _mm512_sub_epi32(_mm512_srli_epi32(largest, 23), _mm512_set1_epi32(127 + 7));
  const __m512i fraction = _mm512_and_si512(largest, _mm512_set1_epi32(0x7FFFFF));
  const __mmask16 above = _mm512_cmpgt_epi32_mask(fraction, _mm512_set1_epi32(FRACTION_1_875));
  __m512i scale = _mm512_mask_add_epi32(exponent, above, exponent, _mm512_set1_epi32(1));
  scale = _mm512_max_epi32(_mm512_min_epi32(scale, _mm512_set1_epi32(31)), _mm512_set1_epi32(-32));
  const __mmask16 nonzero = _mm512_test_epi32_mask(largest, largest);
  near = _mm512_mask_cmplt_epi32_mask(above & nonzero, fraction, _mm512_set1_epi32(FRACTION_1_875 + 2048));
  return _mm512_maskz_mov_epi32(nonzero, scale);
}

// A block encoded on its own (one that holds a NaN or an infinity); kept out
// of line, it is rare.
[[gnu::target("avx512f,avx512bw"), gnu::noinline]] std::int8_t encode_single_block(const float* values,
                                                                                   std::uint8_t* codes,
                                                                                   std::size_t count) {
  return encode_block(values, codes, count);
}

// How far ahead of the encoding the group loop fetches its values.
constexpr std::size_t AHEAD = 2048;

// Blocks of SIZE values (32, 64, 128 or 256), sixteen at a time: the extremes
// of sixteen blocks side by side, their scales and forms, then their codes 64
// values at a time (two blocks of 32, or part of one block), each block at its
// own scale (broadcast from its lane) and in its own form. Blocks that hold a
// NaN or an infinity, need saturation, or whose scale needs the logarithm are
// encoded again after the store, on their own or by the portable code.
// Returns how many values it encoded.
template <std::size_t SIZE>
QUARN_AVX512 std::size_t encode_groups(const float* values, std::size_t count, std::uint8_t* codes,
                                       std::int8_t* scales) {
  constexpr std::size_t GROUP = 16;
  std::size_t start = 0;
  for (; start + GROUP * SIZE <= count; start += GROUP * SIZE) {
    const float* in = values + start;
    __m512i largest[GROUP];
    __m512i smallest[GROUP];
    for (std::size_t b = 0; b < GROUP; ++b) {
      largest[b] = magnitude(load(in + b * SIZE));
      smallest[b] = largest[b];
      for (std::size_t j = 16; j < SIZE; j += 16) {
        const __m512i m = magnitude(load(in + b * SIZE + j));
        largest[b] = _mm512_max_epi32(largest[b], m);
        smallest[b] = _mm512_min_epi32(smallest[b], m);
      }
    }
    const __m512i maxima = reduce_sixteen<true>(largest);
    const __m512i minima = reduce_sixteen<false>(smallest);
    __mmask16 near = 0;
    const __m512i scale = sixteen_scales(maxima, near);
    const __m512i exponent = _mm512_slli_epi32(scale, 23);
    const __m512i factor = _mm512_sub_epi32(_mm512_set1_epi32(127 << 23), exponent);
    const __mmask16 special = _mm512_cmpgt_epi32_mask(maxima, _mm512_set1_epi32(LARGEST_FINITE_BITS));
    const __mmask16 general =
        _mm512_cmpgt_epi32_mask(maxima, _mm512_add_epi32(exponent, _mm512_set1_epi32(BITS_240)));
    const __mmask16 normal =
        _mm512_cmpge_epi32_mask(minima, _mm512_add_epi32(exponent, _mm512_set1_epi32(120 << 23)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(scales + start / SIZE), _mm512_cvtepi32_epi8(scale));
    for (std::size_t at = 0; at < GROUP * SIZE; at += WIDE_RUN) {
      if (start + at + AHEAD + WIDE_RUN <= count) prefetch_run(in + at + AHEAD);
      const auto first = static_cast<int>(at / SIZE);
      const auto second = static_cast<int>((at + WIDE_RUN / 2) / SIZE);
      const __m512i low_exponent = _mm512_permutexvar_epi32(_mm512_set1_epi32(first), exponent);
      const __m512i high_exponent = _mm512_permutexvar_epi32(_mm512_set1_epi32(second), exponent);
      __m512i c[4];
      for (int half = 0; half < 2; ++half) {
        const int block = half == 0 ? first : second;
        const __m512i block_exponent = half == 0 ? low_exponent : high_exponent;
        const __m512i b0 = load(in + at + 32 * static_cast<std::size_t>(half));
        const __m512i b1 = load(in + at + 32 * static_cast<std::size_t>(half) + 16);
        if ((normal >> block) & 1) {
          c[2 * half] = signed_normal_codes(b0, block_exponent);
          c[2 * half + 1] = signed_normal_codes(b1, block_exponent);
        } else {
          const __m512 block_factor =
              _mm512_castsi512_ps(_mm512_permutexvar_epi32(_mm512_set1_epi32(block), factor));
          c[2 * half] = signed_bounded_codes(b0, block_factor);
          c[2 * half + 1] = signed_bounded_codes(b1, block_factor);
        }
      }
      store_codes(codes + start + at, c[0], c[1], c[2], c[3]);
    }
    // The rare blocks, again.
    for (unsigned redo = static_cast<unsigned>(special | general | near); redo != 0; redo &= redo - 1) {
      const auto b = static_cast<std::size_t>(std::countr_zero(redo));
      const std::size_t at = start + b * SIZE;
      if ((special >> b) & 1) {
        scales[at / SIZE] = encode_single_block(values + at, codes + at, SIZE);
        continue;
      }
      alignas(64) std::int32_t block_max[GROUP];
      _mm512_store_si512(block_max, maxima);
      const std::int8_t exact = f143_scale_of_maximum(block_max[b]);
      scales[at / SIZE] = exact;
      f143_encode_at_scale(values + at, codes + at, SIZE, exact);
    }
  }
  return start;
}

struct DecodeForm {
  __m512i base;
  __m512i raised;
  __m512 offset;
};

QUARN_AVX512 DecodeForm decode_form(std::int8_t scale) {
  return {_mm512_set1_epi32((119 + scale) * (1 << 23)), _mm512_set1_epi32((120 + scale) * (1 << 23)),
          _mm512_set1_ps(std::bit_cast<float>(static_cast<std::uint32_t>(120 + scale) << 23))};
}

// Sixteen codes as the AVX2 loop decodes eight; the sign is merged with
// 0xF8 (value | (code & sign bit)).
QUARN_AVX512 void decode_sixteen(const std::uint8_t* codes, float* values, const DecodeForm& form) {
  const __m512i code = _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes)));
  const __m512i bits = _mm512_and_si512(_mm512_slli_epi32(code, 20), _mm512_set1_epi32(0x07F00000));
  const __m512 normal = _mm512_castsi512_ps(_mm512_add_epi32(bits, form.base));
  const __m512 subnormal =
      _mm512_sub_ps(_mm512_castsi512_ps(_mm512_add_epi32(bits, form.raised)), form.offset);
  const __m512i value = _mm512_ternarylogic_epi32(_mm512_castps_si512(_mm512_min_ps(subnormal, normal)), code,
                                                  _mm512_set1_epi32(INT32_MIN), 0xF8);
  const __mmask16 nan = _mm512_cmpeq_epi32_mask(code, _mm512_set1_epi32(-128));
  _mm512_storeu_si512(values, _mm512_mask_mov_epi32(value, nan, _mm512_set1_epi32(0x7FC00000)));
}

QUARN_AVX512 void decode_block(const std::uint8_t* codes, float* values, std::size_t count,
                               std::int8_t scale) {
  if (scale < DECODE_LOWEST_SCALE || scale > DECODE_HIGHEST_SCALE || count < 16) {
    f143_decode_at_scale(codes, values, count, scale);
    return;
  }
  const DecodeForm form = decode_form(scale);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) decode_sixteen(codes + i, values + i, form);
  // The last values overlap the previous sixteen, written again alike.
  if (i < count) decode_sixteen(codes + count - 16, values + count - 16, form);
}

template <std::size_t SIZE>
QUARN_AVX512 void decode_fixed_blocks(const std::uint8_t* codes, std::size_t count, const std::int8_t* scales,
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
    for (std::size_t i = 0; i < SIZE; i += 16) decode_sixteen(in + i, out + i, form);
  }
  if (whole * SIZE < count)
    decode_block(codes + whole * SIZE, values + whole * SIZE, count - whole * SIZE, scales[whole]);
}

}  // namespace avx512

}  // namespace
[[gnu::target("avx512f,avx512bw")]] void f143_encode_blocks_avx512(const float* values, std::size_t count,
                                                                   std::size_t block_size,
                                                                   std::uint8_t* codes, std::int8_t* scales) {
  std::size_t done = 0;
  switch (block_size) {
    case 32:
      done = avx512::encode_groups<32>(values, count, codes, scales);
      break;
    case 64:
      done = avx512::encode_groups<64>(values, count, codes, scales);
      break;
    case 128:
      done = avx512::encode_groups<128>(values, count, codes, scales);
      break;
    case 256:
      done = avx512::encode_groups<256>(values, count, codes, scales);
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
        avx512::encode_block(values + start, codes + start, std::min(block_size, count - start));
  }
}

[[gnu::target("avx512f,avx512bw")]] void f143_decode_blocks_avx512(const std::uint8_t* codes,
                                                                   std::size_t count,
                                                                   const std::int8_t* scales,
                                                                   std::size_t block_size, float* values) {
  switch (block_size) {
    case 32:
      return avx512::decode_fixed_blocks<32>(codes, count, scales, values);
    case 64:
      return avx512::decode_fixed_blocks<64>(codes, count, scales, values);
    default:
      break;
  }
  for (std::size_t start = 0; start < count; start += block_size) {
    avx512::decode_block(codes + start, values + start, std::min(block_size, count - start),
                         scales[start / block_size]);
  }
}

}  // namespace quarn_runtime::blocked_data::detail

#endif
