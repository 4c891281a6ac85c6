// What occupies a tile's memory besides the allocator's regions: the fixed
// reserved ranges, the runtime image, the common code image, static data
// (data regions and packed objects), template records and run tables.
//
// These ranges hold for the whole run. `common` applies to every tile;
// `tiles[i]` to the i-th tile of the memory profile it goes with (same order,
// matched by logical tile). A tile's template records and run tables lie
// inside its static data region; where ranges of one tile overlap, each keeps
// its own entry (a page draws the narrower kinds on top). Ranges are cut to
// tile memory when drawn or counted; an empty range (start >= end) holds no
// bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/host/tile_memory_kinds.hpp"
#include "quarn/runtime/address.hpp"

namespace quarn_inspect {

// The kinds, their names and their drawing order (later kinds are drawn over
// earlier ones) are the host's `TileMemoryKind`.
using quarn_host::TileMemoryKind;

struct StaticRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  TileMemoryKind kind = TileMemoryKind::StaticData;
  std::string name{};  // what it is, shown on hover
  bool operator==(const StaticRange&) const = default;
};

struct TileStatic {
  std::uint16_t logical_tile = 0;
  std::vector<StaticRange> ranges{};
  bool operator==(const TileStatic&) const = default;
};

struct StaticContents {
  std::uint32_t runtime_end = quarn_runtime::RUNTIME_BASE;
  std::vector<StaticRange> common{};
  std::vector<TileStatic> tiles{};
  bool operator==(const StaticContents&) const = default;
};

// The reserved head, low block and interleaved block, the runtime image
// RUNTIME_BASE..runtime_end and, when given, the executable image of
// `code_size` bytes at `code_base` (rounded up to whole memory elements).
std::vector<StaticRange> common_static_ranges(std::uint32_t runtime_end,
                                              std::optional<std::uint32_t> code_base,
                                              std::uint32_t code_size);

// One tile's static data region `base`..`base + size`, and inside it the
// template records `templates_start`..`runs_start` and the run tables
// `runs_start`..`runs_end` when those are not empty.
TileStatic tile_static_ranges(std::uint16_t logical_tile, std::uint32_t base, std::uint32_t size,
                              std::uint32_t templates_start, std::uint32_t runs_start,
                              std::uint32_t runs_end);

}  // namespace quarn_inspect
