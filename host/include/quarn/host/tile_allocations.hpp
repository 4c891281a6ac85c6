// The address ranges of every tile's allocations, indexed by logical tile.
//
// The placement operations take one tile's allocation ranges; a graph holds
// hundreds of thousands of allocations for some 1472 tiles. The index is
// built once, in one pass over the allocations, and then answers per tile.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/runtime/address.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_host {

struct TileAllocations {
  // ranges[t]: the ranges of tile t's allocations in the schedule's order;
  // one entry per tile below the schedule's tile_count.
  std::vector<std::vector<quarn_runtime::AddressRange>> ranges;
  bool operator==(const TileAllocations&) const = default;
};

// The ranges of every allocation of `graph`, by tile: a new index that refers
// to nothing in `graph`. Fails with the first bad allocation in schedule
// order: "schedule.allocations[i].tile: tile {} is not below the schedule's
// tile_count {}"; "tile {}: " followed by the error of `allocation_range`
// ("allocation address overflow") for an allocation whose end overflows.
[[nodiscard]] quarn_runtime::Result<TileAllocations> index_tile_allocations(
    const quarn_runtime::ExecutableGraph& graph);

}  // namespace quarn_host
