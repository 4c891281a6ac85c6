// Where each profiled tile's cycle timestamps lie in the host result buffer,
// how they are encoded, and how they decode back onto the tile's profile
// steps; and the number of phases a run's host transfers occupy.
//
// Host result encoding of one tile with n steps, at `file_offset` bytes from
// the start of the profile region (which begins `output_offset` bytes into the
// host result). Every timestamp is a little-endian `u32` cycle count.
// - `boundary_samples` false: 8 * n bytes, one (start, end) pair per step.
// - `boundary_samples` true: 4 * (n + 1) bytes, timestamps T0 .. Tn; step i
//   spans Ti to Ti+1. A tile without steps still owns one timestamp.
// Tile areas need not be adjacent, ordered or disjoint.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarn/package/profile.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_runtime {

struct ProfileTileLayout {
  // Physical tile number, copied into the tile's `TileProfile`.
  std::uint32_t physical_tile = 0;
  // Byte offset of the tile's timestamps from the start of the profile region.
  std::uint64_t file_offset = 0;
  // The tile's profile steps; it writes timestamps for exactly these.
  std::vector<quarn_package::ProfileStep> steps;
  // Shared boundary timestamps (true) or one start/end pair per step (false).
  bool boundary_samples = false;
  bool operator==(const ProfileTileLayout&) const = default;
};

struct ProfileLayout {
  // Byte offset in the host result at which the profile region begins.
  std::uint64_t output_offset = 0;
  // One entry per profiled tile, in report order.
  std::vector<ProfileTileLayout> tiles;

  // The report of the host result `output`: one `TileProfile` per tile
  // layout, in order, with one `CycleSample` (a copy of the step and its start
  // and end cycles) per step. `clock_hz` is copied into the report and plays
  // no part in decoding. `output` is read during the call only; the report
  // holds copies and refers to neither `output` nor this layout.
  //
  // Fails, returning no partial report, with:
  // - "profile output offset exceeds host result" (kind `Mismatch`, as the
  //   next but one): `output_offset` is past the end of `output` (equal to
  //   its length gives an empty region);
  // - "profile sample size overflow" (kind `DoesNotFit`): a tile's area size
  //   does not fit in 64 bits;
  // - "profile tile range exceeds host result": a tile's area reaches past
  //   the end of the profile region, including when `file_offset` + size does
  //   not fit in 64 bits (such a range cannot lie inside the region).
  [[nodiscard]] Result<quarn_package::ProfileReport> decode(std::span<const std::uint8_t> output,
                                                            std::uint64_t clock_hz) const;

  bool operator==(const ProfileLayout&) const = default;
};

// 0 for no transfers, else 2 * transfers - 1 (one phase per transfer and a
// rendezvous between consecutive ones); "host phase count overflow" when
// 2 * transfers does not fit in 32 bits.
[[nodiscard]] Result<std::uint32_t> host_transfer_phase_count(std::uint32_t transfers);

}  // namespace quarn_runtime
