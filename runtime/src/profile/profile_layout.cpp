/*
 * Turns the raw bytes of a host result into start and end cycles for each profiled step, tile by
 * tile. Decoding skips to the output offset, then sizes each tile's area with
 * profile_sample_area_size, checks that it lies inside the result and reads one sample per step.
 * The first check that fails ends the decode with an error, and the partly built report is
 * dropped.
 */
#include "quarn/runtime/profile_layout.hpp"

#include "profile/profile_sample_area.hpp"

namespace quarn_runtime {
namespace {

// Each byte is widened before its shift, since a plain byte would promote to a signed int.
// Indexing is unchecked, so the caller must ensure that at + 3 is in range.
std::uint32_t read_u32_le(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

Result<quarn_package::ProfileReport> ProfileLayout::decode(std::span<const std::uint8_t> output,
                                                           std::uint64_t clock_hz) const {
  // An offset equal to the size passes and gives an empty region; a larger one would make subspan
  // undefined.
  if (output_offset > output.size())
    return fail(ErrorKind::Mismatch, "profile output offset exceeds host result");
  const std::span<const std::uint8_t> region = output.subspan(output_offset);

  quarn_package::ProfileReport report;
  report.clock_hz = clock_hz;
  report.tiles.reserve(tiles.size());
  for (const ProfileTileLayout& tile : tiles) {
    const Result<std::uint64_t> size =
        detail::profile_sample_area_size(tile.steps.size(), tile.boundary_samples);
    if (!size) return std::unexpected(size.error());
    // file_offset + size <= region size, compared without forming the sum,
    // which may not fit in 64 bits.
    if (tile.file_offset > region.size() || *size > region.size() - tile.file_offset) {
      return fail(ErrorKind::Mismatch, "profile tile range exceeds host result");
    }
    const std::span<const std::uint8_t> area = region.subspan(tile.file_offset, *size);
    quarn_package::TileProfile profile;
    profile.physical_tile = tile.physical_tile;
    profile.samples.reserve(tile.steps.size());
    for (std::uint64_t i = 0; i < tile.steps.size(); ++i) {
      // With boundary samples a step's end is the next step's start, so step 1 reads bytes 4 and
      // 8; otherwise each step owns a pair, and step 1 reads bytes 8 and 12.
      const std::uint64_t start = tile.boundary_samples ? 4 * i : 8 * i;
      profile.samples.push_back(quarn_package::CycleSample{.step = tile.steps[i],
                                                           .start_cycle = read_u32_le(area, start),
                                                           .end_cycle = read_u32_le(area, start + 4)});
    }
    report.tiles.push_back(std::move(profile));
  }
  return report;
}

Result<std::uint32_t> host_transfer_phase_count(std::uint32_t transfers) {
  if (transfers == 0) return 0u;
  // Below this limit the doubling fits in 32 bits. Three transfers give 5 phases.
  if (transfers >= 0x80000000u) return fail(ErrorKind::DoesNotFit, "host phase count overflow");
  return 2 * transfers - 1;
}

}  // namespace quarn_runtime
