// What the tool shows of a memory profile: per-tile figures, a text summary
// and a self-contained HTML memory map.
//
// A region is live in every phase from `live_from` to `live_until`, both
// included; ranges reaching past the last phase of the run are cut there.
// "Used" bytes of a tile are the bytes covered by at least one region over the
// whole run (overlapping regions count once); "free" bytes are the rest of the
// tile's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/package/memory_profile.hpp"

namespace quarn_inspect {

struct TileMemoryStats {
  std::uint16_t logical_tile = 0;
  std::uint16_t physical_tile = 0;
  std::uint64_t regions = 0;
  std::uint64_t used_bytes = 0;       // union of the regions' address ranges inside tile memory
  std::uint64_t free_bytes = 0;       // memory size minus used bytes
  std::uint64_t peak_live_bytes = 0;  // largest sum of region sizes live in one phase
  std::uint64_t peak_phase = 0;       // first phase with that sum
};

struct MemoryStats {
  std::uint64_t phase_count = 0;  // phases on the timeline
  std::vector<TileMemoryStats> tiles;
  std::vector<std::uint64_t> live_bytes_total;  // per phase, summed over all tiles
  std::vector<std::uint64_t> live_bytes_max;    // per phase, the largest tile
  std::uint64_t home_regions = 0;
  std::uint64_t staging_regions = 0;
  std::uint64_t other_regions = 0;
};

// `phase_count` is the number of phases of the run (the schedule's phase
// list); 0 takes the timeline from the regions' finite live ranges.
MemoryStats memory_stats(const quarn_package::memory_profile::MemoryProfile& profile,
                         std::uint64_t phase_count, unsigned threads = 1);

// A few lines: tiles, regions by category, used / free / peak figures and the
// `top` fullest tiles by used bytes.
std::string memory_summary(const quarn_package::memory_profile::MemoryProfile& profile,
                           const MemoryStats& stats, std::size_t top);

struct MemoryMapOptions {
  std::string title = "Tile memory";
  std::string source;            // shown under the title, e.g. the graph's file name
  std::size_t detail_tiles = 4;  // fullest tiles drawn again as address x phase charts
};

// One HTML page, without scripts or external resources: an inline SVG map of
// every tile's memory with regions coloured by category (hover shows a
// region's name, tensor, address range and live range), address-by-phase
// charts of the fullest tiles, and the bytes live per phase over the run.
std::string memory_map_html(const quarn_package::memory_profile::MemoryProfile& profile,
                            const MemoryStats& stats, const MemoryMapOptions& options);

}  // namespace quarn_inspect
