// The loops behind the many-block f143 operations, one set per instruction
// set. Every set gives bit for bit the results of the per-value functions;
// they differ only in speed. The public operations run the best set the
// processor supports; tests run every supported set against the same data.
//
// Callers have checked the shapes: `count` values or codes, block_size > 0,
// one scale per block (ceil(count / block_size)).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn_runtime::blocked_data::detail {

enum class F143Kernels {
  // Plain C++ the compiler vectorises (compiled for the baseline set and for
  // AVX2); every processor.
  Portable,
  // Hand-written AVX2 loops for blocks of 32, 64, 128 and 256 values, for
  // larger blocks and for decoding; blocks below 32 values take the portable
  // loops.
  Avx2,
  // The same loops with AVX-512 (foundation and byte/word sets): sixteen
  // lanes.
  Avx512,
};

// Whether this processor runs `kernels`. Portable always.
bool f143_kernels_supported(F143Kernels kernels);

// The fastest set this processor runs.
F143Kernels f143_best_kernels();

void f143_encode_blocks(F143Kernels kernels, const float* values, std::size_t count, std::size_t block_size,
                        std::uint8_t* codes, std::int8_t* scales);

void f143_decode_blocks(F143Kernels kernels, const std::uint8_t* codes, std::size_t count,
                        const std::int8_t* scales, std::size_t block_size, float* values);

// Pieces of the portable set the others fall back on for rare blocks.

// The scale of a block whose largest finite magnitude has the bit pattern
// `maximum_bits` (0 when there is none), exactly the logarithm rule.
std::int8_t f143_scale_of_maximum(std::int32_t maximum_bits);

// The largest finite magnitude of `count` values as a bit pattern (0 when
// there is none).
std::int32_t f143_finite_maximum_bits(const float* values, std::size_t count);

// Encodes `count` values at `scale` (-32..31) with saturation and NaN codes.
void f143_encode_at_scale(const float* values, std::uint8_t* codes, std::size_t count, std::int8_t scale);

// Decodes `count` codes at `scale`.
void f143_decode_at_scale(const std::uint8_t* codes, float* values, std::size_t count, std::int8_t scale);

#if defined(__x86_64__) || defined(__i386__)
void f143_encode_blocks_avx2(const float* values, std::size_t count, std::size_t block_size,
                             std::uint8_t* codes, std::int8_t* scales);
void f143_decode_blocks_avx2(const std::uint8_t* codes, std::size_t count, const std::int8_t* scales,
                             std::size_t block_size, float* values);
void f143_encode_blocks_avx512(const float* values, std::size_t count, std::size_t block_size,
                               std::uint8_t* codes, std::int8_t* scales);
void f143_decode_blocks_avx512(const std::uint8_t* codes, std::size_t count, const std::int8_t* scales,
                               std::size_t block_size, float* values);
#endif

}  // namespace quarn_runtime::blocked_data::detail
