/*
 * Checks a placement request against its own rules, verifies the graph, and then computes the
 * parts asked for: the executable image, one data region on each tile of a range, and a packing of
 * data objects on one tile. Contradictions in the request are reported before the graph is
 * verified. The image is placed first because the data regions have to avoid its range. The first
 * failure ends the call, so a caller never gets a partly filled result.
 */
#include "quarn/host/place_request.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "quarn/host/tile_allocations.hpp"
#include "quarn/runtime/verify.hpp"

namespace quarn_host {

quarn_runtime::Result<Placements> place_request(const quarn_runtime::ExecutableGraph& graph,
                                                const PlaceRequest& request) {
  if (!request.code_size && !request.data_size && !request.objects) {
    return quarn_runtime::fail("place: give code_size, data_size or objects");
  }
  // Code alone needs no tile, since the image is placed from the whole graph; the other two parts
  // read the allocations of a given tile.
  if ((request.data_size || request.objects) && !request.tile) {
    return quarn_runtime::fail("tile: required with data_size and objects");
  }
  // Without last_tile the range is the single tile. The 0 stands in for a missing tile only in a
  // code-only request, which returns before any tile is looked up.
  const std::uint16_t first = request.tile.value_or(0);
  const std::uint16_t last = request.last_tile.value_or(first);
  if (last < first) {
    return quarn_runtime::fail("last_tile: tile " + std::to_string(last) + " is before tile " +
                               std::to_string(first));
  }
  if (request.objects && last != first) {
    return quarn_runtime::fail("last_tile: objects are packed on one tile, got tiles " +
                               std::to_string(first) + ".." + std::to_string(last));
  }
  if (auto sound = quarn_runtime::verify_executable_graph(graph); !sound) {
    return std::unexpected(std::move(sound.error()));
  }
  Placements placements{.runtime_end = request.runtime_end,
                        .executable = std::nullopt,
                        .data_regions = {},
                        .packing = std::nullopt};
  if (request.code_size) {
    auto executable = place_executable(graph, request.runtime_end, *request.code_size);
    if (!executable) return std::unexpected(std::move(executable.error()));
    placements.executable = *executable;
  }
  if (!request.tile || (!request.data_size && !request.objects)) return placements;
  const auto allocations = index_tile_allocations(graph);
  if (!allocations) return std::unexpected(allocations.error());
  if (request.data_size) {
    // Data regions stay clear of the code image, as the host flow keeps them.
    auto kept_free = request.reserve;
    if (placements.executable) kept_free.push_back(executable_range(*placements.executable));
    placements.data_regions.reserve(std::size_t{last} - first + 1);
    // The counter is wider than a tile number on purpose: with last at 65535 a 16-bit counter
    // would wrap to 0 and the loop would not end.
    for (std::uint32_t tile = first; tile <= last; ++tile) {
      auto region = place_data_region(*allocations, static_cast<std::uint16_t>(tile), request.runtime_end,
                                      *request.data_size, request.alignment, kept_free);
      if (!region) return std::unexpected(std::move(region.error()));
      placements.data_regions.push_back(*region);
    }
  }
  if (request.objects) {
    auto packed = pack_data_objects(*allocations, first, request.runtime_end, *request.objects,
                                    request.allow_interleaved, request.reserve);
    if (!packed) return std::unexpected(std::move(packed.error()));
    placements.packing = std::move(*packed);
  }
  return placements;
}

}  // namespace quarn_host
