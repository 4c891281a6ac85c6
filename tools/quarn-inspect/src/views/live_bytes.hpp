// Bytes live in a tile's allocator regions, phase by phase: what the trace's
// counter tracks and the memory page's per-tile charts draw.
//
// A region counts in every phase from `live_from` to `live_until`, both
// included, cut to the run's phases (as in memory_stats.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/package/memory_profile.hpp"

namespace quarn_inspect {

// One entry per phase of a run of `phases` phases. O(regions + phases).
std::vector<std::uint64_t> tile_live_bytes(const quarn_package::memory_profile::TileMemory& tile,
                                           std::uint64_t phases);

// The bytes live per phase of one tile, named by its physical number.
struct TileLiveBytes {
  std::uint32_t physical_tile = 0;
  std::vector<std::uint64_t> per_phase;
};

// Every tile of `profile`, in its order.
std::vector<TileLiveBytes> live_bytes_per_tile(const quarn_package::memory_profile::MemoryProfile& profile,
                                               std::uint64_t phases);

}  // namespace quarn_inspect
