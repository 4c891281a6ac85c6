// Figures of what every tile's memory holds over a run: bytes used and free,
// bytes live per phase, and which tiles hold identical contents.
//
// A region is live in every phase from `live_from` to `live_until`, both
// included; ranges reaching past the last phase of the run are cut there.
// With static contents (static_ranges.hpp) the whole tile counts: "used" bytes
// are those covered by at least one allocator region or static range over the
// whole run (overlaps count once), inside tile memory; "free" bytes are
// covered by none of them. Without static contents only the allocator regions
// count. Bytes live per phase count allocator regions only: static ranges are
// live throughout and would only shift every phase by the same amount.
//
// Two tiles have identical contents when their regions agree in address,
// size, category and live range, and their static ranges in start, end and
// kind (names may differ); groups keep the order of their first tile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quarn/package/memory_profile.hpp"
#include "views/static_ranges.hpp"

namespace quarn_inspect {

struct TileMemoryStats {
  std::uint16_t logical_tile = 0;
  std::uint16_t physical_tile = 0;
  std::uint64_t regions = 0;
  std::uint64_t allocator_bytes = 0;  // union of the regions' ranges inside tile memory
  std::uint64_t static_bytes = 0;     // union of the static ranges inside tile memory
  std::uint64_t used_bytes = 0;       // union of both
  std::uint64_t free_bytes = 0;       // memory size minus used bytes
  // Per static kind, in the order of quarn_host::TILE_MEMORY_KIND_NAMES.
  std::array<std::uint64_t, quarn_host::TILE_MEMORY_KIND_NAMES.size()> kind_bytes{};
  std::uint64_t peak_live_bytes = 0;  // largest sum of region sizes live in one phase
  std::uint64_t peak_phase = 0;       // first phase with that sum
  std::size_t group = 0;              // index into MemoryStats::groups
};

struct MemoryStats {
  std::uint64_t phase_count = 0;  // phases on the timeline
  bool whole_tile = false;        // static contents were counted
  std::vector<TileMemoryStats> tiles;
  std::vector<std::vector<std::size_t>> groups;  // tile indices with identical contents
  // Per tile, its static ranges: the common ones followed by the tile's own
  // (empty without static contents).
  std::vector<std::vector<StaticRange>> static_ranges;
  std::vector<std::uint64_t> live_bytes_total;  // per phase, summed over all tiles
  std::vector<std::uint64_t> live_bytes_max;    // per phase, the largest tile
  std::uint64_t home_regions = 0;
  std::uint64_t staging_regions = 0;
  std::uint64_t other_regions = 0;
};

// `phase_count` is the number of phases of the run (the schedule's phase
// list); 0 takes the timeline from the regions' finite live ranges. `contents`
// may be null (allocator regions only); its per-tile entries are matched to
// the profile's tiles by logical tile, and a tile without one has only the
// common ranges.
MemoryStats memory_stats(const quarn_package::memory_profile::MemoryProfile& profile,
                         std::uint64_t phase_count, unsigned threads = 1,
                         const StaticContents* contents = nullptr);

// The phases a region is live in, cut to a timeline of `phases` phases;
// first > last when it is live in none of them.
std::pair<std::uint64_t, std::uint64_t> live_phases(const quarn_package::memory_profile::MemoryRegion& region,
                                                    std::uint64_t phases);

// Sets `live` to the bytes live in each of the `phases` phases of `tile`
// (one entry per phase; the buffer is reused, so callers going over many
// tiles allocate once). O(regions + phases).
void fill_live_bytes(const quarn_package::memory_profile::TileMemory& tile, std::uint64_t phases,
                     std::vector<std::uint64_t>& live);

// Tiles ordered fullest first (used bytes descending, then logical tile).
std::vector<std::size_t> fullest_tiles(const MemoryStats& stats, std::size_t count);

// A few lines: tiles, regions by category, used / free / peak figures (with
// the static kinds' bytes for the whole tile) and the `top` fullest tiles.
std::string memory_summary(const quarn_package::memory_profile::MemoryProfile& profile,
                           const MemoryStats& stats, std::size_t top);

}  // namespace quarn_inspect
