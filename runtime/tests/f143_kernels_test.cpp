// Every instruction set of the many-block f143 loops that this processor runs,
// each against the literal rules on the same data: the public operations run
// only the fastest one.
#include "blocked_data/f143_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <quarn/quarn.hpp>
#include <random>
#include <span>
#include <vector>

#include "f143_reference.hpp"
#include "f143_test_values.hpp"

namespace {

using namespace quarn_runtime::blocked_data;
using detail::F143Kernels;

using f143_test::INF;
using f143_test::mixed_values;
using f143_test::same_float;

const char* name(F143Kernels kernels) {
  switch (kernels) {
    case F143Kernels::Portable:
      return "portable";
    case F143Kernels::Avx2:
      return "avx2";
    case F143Kernels::Avx512:
      return "avx512";
  }
  return "?";
}

std::vector<F143Kernels> supported_kernels() {
  std::vector<F143Kernels> result;
  for (const F143Kernels kernels : {F143Kernels::Portable, F143Kernels::Avx2, F143Kernels::Avx512}) {
    if (detail::f143_kernels_supported(kernels)) result.push_back(kernels);
  }
  return result;
}

// Encodes and decodes `values` in blocks with `kernels` and checks every
// scale, code and value against the literal rules block by block.
void expect_reference_blocks(F143Kernels kernels, const std::vector<float>& values, std::size_t block_size) {
  const std::size_t blocks = (values.size() + block_size - 1) / block_size;
  std::vector<std::uint8_t> codes(values.size(), 0x55);
  std::vector<std::int8_t> scales(blocks, 99);
  detail::f143_encode_blocks(kernels, values.data(), values.size(), block_size, codes.data(), scales.data());
  std::vector<float> decoded(values.size(), 7.0f);
  detail::f143_decode_blocks(kernels, codes.data(), codes.size(), scales.data(), block_size, decoded.data());
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::size_t start = block * block_size;
    const auto span = std::span(values).subspan(start, std::min(block_size, values.size() - start));
    const std::int8_t scale = f143_reference::scale(span);
    ASSERT_EQ(scales[block], scale) << name(kernels) << ", blocks of " << block_size << ", block " << block
                                    << ", maximum pattern "
                                    << (std::bit_cast<std::uint32_t>(*std::max_element(
                                           span.begin(), span.end(),
                                           [](float a, float b) { return std::fabs(a) < std::fabs(b); })));
    for (std::size_t i = 0; i < span.size(); ++i) {
      ASSERT_EQ(codes[start + i], f143_reference::from_f32(span[i], scale))
          << name(kernels) << ", blocks of " << block_size << ", value " << start + i << " ("
          << std::bit_cast<std::uint32_t>(span[i]) << ") at scale " << int{scale};
      ASSERT_TRUE(same_float(decoded[start + i], f143_reference::to_f32(codes[start + i], scale)))
          << name(kernels) << ", blocks of " << block_size << ", value " << start + i;
    }
  }
}

TEST(F143Kernels, EveryInstructionSetMatchesTheReference) {
  const std::vector<float> values = mixed_values(40009, 5);
  for (const F143Kernels kernels : supported_kernels()) {
    for (const std::size_t block_size :
         {1u, 3u, 8u, 16u, 31u, 32u, 33u, 64u, 100u, 128u, 256u, 4095u, 4096u, 4097u, 40009u}) {
      expect_reference_blocks(kernels, values, block_size);
    }
  }
}

// Blocks of one region kind each, so that every form of the loops runs on
// whole groups: normal values only, normal values with a zero, values at the
// code boundaries (ties) of every scale, tiny blocks (scale -32 with
// subnormal codes), saturating blocks (scale 31), and zeros.
TEST(F143Kernels, EveryFormOnWholeGroups) {
  std::mt19937 random(21);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> boundaries;
  for (unsigned code = 0; code < 0x7F; ++code) {
    const float value = f143_reference::to_f32(static_cast<std::uint8_t>(code), 0);
    const float next = f143_reference::to_f32(static_cast<std::uint8_t>(code + 1), 0);
    const float middle = (value + next) / 2.0f;
    for (const float v : {value, middle, std::nextafter(middle, -INF), std::nextafter(middle, INF)}) {
      boundaries.push_back(v);
    }
  }
  std::vector<float> values;
  for (int scale = -32; scale <= 31; ++scale) {
    // 240 x 2^scale first, so that each block of 32 gets this scale.
    for (std::size_t at = 0; at < boundaries.size(); at += 31) {
      values.push_back(std::ldexp(240.0f, scale));
      for (std::size_t i = at; i < at + 31; ++i) {
        const float v = std::ldexp(boundaries[i % boundaries.size()], scale);
        values.push_back(i % 3 == 0 ? -v : v);
      }
    }
  }
  for (std::size_t i = 0; i < 256 * 32; ++i) values.push_back(normal(random));
  for (std::size_t i = 0; i < 256 * 32; ++i) values.push_back(i % 97 == 0 ? 0.0f : normal(random) * 1e-3f);
  for (std::size_t i = 0; i < 256 * 32; ++i) values.push_back(std::ldexp(normal(random), -60));
  for (std::size_t i = 0; i < 256 * 32; ++i) values.push_back(normal(random) * 1e30f);
  for (std::size_t i = 0; i < 256 * 32; ++i) values.push_back(i % 2 == 0 ? 0.0f : -0.0f);
  for (const F143Kernels kernels : supported_kernels()) {
    for (const std::size_t block_size : {32u, 64u, 128u, 256u, 1024u, 5000u}) {
      expect_reference_blocks(kernels, values, block_size);
    }
  }
}

// Block maxima whose quotient by 240 lies at or just above a power of two,
// where the scale is decided by the rounding of the logarithm, for every
// exponent, in blocks of every size the group loops take.
TEST(F143Kernels, ScalesAroundEveryPowerOfTwo) {
  std::vector<float> maxima;
  for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
    for (std::uint32_t fraction :
         {0u, 1u, 0x7FFFFFu, 0x6FFFFFu, 0x700000u, 0x700001u, 0x700002u, 0x700003u, 0x700004u, 0x700008u,
          0x70000Au, 0x70000Bu, 0x700010u, 0x7007FFu, 0x700800u, 0x700801u, 0x710000u}) {
      maxima.push_back(std::bit_cast<float>((exponent << 23) | fraction));
    }
  }
  for (const F143Kernels kernels : supported_kernels()) {
    for (const std::size_t block_size : {32u, 64u, 256u, 300u}) {
      std::vector<float> values(maxima.size() * block_size);
      for (std::size_t block = 0; block < maxima.size(); ++block) {
        for (std::size_t i = 0; i < block_size; ++i)
          values[block * block_size + i] =
              maxima[block] * (i == 0 ? -1.0f : 1.0f / static_cast<float>(i + 1));
      }
      expect_reference_blocks(kernels, values, block_size);
    }
  }
}

TEST(F143Kernels, DecodeEveryCodeAtEveryScale) {
  std::vector<std::uint8_t> codes;
  std::vector<std::int8_t> scales;
  for (int scale = -128; scale <= 127; ++scale) {
    for (unsigned code = 0; code < 256; ++code) codes.push_back(static_cast<std::uint8_t>(code));
    scales.push_back(static_cast<std::int8_t>(scale));
  }
  for (const F143Kernels kernels : supported_kernels()) {
    for (const std::size_t block_size : {256u, 64u, 32u, 20u}) {
      std::vector<std::int8_t> block_scales;
      for (std::size_t start = 0; start < codes.size(); start += block_size)
        block_scales.push_back(scales[start / 256]);
      // Blocks of 20 straddle the scales: their codes decode at the scale of
      // their block.
      std::vector<float> values(codes.size());
      detail::f143_decode_blocks(kernels, codes.data(), codes.size(), block_scales.data(), block_size,
                                 values.data());
      for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::int8_t scale = block_scales[i / block_size];
        ASSERT_TRUE(same_float(values[i], f143_reference::to_f32(codes[i], scale)))
            << name(kernels) << ", blocks of " << block_size << ", code " << i % 256 << " at " << int{scale};
      }
    }
  }
}

// The scale of every positive finite maximum, through the group loops of
// every vector instruction set (the portable loops use f143_scale's own
// rule): blocks of 32 holding the maximum and zeros, against the rule behind
// f143_scale, which the exhaustive scale test checks against the logarithm.
// Runs in the optimised build only (label "exhaustive").
TEST(F143KernelsExhaustive, ScaleOfEveryMaximumInBlocksOf32) {
  std::vector<F143Kernels> vector_kernels = supported_kernels();
  std::erase(vector_kernels, F143Kernels::Portable);
  constexpr std::size_t BLOCKS = 1u << 16;
  std::vector<float> values(BLOCKS * 32, 0.0f);
  std::vector<std::uint8_t> codes(values.size());
  std::vector<std::int8_t> scales(BLOCKS);
  std::vector<std::int8_t> expected(BLOCKS);
  std::vector<std::uint64_t> mismatches(vector_kernels.size());
  for (std::uint64_t first = 1; first < 0x7F800000u; first += BLOCKS) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCKS, 0x7F800000u - first));
    for (std::size_t b = 0; b < count; ++b) {
      values[b * 32] = std::bit_cast<float>(static_cast<std::uint32_t>(first + b));
      expected[b] = detail::f143_scale_of_maximum(static_cast<std::int32_t>(first + b));
    }
    for (std::size_t k = 0; k < vector_kernels.size(); ++k) {
      detail::f143_encode_blocks(vector_kernels[k], values.data(), count * 32, 32, codes.data(),
                                 scales.data());
      for (std::size_t b = 0; b < count; ++b) mismatches[k] += scales[b] != expected[b] ? 1 : 0;
    }
  }
  for (std::size_t k = 0; k < vector_kernels.size(); ++k)
    EXPECT_EQ(mismatches[k], 0u) << name(vector_kernels[k]);
}

}  // namespace
