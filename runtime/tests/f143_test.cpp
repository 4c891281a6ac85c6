/*
 * Checks a codec that stores floats as 8-bit codes with a shared signed power-of-two scale per
 * block, so a code's value is its value at scale 0 times 2^scale. Hand-worked tables pin the
 * rounding, the special codes and the choice of scale, and wider sweeps compare the same
 * operations with the independent rules in f143_reference. The per-value functions are tested as
 * well as the single-block and many-block calls, which must agree with them code for code. Calls
 * with wrong lengths must return an error and leave their output buffers as they were.
 */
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

using f143_test::INF;
using f143_test::mixed_values;
using f143_test::NaN;
using f143_test::same_float;

// At scale 0 the codes from 4 to 8 are 0.5 apart, so 7.25 lies halfway between 0x56 (7.0) and 0x57
// (7.5) and goes to the even 0x56. The tie at 7.75 lies between 0x57 and 0x58, and choosing 0x58
// carries out of the fraction into the exponent, giving 8.0. From 8 the spacing is 1, so the tie
// at 8.5 falls to 0x58 and the tie at 9.5 rises to 0x5A.
TEST(F143Encode, RoundsTiesToEvenAndCarries) {
  const std::pair<float, std::uint8_t> cases[] = {
      {7.0f, 0x56},  {7.25f, 0x56},      {7.5f, 0x57},   {7.75f, 0x58},   {8.0f, 0x58},
      {8.5f, 0x58},  {9.0f, 0x59},       {9.5f, 0x5A},   {1.0f, 0x40},    {0.5f, 0x38},
      {-1.0f, 0xC0}, {0.0078125f, 0x08}, {240.0f, 0x7F}, {-240.0f, 0xFF},
  };
  for (const auto& [value, code] : cases) EXPECT_EQ(f143_from_f32(value, 0), code) << value;
}

TEST(F143Encode, SubnormalsZerosAndSaturation) {
  // The smallest nonzero magnitude at scale 0, code 0x01. Below 0x08 (2^-7) the codes are plain
  // multiples of it, so 7.5 units is a tie between 7 and 8 that rounds up into the first normal
  // code.
  const float unit = std::ldexp(1.0f, -10);
  // A negative value that rounds to zero must give 0x00, because setting the sign bit alone would
  // make 0x80, the NaN code. -0.0001 is about a tenth of a unit and takes that path, as does -0.0.
  // Infinities saturate like large finite values, and a NaN of either sign gives 0x80.
  const std::pair<float, std::uint8_t> cases[] = {
      {unit, 0x01},         {1.5f * unit, 0x02}, {2.5f * unit, 0x02}, {0.5f * unit, 0x00},
      {0.75f * unit, 0x01}, {7.5f * unit, 0x08}, {-unit, 0x81},       {-0.0001f, 0x00},
      {-0.0f, 0x00},        {0.0f, 0x00},        {239.9f, 0x7F},      {1e9f, 0x7F},
      {-1e9f, 0xFF},        {INF, 0x7F},         {-INF, 0xFF},        {NaN, 0x80},
      {-NaN, 0x80},
  };
  for (const auto& [value, code] : cases) EXPECT_EQ(f143_from_f32(value, 0), code) << value;
  // 480 / 2 is exactly 240, the largest code. In the next check 1.0 x 2^-31 is far below half of
  // 2^-10, so it rounds to zero.
  EXPECT_EQ(f143_from_f32(480.0f, 1), 0x7F);
  EXPECT_EQ(f143_from_f32(1.0f, 31), 0x00);
}

// Encoding at this scale multiplies by 2^128, which is just beyond the largest float. A factor
// that overflowed to infinity would saturate every nonzero value and turn zero into NaN, so the
// small inputs and the zero below show that the exact factor is applied.
TEST(F143Encode, ScaleMinus128AppliesTheExactFactor) {
  // 2^-128 x 240 is the largest magnitude at scale -128.
  EXPECT_EQ(f143_from_f32(std::ldexp(240.0f, -128), -128), 0x7F);
  EXPECT_EQ(f143_from_f32(std::ldexp(-1.0f, -128), -128), 0xC0);
  // 2^-138 x 2^128 is 2^-10, the smallest nonzero code. The input is a subnormal float, so the
  // check also fails if subnormal inputs are flushed to zero.
  EXPECT_EQ(f143_from_f32(std::ldexp(1.0f, -138), -128), 0x01);
  EXPECT_EQ(f143_from_f32(1.0f, -128), 0x7F);
  EXPECT_EQ(f143_from_f32(0.0f, -128), 0x00);
  EXPECT_EQ(f143_from_f32(NaN, -128), 0x80);
  // The smallest step here is 2^-138, still a multiple of the smallest float 2^-149, so every
  // finite code has an exact float value and must come back unchanged.
  for (unsigned code = 0; code < 256; ++code) {
    if (code == 0x80) continue;
    const auto bits = static_cast<std::uint8_t>(code);
    EXPECT_EQ(f143_from_f32(f143_to_f32(bits, -128), -128), bits) << code;
  }
}

TEST(F143Decode, Landmarks) {
  EXPECT_EQ(f143_to_f32(0x7F, 0), 240.0f);
  EXPECT_EQ(f143_to_f32(0xFF, 0), -240.0f);
  EXPECT_EQ(f143_to_f32(0x7F, 1), 480.0f);
  EXPECT_EQ(f143_to_f32(0x7F, -3), 30.0f);
  EXPECT_EQ(f143_to_f32(0x81, 0), -0.0009765625f);
  EXPECT_EQ(f143_to_f32(0x08, 0), 0.0078125f);
  EXPECT_EQ(f143_to_f32(0x56, 0), 7.0f);
  EXPECT_TRUE(std::isnan(f143_to_f32(0x80, 5)));
  for (int scale = -128; scale <= 127; ++scale) {
    // Compares bit patterns through same_float, because == would also accept -0.0.
    EXPECT_TRUE(same_float(f143_to_f32(0x00, static_cast<std::int8_t>(scale)), 0.0f));
  }
  // 240 is 1.875 x 2^7, so at scale 120 the value is 1.875 x 2^127 and still finite. One scale
  // higher it passes the float range and must become infinity.
  EXPECT_EQ(f143_to_f32(0x7F, 120), std::ldexp(240.0f, 120));
  EXPECT_TRUE(std::isfinite(f143_to_f32(0x7F, 120)));
  EXPECT_EQ(f143_to_f32(0x7F, 121), INF);
}

// Limited to the scales a block can be given, -32 to 31, where every finite code is an exact
// float. The property does not hold at all 8-bit scales: at 121 both 224 and 240 overflow to
// infinity, so their codes could no longer be told apart.
TEST(F143RoundTrip, EveryCodeAtEveryBlockScale) {
  for (int scale = -32; scale <= 31; ++scale) {
    const auto s = static_cast<std::int8_t>(scale);
    for (unsigned code = 0; code < 256; ++code) {
      const auto bits = static_cast<std::uint8_t>(code);
      const float value = f143_to_f32(bits, s);
      ASSERT_TRUE(same_float(value, f143_reference::to_f32(bits, s))) << code << " at " << scale;
      ASSERT_EQ(f143_from_f32(value, s), bits) << code << " at " << scale;
    }
  }
}

// The scale is the smallest s for which the largest finite magnitude fits in 240 x 2^s, clamped to
// -32 to 31. For 10000, 240 x 2^5 = 7680 is too small and 240 x 2^6 = 15360 fits, so s is 6.
TEST(F143Scale, ChoosesTheSmallestFittingScale) {
  struct Case {
    std::vector<float> block;
    std::int8_t scale;
  };
  // NaNs and infinities do not take part in the maximum: {-INF, 2, NaN} is scaled for 2 alone, and
  // 240 x 2^-6 = 3.75 fits where 1.875 does not. A block with no finite nonzero value, the empty
  // one included, gets scale 0, whereas the smallest subnormal does count and hits the lower
  // clamp.
  const Case cases[] = {
      {{0.001f, -0.001f}, -17},
      {{0.1f, -0.1f}, -11},
      {{1.0f, -1.0f}, -7},
      {{100.0f, -100.0f}, -1},
      {{10000.0f, -10000.0f}, 6},
      {{240.0f}, 0},
      {{-240.0f, 3.0f}, 0},
      {{241.0f}, 1},
      {{120.0f}, -1},
      {{1e-30f}, -32},
      {{1e30f}, 31},
      {{NaN, INF}, 0},
      {{0.0f, -0.0f}, 0},
      {{}, 0},
      {{std::numeric_limits<float>::denorm_min()}, -32},
      {{-INF, 2.0f, NaN}, -6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f143_scale(c.block), c.scale) << (c.block.empty() ? 0.0f : c.block[0]);
    EXPECT_EQ(f143_reference::scale(c.block), c.scale);
  }
  // The scaled maximum uses the top binade unless the lower clamp applies.
  for (const float maximum : {0.001f, 0.1f, 1.0f, 100.0f, 10000.0f}) {
    const std::vector<float> block{maximum, -maximum};
    const std::int8_t s = f143_scale(block);
    const float scaled = maximum * std::ldexp(1.0f, -s);
    EXPECT_LE(scaled, 240.0f);
    // A scaled maximum of 120 or less would also fit at the next lower scale. For 0.001 at scale
    // -17 the result is 0.001 x 131072 = 131.072, inside the range.
    EXPECT_TRUE(s == -32 || scaled > 120.0f);
  }
}

TEST(F143Block, MatchesThePerValueRulesAndChecksLengths) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::vector<float> values(4096);
  for (auto& value : values) value = std::bit_cast<float>(bits(random));
  // Fixed so that both special inputs are present whatever the random patterns contain.
  values[0] = NaN;
  values[1] = -0.0f;

  std::vector<std::uint8_t> codes(values.size());
  const auto scale = f143_encode_block(values, codes);
  // Must stop the test on failure, since the scale is dereferenced from here on.
  ASSERT_TRUE(scale.has_value());
  EXPECT_EQ(*scale, f143_reference::scale(values));
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(codes[i], f143_reference::from_f32(values[i], *scale)) << values[i];
  }

  std::vector<float> decoded(codes.size());
  ASSERT_TRUE(f143_decode_block(codes, *scale, decoded).has_value());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    ASSERT_TRUE(same_float(decoded[i], f143_reference::to_f32(codes[i], *scale))) << int{codes[i]};
  }

  // The 0xAA filler shows whether a rejected call wrote anything before it noticed the length
  // mismatch.
  std::vector<std::uint8_t> short_codes(3, 0xAA);
  const auto mismatch = f143_encode_block(values, short_codes);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(), "f143 block length mismatch: 4096 values and 3 codes");
  EXPECT_EQ(short_codes, std::vector<std::uint8_t>(3, 0xAA));
  std::vector<float> short_values(2, 1.0f);
  const auto decode_mismatch = f143_decode_block(codes, 0, short_values);
  ASSERT_FALSE(decode_mismatch.has_value());
  EXPECT_EQ(decode_mismatch.error().message(), "f143 block length mismatch: 4096 codes and 2 values");
  EXPECT_EQ(short_values, std::vector<float>(2, 1.0f));

  std::vector<std::uint8_t> no_codes;
  // An empty block is valid and reports scale 0, so it must not be taken for an error.
  EXPECT_EQ(f143_encode_block({}, no_codes), quarn_runtime::Result<std::int8_t>(0));
}

// Maxima around every quotient boundary the scale can meet: 240 x 2^e for e
// from -40 to 40, with the floats just below and up to a few thousand units in
// the last place above, where the rounding of the logarithm decides.
TEST(F143Scale, MatchesTheLogarithmAroundEveryPowerOfTwo) {
  // Runs past both clamps, so the boundaries at -32 and 31 are crossed as well as those between
  // them.
  for (int e = -40; e <= 40; ++e) {
    const float power = std::ldexp(240.0f, e);
    float value = power;
    for (int i = 0; i < 8; ++i) value = std::nextafter(value, 0.0f);
    // Starts 8 floats below the boundary and takes 4200 steps, so the last value tested is 4191
    // floats above it.
    for (int step = 0; step < 4200; ++step, value = std::nextafter(value, INF)) {
      // The second value has the opposite sign and half the magnitude, so it must not affect the
      // scale.
      const float block[] = {value, -value / 2.0f};
      ASSERT_EQ(f143_scale(block), f143_reference::scale(block)) << std::bit_cast<std::uint32_t>(value);
    }
  }
}

// Many blocks in one call against the reference block by block, for block
// sizes that divide the input and that leave a short last block, from 1 to
// blocks larger than the encoder's chunks.
TEST(F143Blocks, MatchTheReferenceBlockByBlock) {
  // The regions of mixed_values are 37 values long, so most block sizes here mix several kinds of
  // region in one block.
  const std::vector<float> values = mixed_values(20011, 3);
  for (const std::size_t block_size :
       {1u, 3u, 16u, 31u, 32u, 33u, 64u, 100u, 4096u, 4097u, 9000u, 20011u, 50000u}) {
    // Rounds up so that a short last block gets its own scale: 20011 values in blocks of 32 make
    // 625 full blocks and one of 11, hence 626 scales.
    const std::size_t blocks = (values.size() + block_size - 1) / block_size;
    std::vector<std::uint8_t> codes(values.size());
    std::vector<std::int8_t> scales(blocks);
    ASSERT_TRUE(f143_encode_blocks(values, block_size, codes, scales).has_value()) << block_size;
    std::vector<float> decoded(values.size());
    ASSERT_TRUE(f143_decode_blocks(codes, scales, block_size, decoded).has_value()) << block_size;
    for (std::size_t block = 0; block < blocks; ++block) {
      const std::size_t start = block * block_size;
      const auto span = std::span(values).subspan(start, std::min(block_size, values.size() - start));
      const std::int8_t scale = f143_reference::scale(span);
      ASSERT_EQ(scales[block], scale) << block_size << " block " << block;
      // The single-block call on the same values must give the same scale and codes as the
      // many-block call.
      std::vector<std::uint8_t> single(span.size());
      ASSERT_EQ(f143_encode_block(span, single), quarn_runtime::Result<std::int8_t>(scale));
      for (std::size_t i = 0; i < span.size(); ++i) {
        ASSERT_EQ(codes[start + i], f143_reference::from_f32(span[i], scale))
            << block_size << " at " << start + i;
        ASSERT_EQ(single[i], codes[start + i]);
        ASSERT_TRUE(same_float(decoded[start + i], f143_reference::to_f32(codes[start + i], scale)));
      }
    }
  }
}

// A large block whose maximum grows from chunk to chunk, and one whose
// maximum comes last: every code ends at the block's final scale.
TEST(F143Blocks, LargeBlocksEndAtTheFinalScale) {
  // The first 4096 values peak near 1504, which alone would need scale 3, while the last value,
  // about 4537, needs 5. Codes written at an earlier scale would be wrong.
  std::vector<float> growing(3 * 4096 + 5);
  for (std::size_t i = 0; i < growing.size(); ++i) growing[i] = static_cast<float>(i) * 0.37f - 11.0f;
  std::vector<float> late(growing.size(), 0.001f);
  // 1e6 needs scale 13, since 240 x 4096 is 983040 and falls short. At that scale every earlier
  // 0.001 encodes to 0x00, although before the last value is seen those values would call for
  // scale -17.
  late.back() = -1e6f;
  for (const auto& values : {growing, late}) {
    std::vector<std::uint8_t> codes(values.size());
    const auto scale = f143_encode_block(values, codes);
    ASSERT_EQ(scale, quarn_runtime::Result<std::int8_t>(f143_reference::scale(values)));
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(codes[i], f143_reference::from_f32(values[i], *scale)) << i;
  }
}

// Every code decodes as f143_to_f32 gives it, at every signed 8-bit scale.
TEST(F143Blocks, DecodeEveryCodeAtEveryScale) {
  std::vector<std::uint8_t> codes;
  std::vector<std::int8_t> scales;
  for (int scale = -128; scale <= 127; ++scale) {
    for (unsigned code = 0; code < 256; ++code) codes.push_back(static_cast<std::uint8_t>(code));
    scales.push_back(static_cast<std::int8_t>(scale));
  }
  for (const std::size_t block_size : {256u, 32u}) {
    std::vector<std::int8_t> block_scales;
    // Both block sizes divide 256, so no block mixes two scales. With blocks of 32, eight
    // consecutive blocks share one scale: block 9 starts at code 288, and 288 / 256 picks entry 1.
    for (std::size_t block = 0; block < codes.size() / block_size; ++block)
      block_scales.push_back(scales[block * block_size / 256]);
    std::vector<float> values(codes.size());
    ASSERT_TRUE(f143_decode_blocks(codes, block_scales, block_size, values).has_value());
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const std::int8_t scale = scales[i / 256];
      ASSERT_TRUE(same_float(values[i], f143_to_f32(codes[i], scale))) << i % 256 << " at " << int{scale};
      ASSERT_TRUE(same_float(values[i], f143_reference::to_f32(codes[i], scale)));
    }
  }
}

TEST(F143Blocks, RejectBadShapesWithoutWriting) {
  const std::vector<float> values(65, 1.0f);
  const std::vector<std::uint8_t> codes(65, 0x40);
  struct Case {
    std::size_t block_size, codes, scales;
    const char* encode_message;
    const char* decode_message;
  };
  // The messages also fix the order of the checks. In the second case decoding gets 64 codes,
  // which need only 2 scales, along with 3 scales and room for 65 values, yet the length mismatch
  // must be the one reported. A block size of 0 has to be refused before the number of blocks is
  // computed, as that divides by it.
  const Case cases[] = {
      {0, 65, 3, "f143 block size must be at least 1", "f143 block size must be at least 1"},
      {32, 64, 3, "f143 block length mismatch: 65 values and 64 codes",
       "f143 block length mismatch: 64 codes and 65 values"},
      {32, 65, 2, "f143 scale count mismatch: 65 values in blocks of 32 need 3 scales, got 2",
       "f143 scale count mismatch: 65 codes in blocks of 32 need 3 scales, got 2"},
      {32, 65, 4, "f143 scale count mismatch: 65 values in blocks of 32 need 3 scales, got 4",
       "f143 scale count mismatch: 65 codes in blocks of 32 need 3 scales, got 4"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out_codes(c.codes, 0xAA);
    std::vector<std::int8_t> out_scales(c.scales, 99);
    const auto encoded = f143_encode_blocks(values, c.block_size, out_codes, out_scales);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().message(), c.encode_message);
    EXPECT_EQ(out_codes, std::vector<std::uint8_t>(c.codes, 0xAA));
    // Scales must stay untouched too, so all checks have to come before the first block is
    // encoded.
    EXPECT_EQ(out_scales, std::vector<std::int8_t>(c.scales, 99));

    const std::vector<std::uint8_t> in_codes(c.codes, 0x40);
    const std::vector<std::int8_t> in_scales(c.scales, 0);
    std::vector<float> out_values(65, -3.0f);
    const auto decoded = f143_decode_blocks(in_codes, in_scales, c.block_size, out_values);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.decode_message);
    EXPECT_EQ(out_values, std::vector<float>(65, -3.0f));
  }
  // No values: no blocks, so no scales.
  EXPECT_TRUE(f143_encode_blocks({}, 32, {}, {}).has_value());
  EXPECT_TRUE(f143_decode_blocks({}, {}, 32, {}).has_value());
  std::vector<std::int8_t> one_scale(1, 99);
  EXPECT_EQ(f143_encode_blocks({}, 32, {}, one_scale).error().message(),
            "f143 scale count mismatch: 0 values in blocks of 32 need 0 scales, got 1");
  EXPECT_EQ(one_scale[0], 99);
}

// A large random sample of bit patterns, plus values near every code
// boundary, at every block scale.
TEST(F143Encode, MatchesTheReferenceAtEveryBlockScale) {
  std::mt19937 random(11);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::vector<float> sample;
  for (int i = 0; i < 20000; ++i) sample.push_back(std::bit_cast<float>(bits(random)));
  for (unsigned code = 0; code < 256; ++code) {
    const float value = f143_reference::to_f32(static_cast<std::uint8_t>(code), 0);
    const float next = f143_reference::to_f32(static_cast<std::uint8_t>(code + 1), 0);
    // 0x80 is NaN, so a pair that includes it has no midpoint.
    if (std::isnan(value) || std::isnan(next)) continue;
    const float middle = (value + next) / 2.0f;
    // The midpoint is exact in a float and is the tie, and its two neighbours must round to
    // different sides. Between 7.0 and 7.5, 7.25 itself gives 0x56, as does the float below it,
    // while the float above gives 0x57.
    for (const float v : {value, middle, std::nextafter(middle, -INF), std::nextafter(middle, INF)}) {
      sample.push_back(v);
    }
  }
  for (int scale = -32; scale <= 31; ++scale) {
    const auto s = static_cast<std::int8_t>(scale);
    for (const float base : sample) {
      // Scaling the base moves the scale 0 boundaries onto those of this scale: 7.25 becomes 58 at
      // scale 3 and is again a tie. The unscaled value adds inputs that mostly underflow or
      // saturate at the extreme scales.
      for (const float value : {base, std::ldexp(base, scale)}) {
        ASSERT_EQ(f143_from_f32(value, s), f143_reference::from_f32(value, s))
            << std::bit_cast<std::uint32_t>(value) << " at " << scale;
      }
    }
  }
}

// Every float bit pattern at scale 0 through the per-value encoder, and
// through the block encoder (whichever instruction-set clone the processor
// runs) at the scale each block of patterns gets. Runs in the optimised build
// only (label "exhaustive").
TEST(F143Exhaustive, EveryFloatAtScaleZero) {
  constexpr std::size_t CHUNK = 1u << 16;
  std::vector<float> values(CHUNK);
  std::vector<std::uint8_t> codes(CHUNK);
  std::uint64_t mismatches = 0;
  // The counter is 64-bit because a 32-bit one would wrap to 0 and never reach 2^32.
  for (std::uint64_t start = 0; start < (std::uint64_t{1} << 32); start += CHUNK) {
    for (std::size_t i = 0; i < CHUNK; ++i)
      values[i] = std::bit_cast<float>(static_cast<std::uint32_t>(start + i));
    for (std::size_t i = 0; i < CHUNK; ++i) {
      const std::uint8_t expected = f143_reference::from_f32(values[i], 0);
      if (f143_from_f32(values[i], 0) != expected) ++mismatches;
    }
    // The block encoder chooses its own scale; a block holding 240 and a
    // tiny value keeps scale 0 without changing any other code.
    const float keep = values[0];
    // Index 0 has already been through the per-value check, so the comparison below starts at 1.
    // Chunks whose finite values stay within 240 are encoded at scale 0, while chunks of larger
    // values choose a higher scale.
    values[0] = 240.0f;
    const std::int8_t scale = f143_scale(values);
    ASSERT_TRUE(f143_encode_block(values, codes).has_value());
    for (std::size_t i = 1; i < CHUNK; ++i) {
      // At scale 0 against the reference; at the other scales a block picks
      // here against the per-value encoder, which the reference checks above
      // (scale 0) and in the sampled sweep (every scale).
      const std::uint8_t expected =
          scale == 0 ? f143_reference::from_f32(values[i], 0) : f143_from_f32(values[i], scale);
      if (codes[i] != expected) ++mismatches;
    }
    values[0] = keep;
  }
  EXPECT_EQ(mismatches, 0u);
}

// The scale of every block maximum: each positive finite float alone (its
// negation and NaNs or infinities beside it change nothing, which the sampled
// tests show), against the logarithm of the rule. Covers every quotient
// exponent and the clamps.
TEST(F143Exhaustive, ScaleOfEveryMaximum) {
  std::uint64_t mismatches = 0;
  // From the smallest subnormal up to the largest finite float, as 0x7F800000 is infinity.
  // Mismatches are counted so that a failure reports how many floats are affected, not just the
  // first.
  for (std::uint32_t bits = 1; bits < 0x7F800000u; ++bits) {
    const float block[] = {std::bit_cast<float>(bits)};
    if (f143_scale(block) != f143_reference::scale(block)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
