/*
 * Wraps the runtime's address computations in placement records that keep the inputs next to the
 * base or relocations found for them. The per-tile functions read a TileAllocations index built
 * beforehand, so one index serves many tiles, while the code image is placed from the graph
 * itself. The range functions turn a finished placement back into addresses, which lets one
 * placement be passed on as reserved space for another.
 */
#include "quarn/host/placement.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "quarn/runtime/executable_placement.hpp"
#include "quarn/runtime/static_data_placement.hpp"

namespace quarn_host {

namespace {

constexpr std::uint64_t ADDRESS_LIMIT = 0xFFFFFFFFu;

// The end is computed in 64 bits and capped at ADDRESS_LIMIT, so a range near the top of memory
// cannot wrap to a small end: base 0xFFFFFFF0 with size 0x20 ends at 0xFFFFFFFF.
quarn_runtime::AddressRange saturated_range(std::uint32_t base, std::uint64_t size) {
  return {base, static_cast<std::uint32_t>(std::min(std::uint64_t{base} + size, ADDRESS_LIMIT))};
}

// The result points into `allocations`, so no ranges are copied and it is valid only while that
// index lives and is not changed.
quarn_runtime::Result<const std::vector<quarn_runtime::AddressRange>*> tile_ranges(
    const TileAllocations& allocations, std::uint16_t tile) {
  if (tile >= allocations.ranges.size()) {
    return quarn_runtime::fail("tile " + std::to_string(tile) + " is not below the schedule's tile_count " +
                               std::to_string(allocations.ranges.size()));
  }
  return &allocations.ranges[tile];
}

}  // namespace

quarn_runtime::Result<ExecutablePlacement> place_executable(const quarn_runtime::ExecutableGraph& graph,
                                                            std::uint32_t runtime_end,
                                                            std::uint32_t code_size) {
  const auto base = quarn_runtime::executable_region_base(graph, runtime_end, code_size);
  if (!base) return std::unexpected(base.error());
  return ExecutablePlacement{.code_size = code_size, .base = *base};
}

quarn_runtime::AddressRange executable_range(const ExecutablePlacement& placement) {
  const std::uint64_t element = quarn_runtime::MEMORY_ELEMENT_SIZE;
  // Rounds the code size up to whole memory elements, so a partly used last element counts as
  // occupied; a size of 0 stays 0. The 64-bit type keeps the addition from wrapping for sizes
  // close to 4 GiB.
  const std::uint64_t rounded = (std::uint64_t{placement.code_size} + element - 1) / element * element;
  return saturated_range(placement.base, rounded);
}

quarn_runtime::Result<DataRegionPlacement> place_data_region(
    const TileAllocations& allocations, std::uint16_t tile, std::uint32_t runtime_end, std::uint32_t size,
    std::uint32_t alignment, const std::vector<quarn_runtime::AddressRange>& reserved) {
  const auto ranges = tile_ranges(allocations, tile);
  if (!ranges) return std::unexpected(ranges.error());
  const auto base =
      quarn_runtime::data_region_base_for_tile(**ranges, tile, runtime_end, size, alignment, reserved);
  if (!base) return std::unexpected(base.error());
  return DataRegionPlacement{.tile = tile, .size = size, .alignment = alignment, .base = *base};
}

quarn_runtime::AddressRange data_region_range(const DataRegionPlacement& placement) {
  return saturated_range(placement.base, placement.size);
}

quarn_runtime::Result<PackingPlacement> pack_data_objects(
    const TileAllocations& allocations, std::uint16_t tile, std::uint32_t runtime_end,
    std::vector<quarn_runtime::AddressRange> objects, bool allow_interleaved,
    const std::vector<quarn_runtime::AddressRange>& reserved) {
  const auto ranges = tile_ranges(allocations, tile);
  if (!ranges) return std::unexpected(ranges.error());
  // The packing call still needs `objects`, so the list is moved into the result only after the
  // call has succeeded.
  auto packed = quarn_runtime::pack_data_objects_for_tile(**ranges, tile, runtime_end, objects,
                                                          allow_interleaved, reserved);
  if (!packed) return std::unexpected(packed.error());
  return PackingPlacement{.tile = tile,
                          .objects = std::move(objects),
                          .allow_interleaved = allow_interleaved,
                          .relocations = std::move(packed->relocations),
                          .ranges = std::move(packed->ranges)};
}

}  // namespace quarn_host
