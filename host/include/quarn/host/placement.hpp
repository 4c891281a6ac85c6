// Placement of the common executable image and of static data on one tile,
// with what was asked and what was placed kept together in one record.
// Results are new values; the operations keep nothing of their arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "quarn/host/tile_allocations.hpp"
#include "quarn/runtime/address.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_host {

// The common executable image: its size and the base every tile shares.
struct ExecutablePlacement {
  std::uint32_t code_size = 0;
  std::uint32_t base = 0;
  bool operator==(const ExecutablePlacement&) const = default;
};

// One static data region on a tile.
struct DataRegionPlacement {
  std::uint16_t tile = 0;
  std::uint32_t size = 0;
  std::uint32_t alignment = 0;
  std::uint32_t base = 0;
  bool operator==(const DataRegionPlacement&) const = default;
};

// Static data objects packed on a tile: object start -> new start, and the
// ranges the objects take where they were placed.
struct PackingPlacement {
  std::uint16_t tile = 0;
  std::vector<quarn_runtime::AddressRange> objects;
  bool allow_interleaved = false;
  std::map<std::uint32_t, std::uint32_t> relocations;
  std::vector<quarn_runtime::AddressRange> ranges;
  bool operator==(const PackingPlacement&) const = default;
};

// What one placing placed, as place.json holds it (`quarn_json::PlaceDocument`):
// the runtime end it placed above, the executable image when one was placed,
// the data regions in the order they were placed, and a packing when one was
// asked for.
struct Placements {
  std::uint32_t runtime_end = 0;
  std::optional<ExecutablePlacement> executable;
  std::vector<DataRegionPlacement> data_regions;
  std::optional<PackingPlacement> packing;
  bool operator==(const Placements&) const = default;
};

// The lowest base, common to all tiles, for `code_size` bytes of code. Fails
// with the errors of `quarn_runtime::executable_region_base`, unchanged.
[[nodiscard]] quarn_runtime::Result<ExecutablePlacement> place_executable(
    const quarn_runtime::ExecutableGraph& graph, std::uint32_t runtime_end, std::uint32_t code_size);

// The range the image takes: from its base, `code_size` rounded up to whole
// memory elements, saturated at 0xFFFFFFFF. Never fails.
quarn_runtime::AddressRange executable_range(const ExecutablePlacement& placement);

// One data region of `size` bytes at `alignment` on `tile`, clear of the
// tile's allocations and of `reserved`. Fails with "tile {} is not below the
// schedule's tile_count {}" for a tile `allocations` does not cover, else with
// the errors of `quarn_runtime::data_region_base_for_tile`, unchanged (they
// name the tile).
[[nodiscard]] quarn_runtime::Result<DataRegionPlacement> place_data_region(
    const TileAllocations& allocations, std::uint16_t tile, std::uint32_t runtime_end, std::uint32_t size,
    std::uint32_t alignment, const std::vector<quarn_runtime::AddressRange>& reserved);

// The range of a placed region, saturated at 0xFFFFFFFF. Never fails.
quarn_runtime::AddressRange data_region_range(const DataRegionPlacement& placement);

// `objects` packed on `tile` clear of its allocations and of `reserved`.
// Fails with "tile {} is not below the schedule's tile_count {}" for a tile
// `allocations` does not cover, else with the errors of
// `quarn_runtime::pack_data_objects_for_tile`, unchanged (they name the tile).
[[nodiscard]] quarn_runtime::Result<PackingPlacement> pack_data_objects(
    const TileAllocations& allocations, std::uint16_t tile, std::uint32_t runtime_end,
    std::vector<quarn_runtime::AddressRange> objects, bool allow_interleaved,
    const std::vector<quarn_runtime::AddressRange>& reserved);

}  // namespace quarn_host
