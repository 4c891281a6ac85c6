/*
 * Checks the f143 conversions in two ways: against tables of hand-picked values and codes, and
 * against the step-by-step rules in `f143_reference`. The single-value encoder and decoder are
 * tested first, then the choice of a block's scale, then the block operations that combine them.
 * Later tests lean on earlier ones: the exhaustive sweep uses the single-value encoder as its
 * yardstick wherever a block gets a scale other than 0. The tests share only the constants and
 * `same_float`, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <quarn/quarn.hpp>
#include <random>
#include <vector>

#include "f143_reference.hpp"

namespace {

using namespace quarn_runtime::blocked_data;

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Same value, or both NaN.
bool same_float(float left, float right) {
  // Comparing bits keeps 0.0 and -0.0 apart, which == would not, while NaNs match whatever their
  // payload.
  return std::bit_cast<std::uint32_t>(left) == std::bit_cast<std::uint32_t>(right) ||
         (std::isnan(left) && std::isnan(right));
}

// Between 4 and 8 the codes are 0.5 apart, so 7.25 lies halfway between 0x56 and 0x57 and goes to
// the even code 0x56. 7.75 lies halfway between 0x57 and 0x58 and carries into the next exponent.
// From 8 on the step is 1, so 8.5 falls back to 0x58 and 9.5 goes up to 0x5A.
TEST(F143Encode, RoundsTiesToEvenAndCarries) {
  const std::pair<float, std::uint8_t> cases[] = {
      {7.0f, 0x56},  {7.25f, 0x56},      {7.5f, 0x57},   {7.75f, 0x58},   {8.0f, 0x58},
      {8.5f, 0x58},  {9.0f, 0x59},       {9.5f, 0x5A},   {1.0f, 0x40},    {0.5f, 0x38},
      {-1.0f, 0xC0}, {0.0078125f, 0x08}, {240.0f, 0x7F}, {-240.0f, 0xFF},
  };
  for (const auto& [value, code] : cases) EXPECT_EQ(f143_from_f32(value, 0), code) << value;
}

TEST(F143Encode, SubnormalsZerosAndSaturation) {
  // The spacing of the smallest codes at scale 0. Half a unit ties to zero, and a negative value
  // that rounds to zero loses its sign, because 0x80 is the code for NaN.
  const float unit = std::ldexp(1.0f, -10);
  const std::pair<float, std::uint8_t> cases[] = {
      {unit, 0x01},         {1.5f * unit, 0x02}, {2.5f * unit, 0x02}, {0.5f * unit, 0x00},
      {0.75f * unit, 0x01}, {7.5f * unit, 0x08}, {-unit, 0x81},       {-0.0001f, 0x00},
      {-0.0f, 0x00},        {0.0f, 0x00},        {239.9f, 0x7F},      {1e9f, 0x7F},
      {-1e9f, 0xFF},        {INF, 0x7F},         {-INF, 0xFF},        {NaN, 0x80},
      {-NaN, 0x80},
  };
  for (const auto& [value, code] : cases) EXPECT_EQ(f143_from_f32(value, 0), code) << value;
  // Encoding divides by 2^scale: 480 at scale 1 becomes 240, the top code, and 1 at scale 31
  // becomes 2^-31, far below half a unit.
  EXPECT_EQ(f143_from_f32(480.0f, 1), 0x7F);
  EXPECT_EQ(f143_from_f32(1.0f, 31), 0x00);
}

TEST(F143Encode, ScaleMinus128AppliesTheExactFactor) {
  // 2^-128 x 240 is the largest magnitude at scale -128.
  EXPECT_EQ(f143_from_f32(std::ldexp(240.0f, -128), -128), 0x7F);
  EXPECT_EQ(f143_from_f32(std::ldexp(-1.0f, -128), -128), 0xC0);
  // 2^-138 times 2^128 is 2^-10, exactly one unit. The input is a subnormal float, so this fails
  // if subnormals are flushed to zero.
  EXPECT_EQ(f143_from_f32(std::ldexp(1.0f, -138), -128), 0x01);
  EXPECT_EQ(f143_from_f32(1.0f, -128), 0x7F);
  EXPECT_EQ(f143_from_f32(0.0f, -128), 0x00);
  EXPECT_EQ(f143_from_f32(NaN, -128), 0x80);
  // At this scale each code's value is still a multiple of 2^-138, which a float holds exactly, so
  // decoding loses nothing and encoding must return the same code.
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
  // Zero has to decode to positive zero at every scale an int8 can hold, including those where the
  // scale factor itself leaves the float range.
  for (int scale = -128; scale <= 127; ++scale) {
    EXPECT_TRUE(same_float(f143_to_f32(0x00, static_cast<std::int8_t>(scale)), 0.0f));
  }
  // 240 x 2^120 is 1.875 x 2^127, just inside the float range; one scale higher, the result
  // overflows to infinity.
  EXPECT_EQ(f143_to_f32(0x7F, 120), std::ldexp(240.0f, 120));
  EXPECT_TRUE(std::isfinite(f143_to_f32(0x7F, 120)));
  EXPECT_EQ(f143_to_f32(0x7F, 121), INF);
}

// -32 to 31 is the range the block scale is clamped to. Decoded values there stay exact floats, so
// each code must survive the round trip; 0x80 does so by way of NaN.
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

// Blocks without a nonzero finite value, the empty one included, get scale 0. In the last case
// infinity and NaN are ignored and 2 decides: 240 x 2^-6 is 3.75 and holds it, while 240 x 2^-7 is
// 1.875 and does not.
TEST(F143Scale, ChoosesTheSmallestFittingScale) {
  struct Case {
    std::vector<float> block;
    std::int8_t scale;
  };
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
    // At 120 or less the next smaller scale would have fitted too, so this bound proves that the
    // scale is the smallest.
    EXPECT_TRUE(s == -32 || scaled > 120.0f);
  }
}

TEST(F143Block, MatchesThePerValueRulesAndChecksLengths) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::vector<float> values(4096);
  // Random bit patterns, not random numbers, so that all exponents are equally likely and NaN,
  // infinities and subnormals can turn up.
  for (auto& value : values) value = std::bit_cast<float>(bits(random));
  values[0] = NaN;
  values[1] = -0.0f;

  std::vector<std::uint8_t> codes(values.size());
  const auto scale = f143_encode_block(values, codes);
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

  // The 0xAA filler shows that a length mismatch is reported before anything is written to the
  // output.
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
  EXPECT_EQ(f143_encode_block({}, no_codes), quarn_runtime::Result<std::int8_t>(0));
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
    // For 0xFF the next code wraps to 0x00, which adds the harmless midpoint -120. Pairs that
    // include the NaN code are skipped below.
    const float next = f143_reference::to_f32(static_cast<std::uint8_t>(code + 1), 0);
    if (std::isnan(value) || std::isnan(next)) continue;
    const float middle = (value + next) / 2.0f;
    // The midpoint of two neighbouring codes is a rounding tie, and the floats on either side of
    // it must go to different codes. Between 7.0 and 7.5 that is 7.25 and its two neighbours.
    for (const float v : {value, middle, std::nextafter(middle, -INF), std::nextafter(middle, INF)}) {
      sample.push_back(v);
    }
  }
  for (int scale = -32; scale <= 31; ++scale) {
    const auto s = static_cast<std::int8_t>(scale);
    for (const float base : sample) {
      // The second value moves the boundary to the scale under test: 7.25 at scale 3 becomes 58,
      // which the encoder scales back to exactly 7.25.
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
  // The counter has 64 bits because a 32-bit one would wrap to 0 before reaching 2^32 and the loop
  // would not end.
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
    // With 240 in the block the scale cannot fall below 0. The pattern it replaces has already
    // been through the per-value check, so the comparison below starts at index 1.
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

}  // namespace
