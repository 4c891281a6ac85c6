// Fuzz target: `ProfileLayout::decode` on arbitrary host results and layouts
// (offsets near the buffer's length and near 2^64), the area size it checks
// for overflow on arbitrary step counts, and `host_transfer_phase_count`.
//
// Each result is compared with a decode written out in 128-bit arithmetic,
// where no sum can overflow: the same report, or the same error message.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "profile/profile_sample_area.hpp"
#include "quarn/runtime/profile_layout.hpp"

namespace {

// Feeds one fuzz input through three checks in turn: the sample area size, the host transfer phase
// count, then a whole decode. The decode check builds a layout and a buffer from the input, hands
// both to the library and to expected_decode, and compares the outcomes. The same area_size serves
// as the model for the size check and for the bounds test inside expected_decode. Offsets and
// sizes stay in Wide until a bounds test has passed; only then are they narrowed to index the
// buffer.
__extension__ using Wide = unsigned __int128;

using quarn_runtime::ProfileLayout;
using quarn_runtime::ProfileTileLayout;

// The caller must already have shown that at + 4 lies within bytes: nothing is checked here, and
// the narrowing to size_t loses nothing only under that condition.
std::uint32_t read_u32_le(const std::vector<std::uint8_t>& bytes, Wide at) {
  const auto index = static_cast<std::size_t>(at);
  return static_cast<std::uint32_t>(bytes[index]) | static_cast<std::uint32_t>(bytes[index + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[index + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[index + 3]) << 24;
}

// With boundary samples, neighbouring steps share a 4-byte word, so 3 steps take 16 bytes instead
// of 24, and 0 steps still take 4.
Wide area_size(Wide steps, bool boundary_samples) { return boundary_samples ? 4 * (steps + 1) : 8 * steps; }

// The expected report, or the expected error message.
quarn_runtime::Result<quarn_package::ProfileReport> expected_decode(const ProfileLayout& layout,
                                                                    const std::vector<std::uint8_t>& output,
                                                                    std::uint64_t clock_hz) {
  // Tested before any tile, so a layout without tiles fails too; an offset equal to the size
  // passes.
  if (layout.output_offset > output.size()) {
    return quarn_runtime::fail(quarn_runtime::ErrorKind::Mismatch,
                               "profile output offset exceeds host result");
  }
  const Wide region_end = output.size();
  quarn_package::ProfileReport report{.clock_hz = clock_hz, .tiles = {}};
  for (const ProfileTileLayout& tile : layout.tiles) {
    const Wide begin = Wide{layout.output_offset} + tile.file_offset;
    // A tile ending exactly at the buffer's end is accepted. This test is what makes the unchecked
    // reads below stay in bounds.
    if (begin + area_size(tile.steps.size(), tile.boundary_samples) > region_end) {
      return quarn_runtime::fail(quarn_runtime::ErrorKind::Mismatch,
                                 "profile tile range exceeds host result");
    }
    quarn_package::TileProfile profile{.physical_tile = tile.physical_tile, .samples = {}};
    for (std::size_t i = 0; i < tile.steps.size(); ++i) {
      // With boundary samples, step i reads words i and i + 1, so the end of one step is the start
      // of the next.
      const Wide start = begin + (tile.boundary_samples ? 4 * Wide{i} : 8 * Wide{i});
      profile.samples.push_back({tile.steps[i], read_u32_le(output, start), read_u32_le(output, start + 4)});
    }
    report.tiles.push_back(std::move(profile));
  }
  return report;
}

void check_decode(quarn_fuzz::FuzzInput& in) {
  const std::size_t length = in.u16() % 1024;
  ProfileLayout layout;
  layout.output_offset = in.index(length);
  const std::uint64_t clock_hz = in.u64();
  const std::size_t tiles = in.count(6);
  for (std::size_t t = 0; t < tiles; ++t) {
    ProfileTileLayout tile;
    tile.physical_tile = in.u32();
    tile.boundary_samples = in.boolean();
    // If output_offset exceeds length, this unsigned difference wraps, which is harmless since
    // expected_decode rejects such a layout before reading file_offset.
    tile.file_offset = in.index(length - layout.output_offset);
    const std::size_t steps = in.count(12);
    for (std::size_t s = 0; s < steps; ++s) {
      quarn_package::ProfileStep step;
      step.local_index = in.u8();
      step.phase = in.u8();
      step.kind = static_cast<quarn_package::ProfileStepKind>(in.u8() % 4);
      step.operation = in.text(4);
      tile.steps.push_back(std::move(step));
    }
    layout.tiles.push_back(std::move(tile));
  }
  std::vector<std::uint8_t> output(length, 0);
  for (std::uint8_t& byte : output) byte = in.u8();

  const auto decoded = layout.decode(output, clock_hz);
  const auto expected = expected_decode(layout, output, clock_hz);
  // Compared first because the branch below looks at expected alone before using decoded.
  quarn_fuzz::check(decoded.has_value() == expected.has_value(), "decode succeeds exactly when it should");
  if (expected) {
    quarn_fuzz::check(*decoded == *expected, "decoded report");
  } else {
    quarn_fuzz::check(decoded.error() == expected.error(), "decode error message");
  }
}

void check_area_size(quarn_fuzz::FuzzInput& in) {
  const bool boundary_samples = in.boolean();
  // The bound sits at the edge of overflow: with boundary samples, 2^62 - 1 steps need 2^64 bytes,
  // one too many, while 2^62 - 2 still fit.
  const std::uint64_t steps = in.index(boundary_samples ? UINT64_MAX / 4 : UINT64_MAX / 8);
  const auto size = quarn_runtime::detail::profile_sample_area_size(steps, boundary_samples);
  const Wide expected = area_size(steps, boundary_samples);
  if (expected > UINT64_MAX) {
    quarn_fuzz::check(!size && size.error().message() == "profile sample size overflow",
                      "area size overflow");
  } else {
    quarn_fuzz::check(size && *size == expected, "area size");
  }
}

void check_host_transfer_phases(quarn_fuzz::FuzzInput& in) {
  const std::uint32_t transfers =
      in.boolean() ? in.u32() : 0x80000000u + static_cast<std::uint32_t>(in.nudge());
  const auto phases = quarn_runtime::host_transfer_phase_count(transfers);
  // Zero is split off because 2 * 0 - 1 would wrap; 3 transfers give 5 phases.
  const std::uint64_t expected = transfers == 0 ? 0 : 2 * std::uint64_t{transfers} - 1;
  // The doubled count is tested before the 1 is subtracted, so 0x80000000 transfers count as
  // overflow although 0xFFFFFFFF would fit in 32 bits.
  if (2 * std::uint64_t{transfers} > 0xFFFFFFFF) {
    quarn_fuzz::check(!phases && phases.error().message() == "host phase count overflow",
                      "phase count overflow");
  } else {
    quarn_fuzz::check(phases && *phases == expected, "host transfer phase count");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn_fuzz::FuzzInput in(data, size);
  check_area_size(in);
  check_host_transfer_phases(in);
  check_decode(in);
  return 0;
}
