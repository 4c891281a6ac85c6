/*
 * Groups the address ranges of a schedule's allocations by tile, so that placement can look up one
 * tile without scanning the schedule again. Each tile below tile_count has an entry, empty if it
 * has no allocations, and ranges keep schedule order.
 */
#include "quarn/host/tile_allocations.hpp"

#include <string>

#include "per_tile.hpp"

namespace quarn_host {

quarn_runtime::Result<TileAllocations> index_tile_allocations(const quarn_runtime::ExecutableGraph& graph) {
  const auto& schedule = graph.schedule;
  TileAllocations index;
  index.ranges.resize(schedule.tile_count);
  for (std::size_t i = 0; i < schedule.allocations.size(); ++i) {
    const auto& allocation = schedule.allocations[i];
    // Checked first, because the tile number indexes `ranges` below.
    if (allocation.tile >= schedule.tile_count) {
      return quarn_runtime::fail(
          "schedule.allocations[" + std::to_string(i) + "].tile: tile " + std::to_string(allocation.tile) +
          " is not below the schedule's tile_count " + std::to_string(schedule.tile_count));
    }
    auto range = quarn_runtime::allocation_range(allocation);
    if (!range) return quarn_runtime::fail(detail::tile_prefix(allocation.tile), range.error());
    index.ranges[allocation.tile].push_back(*range);
  }
  return index;
}

}  // namespace quarn_host
