/*
 * Checks how a host result buffer is turned into cycle samples per tile, together with the size
 * and phase-count arithmetic beside it. Helpers build a one-tile layout and serialise 32-bit words
 * to bytes; decode adds the layout's output offset and the tile's file offset, then reads the
 * words found there as start and end cycles of the tile's steps. With boundary samples a tile
 * takes 4 * (steps + 1) bytes, without them 8 * steps, and that range has to fit in the buffer.
 * Failures come back as error values whose messages are compared exactly.
 */
#include "quarn/runtime/profile_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/profile_sample_area.hpp"

namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;
using quarn_runtime::host_transfer_phase_count;
using quarn_runtime::ProfileLayout;
using quarn_runtime::ProfileTileLayout;

constexpr std::uint64_t kClock = 1500000000;

// Shifting values rather than copying memory gives low byte first on any host: 0x04030201 becomes
// 01 02 03 04.
std::vector<std::uint8_t> words(const std::vector<std::uint32_t>& values) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t value : values) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

// The result depends only on count, so a second call with the same count gives equal steps that a
// test can use as its expected value. The operation name carries the index, which shows whether a
// sample was paired with the right step.
std::vector<ProfileStep> test_steps(std::uint32_t count) {
  std::vector<ProfileStep> steps;
  for (std::uint32_t i = 0; i < count; ++i) {
    steps.push_back(ProfileStep{.local_index = i,
                                .phase = i,
                                .epoch = 0,
                                .operation = "step-" + std::to_string(i),
                                .kind = ProfileStepKind::Compute,
                                .kernel = "test_kernel",
                                .metadata = {}});
  }
  return steps;
}

// With both offsets at 0 the tile starts at the first byte, so the buffer only has to hold the
// samples: two steps need 12 bytes with boundary samples and 16 without.
ProfileLayout one_tile(bool boundary_samples, std::uint32_t steps = 2, std::uint64_t file_offset = 0,
                       std::uint64_t output_offset = 0) {
  return ProfileLayout{.output_offset = output_offset,
                       .tiles = {ProfileTileLayout{.physical_tile = 7,
                                                   .file_offset = file_offset,
                                                   .steps = test_steps(steps),
                                                   .boundary_samples = boundary_samples}}};
}

// Keeps sample order but drops the step, so a test that is only about timestamps need not spell
// out the step records.
std::vector<std::pair<std::uint32_t, std::uint32_t>> cycles(const TileProfile& tile) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> result;
  for (const CycleSample& sample : tile.samples) result.emplace_back(sample.start_cycle, sample.end_cycle);
  return result;
}

TEST(ProfileLayoutDecode, BoundarySamplesShareTimestamps) {
  const ProfileLayout layout = one_tile(true);
  // Three words serve two steps because the end of one step is the start of the next: 23 closes
  // step 0 and opens step 1.
  const auto report = layout.decode(words({11, 23, 47}), kClock);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const std::vector<ProfileStep> steps = test_steps(2);
  EXPECT_EQ(*report, (ProfileReport{.clock_hz = kClock,
                                    .tiles = {TileProfile{.physical_tile = 7,
                                                          .samples = {CycleSample{steps[0], 11, 23},
                                                                      CycleSample{steps[1], 23, 47}}}}}));
}

TEST(ProfileLayoutDecode, PairSamplesNeedEightBytesPerStep) {
  const ProfileLayout layout = one_tile(false);
  const auto report = layout.decode(words({11, 23, 47, 60}), kClock);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  ASSERT_EQ(report->tiles.size(), 1u);
  // Separate pairs may leave a gap between steps: here cycles 47 - 23 = 24 belong to neither step.
  EXPECT_EQ(cycles(report->tiles[0]),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{11, 23}, {47, 60}}));
  EXPECT_EQ(report->tiles[0].samples[1].step.operation, "step-1");

  // Twelve bytes would satisfy two steps with boundary samples, but pairs need 16, so the sample
  // mode decides whether the same buffer is long enough.
  const auto short_result = layout.decode(words({11, 23, 47}), kClock);
  ASSERT_FALSE(short_result.has_value());
  EXPECT_EQ(short_result.error().message(), "profile tile range exceeds host result");
}

TEST(ProfileLayoutDecode, ReadsLittleEndianWords) {
  // The byte values differ within the first word, so a wrong byte order would show. The last word
  // is smaller than the one before it, which pins that decode passes raw counter values through:
  // the second sample ends at 0x80000000 after starting at 0xFFFFFFFF and is still accepted.
  const std::vector<std::uint8_t> output{0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80};
  const auto report = one_tile(true).decode(output, 0);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(cycles(report->tiles[0]), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                          {0x04030201u, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0x80000000u}}));
  // A clock of zero is no error; decode hands the given rate to the report as it is.
  EXPECT_EQ(report->clock_hz, 0u);
}

TEST(ProfileLayoutDecode, OffsetsCountFromTheProfileRegion) {
  // Profile region from byte 8; the tile at region offset 4 reads bytes 12..
  const auto report = one_tile(true, 2, 4, 8).decode(words({1, 2, 3, 4, 5, 6}), kClock);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(cycles(report->tiles[0]), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 5}, {5, 6}}));
  // With tile offset 0 the read starts at the region itself, bytes 8 to 15, which leaves words 1
  // and 2 in front of it unread.
  const auto at_start = one_tile(false, 1, 0, 8).decode(words({1, 2, 3, 4}), kClock);
  ASSERT_TRUE(at_start.has_value());
  EXPECT_EQ(cycles(at_start->tiles[0]), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 4}}));
  // One byte too few once the offsets are counted.
  EXPECT_FALSE(one_tile(true, 2, 4, 9).decode(words({1, 2, 3, 4, 5, 6}), kClock).has_value());
}

// The output offset is checked even when no tile reads from the region. An offset equal to the
// length names an empty region and passes, one more fails, so the first error message is distinct
// from the tile range one.
TEST(ProfileLayoutDecode, LayoutWithoutTilesAcceptsAnyOffsetUpToTheLength) {
  for (const std::size_t length : {0u, 1u, 12u}) {
    const std::vector<std::uint8_t> output(length, 0xAB);
    for (std::uint64_t offset = 0; offset <= length; ++offset) {
      const auto report = ProfileLayout{.output_offset = offset, .tiles = {}}.decode(output, kClock);
      ASSERT_TRUE(report.has_value());
      EXPECT_EQ(*report, (ProfileReport{.clock_hz = kClock, .tiles = {}}));
    }
    // Length + 1 is the nearest rejected offset; UINT64_MAX is the far end, where adding anything
    // to the offset would wrap.
    for (const std::uint64_t offset : {std::uint64_t{length} + 1, UINT64_MAX}) {
      const auto report = ProfileLayout{.output_offset = offset, .tiles = {}}.decode(output, kClock);
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error().message(), "profile output offset exceeds host result");
    }
  }
}

// Zero steps still cost one 4-byte word with boundary samples, the opening timestamp, while pairs
// cost nothing. An empty pair range must nevertheless start inside the region or at its end.
TEST(ProfileLayoutDecode, TileWithoutSteps) {
  struct Case {
    bool boundary_samples;
    std::uint64_t file_offset;
    std::size_t length;
    bool fits;
  };
  // Traced at the limits: boundary at offset 4 ends at 4 + 4 = 8 and fits in 8 bytes, at offset 5
  // it ends at 9 and does not. Pairs at offset 8 end at 8 and fit, at offset 9 they start past the
  // end.
  const Case cases[] = {
      {true, 0, 4, true},  {true, 0, 3, false}, {true, 4, 8, true},   {true, 5, 8, false},
      {false, 0, 0, true}, {false, 8, 8, true}, {false, 9, 8, false}, {false, UINT64_MAX, 8, false},
  };
  for (const Case& c : cases) {
    const auto report =
        one_tile(c.boundary_samples, 0, c.file_offset).decode(std::vector<std::uint8_t>(c.length), kClock);
    EXPECT_EQ(report.has_value(), c.fits)
        << "boundary " << c.boundary_samples << " offset " << c.file_offset << " length " << c.length;
    if (report) {
      ASSERT_EQ(report->tiles.size(), 1u);
      EXPECT_EQ(report->tiles[0].physical_tile, 7u);
      EXPECT_TRUE(report->tiles[0].samples.empty());
    } else {
      EXPECT_EQ(report.error().message(), "profile tile range exceeds host result");
    }
  }
}

TEST(ProfileLayoutDecode, RangeWhoseEndOverflowsIsOutsideTheRegion) {
  // These offsets make a wrapped sum look harmless. For UINT64_MAX - 7 plus 16 bytes the 64-bit
  // sum is 8, and for UINT64_MAX - 11 plus 12 bytes it is 0, both below the 16 bytes present, so
  // comparing offset + size with the length would accept them.
  for (const std::uint64_t file_offset : {UINT64_MAX, UINT64_MAX - 7, UINT64_MAX - 11}) {
    for (const bool boundary : {false, true}) {
      const auto report = one_tile(boundary, 2, file_offset).decode(words({1, 2, 3, 4}), kClock);
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error().message(), "profile tile range exceeds host result");
    }
  }
}

TEST(ProfileLayoutDecode, TilesKeepLayoutOrderAndMayOverlap) {
  // Neither tile numbers nor file offsets are ascending here, so a decode that sorted by either
  // would change the report. The region offset of 4 skips the word 100.
  ProfileLayout layout;
  layout.output_offset = 4;
  layout.tiles = {
      ProfileTileLayout{
          .physical_tile = 9, .file_offset = 4, .steps = test_steps(1), .boundary_samples = false},
      ProfileTileLayout{
          .physical_tile = 2, .file_offset = 0, .steps = test_steps(3), .boundary_samples = true},
      ProfileTileLayout{.physical_tile = 5, .file_offset = 0, .steps = {}, .boundary_samples = false},
  };
  // Tile 9 reads words 2 and 3, which tile 2 also reads as part of its range 1 to 4; ranges are
  // checked against the region, not against each other.
  const auto report = layout.decode(words({100, 1, 2, 3, 4}), kClock);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  ASSERT_EQ(report->tiles.size(), 3u);
  EXPECT_EQ(report->tiles[0].physical_tile, 9u);
  EXPECT_EQ(cycles(report->tiles[0]), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 3}}));
  EXPECT_EQ(report->tiles[1].physical_tile, 2u);
  EXPECT_EQ(cycles(report->tiles[1]),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {2, 3}, {3, 4}}));
  EXPECT_EQ(report->tiles[1].samples[2].step, test_steps(3)[2]);
  EXPECT_EQ(report->tiles[2].physical_tile, 5u);
  EXPECT_TRUE(report->tiles[2].samples.empty());
}

TEST(ProfileLayoutDecode, FirstFailingTileEndsTheDecode) {
  ProfileLayout layout;
  layout.tiles = {
      ProfileTileLayout{
          .physical_tile = 1, .file_offset = 0, .steps = test_steps(1), .boundary_samples = false},
      ProfileTileLayout{
          .physical_tile = 2, .file_offset = 8, .steps = test_steps(1), .boundary_samples = false},
  };
  // Tile 1 fits in bytes 0 to 7, but tile 2 needs bytes 8 to 15 of a 12-byte buffer. The result is
  // then only the error, without the samples already decodable for tile 1.
  const auto report = layout.decode(words({1, 2, 3}), kClock);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "profile tile range exceeds host result");
}

TEST(ProfileSampleAreaSize, SizesAndOverflow) {
  using quarn_runtime::detail::profile_sample_area_size;
  struct Case {
    std::uint64_t steps;
    bool boundary_samples;
    std::optional<std::uint64_t> size;  // none: overflow
  };
  // The pairs around each limit differ by one step. Pairs: (2^61 - 1) * 8 = 2^64 - 8 fits, 2^61 *
  // 8 = 2^64 does not. Boundaries: (2^62 - 2 + 1) * 4 = 2^64 - 4 fits, one step more gives 2^64.
  // For UINT64_MAX with boundaries the added word alone wraps the count to 0, so that addition
  // needs its own check.
  const Case cases[] = {
      {0, false, 0},
      {0, true, 4},
      {2, false, 16},
      {2, true, 12},
      {(1ull << 61) - 1, false, UINT64_MAX - 7},
      {1ull << 61, false, std::nullopt},
      {(1ull << 62) - 2, true, UINT64_MAX - 3},
      {(1ull << 62) - 1, true, std::nullopt},
      {UINT64_MAX, true, std::nullopt},
      {UINT64_MAX, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto size = profile_sample_area_size(c.steps, c.boundary_samples);
    if (!c.size) {
      ASSERT_FALSE(size.has_value()) << c.steps;
      EXPECT_EQ(size.error().message(), "profile sample size overflow");
    } else {
      ASSERT_TRUE(size.has_value()) << c.steps;
      EXPECT_EQ(*size, *c.size);
    }
  }
}

TEST(HostTransferPhaseCount, CountsOnePhasePerTransferAndARendezvousBetween) {
  // For n transfers the count is 2n - 1, for example 2 * 1023 - 1 = 2045, but zero transfers give
  // 0 and need a case of their own because 0 - 1 would wrap.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0}, {1, 1}, {2, 3}, {1023, 2045}, {0x7FFFFFFF, 0xFFFFFFFD}};
  for (const auto& [transfers, phases] : cases) {
    const auto count = host_transfer_phase_count(transfers);
    ASSERT_TRUE(count.has_value()) << transfers;
    EXPECT_EQ(*count, phases);
  }
  // The count is odd and (count + 1) / 2 gives the transfers back, so the number of transfers can
  // be recovered from the phase count.
  for (std::uint32_t transfers = 1; transfers <= 1023; ++transfers) {
    const std::uint32_t count = host_transfer_phase_count(transfers).value();
    EXPECT_EQ(count % 2, 1u);
    EXPECT_EQ((count + 1) / 2, transfers);
  }
}

TEST(HostTransferPhaseCount, OverflowIsAnError) {
  // The limit lies where doubling leaves 32 bits: 0x80000000 is refused even though 2n - 1 would
  // be 0xFFFFFFFF, and 0x7FFFFFFF is the largest count accepted.
  for (const std::uint32_t transfers : {0x80000000u, 0x80000001u, 0xFFFFFFFFu}) {
    const auto count = host_transfer_phase_count(transfers);
    ASSERT_FALSE(count.has_value()) << transfers;
    EXPECT_EQ(count.error().message(), "host phase count overflow");
  }
}

}  // namespace
