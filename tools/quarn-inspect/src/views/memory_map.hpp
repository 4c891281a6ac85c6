// The HTML memory map of a memory profile: one self-contained page without
// external resources, drawn with inline SVG (and, in the caller's tiles
// section, canvases drawn by an inline script).
//
// The page shows the summary (memory_stats.hpp), an optional table given by
// the caller (the longest phases), then:
// - every tile's memory over the whole run, one column per group of tiles
//   with identical contents ("× N tiles like this" in its title), scaled to
//   the address window anything but the fixed reserved ranges uses (aligned
//   to 16 KiB); the whole memory is drawn again, smaller, in a section that
//   opens on demand. Static ranges span the column; allocator regions of
//   category "home" (and other categories) fill its left half and
//   "exchange_staging" its right half, so overlapping addresses stay visible.
//   Columns are labelled with their first tile at regular steps, and each
//   column's hover text lists its tiles.
// - a few tiles over time (address by phase): the fullest, the emptiest and
//   distinct outliers (the highest peak of live bytes, the most regions),
//   never the same contents twice.
// - the bytes live per phase on all tiles together and on the fullest tile of
//   each phase, each chart scaled to its own data, with phase indices on
//   every time axis.
// Every region and static range has hover text; colours are opaque.
#pragma once

#include <cstddef>
#include <string>

#include "views/memory_stats.hpp"

namespace quarn_inspect {

struct MemoryMapOptions {
  std::string title = "Tile memory";
  std::string source;              // shown under the title, e.g. the graph's file name
  std::size_t detail_tiles = 4;    // at most this many tiles drawn again over time
  std::string phase_table_html{};  // inserted under "Longest phases" when not empty
  std::string peak_html{};         // inserted under "What fills the peak" when not empty
  std::string tiles_html{};        // inserted under every tile's memory (memory_tiles.hpp)
};

std::string memory_map_html(const quarn_package::memory_profile::MemoryProfile& profile,
                            const MemoryStats& stats, const MemoryMapOptions& options);

}  // namespace quarn_inspect
