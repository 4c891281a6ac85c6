#include "quarn/json/plan_documents.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "quarn/host/placement.hpp"
#include "quarn/host/tile_allocations.hpp"
#include "quarn/runtime/verify.hpp"

namespace quarn_json {

namespace {

// The documents of `plan`; `take` gives a tile's part (a copy, or the part
// moved out of the tile).
template <class Plan, class Take>
PlanDocuments make_documents(Plan& plan, const quarn_host::HostOptions& options, Take take) {
  PlanDocuments documents{.place = {.runtime_end = options.runtime_end,
                                    .executable = plan.executable,
                                    .data_regions = {},
                                    .packing = std::nullopt},
                          .templates = {.runs_enabled = options.compaction, .tiles = {}},
                          .profile = std::nullopt};
  documents.templates.tiles.reserve(plan.tiles.size());
  for (auto& tile : plan.tiles) {
    auto& regions = documents.place.data_regions;
    regions.insert(regions.end(), tile.static_data.begin(), tile.static_data.end());
    if (tile.template_region) regions.push_back(*tile.template_region);
    documents.templates.tiles.push_back(take(tile.templates));
  }
  if (plan.granularity) {
    documents.profile = ProfileDocument{.granularity = *plan.granularity, .tiles = {}};
    documents.profile->tiles.reserve(plan.tiles.size());
    for (auto& tile : plan.tiles) documents.profile->tiles.push_back(take(tile.profile));
  }
  return documents;
}

}  // namespace

PlanDocuments plan_documents(const quarn_host::HostPlan& plan, const quarn_host::HostOptions& options) {
  return make_documents(plan, options, [](const auto& part) { return part; });
}

PlanDocuments plan_documents(quarn_host::HostPlan&& plan, const quarn_host::HostOptions& options) {
  return make_documents(plan, options, [](auto& part) {
    auto taken = std::move(part);
    part = {};
    return taken;
  });
}

quarn_runtime::Result<PlaceDocument> place_document(const quarn_runtime::ExecutableGraph& graph,
                                                    const PlaceRequest& request) {
  if (!request.code_size && !request.data_size && !request.objects) {
    return quarn_runtime::fail("place: give code_size, data_size or objects");
  }
  if ((request.data_size || request.objects) && !request.tile) {
    return quarn_runtime::fail("tile: required with data_size and objects");
  }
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
  PlaceDocument document{.runtime_end = request.runtime_end,
                         .executable = std::nullopt,
                         .data_regions = {},
                         .packing = std::nullopt};
  if (request.code_size) {
    auto executable = quarn_host::place_executable(graph, request.runtime_end, *request.code_size);
    if (!executable) return std::unexpected(std::move(executable.error()));
    document.executable = *executable;
  }
  if (!request.tile || (!request.data_size && !request.objects)) return document;
  const auto allocations = quarn_host::index_tile_allocations(graph);
  if (!allocations) return std::unexpected(allocations.error());
  if (request.data_size) {
    // Data regions stay clear of the code image, as the host flow keeps them.
    auto kept_free = request.reserve;
    if (document.executable) kept_free.push_back(quarn_host::executable_range(*document.executable));
    document.data_regions.reserve(std::size_t{last} - first + 1);
    for (std::uint32_t tile = first; tile <= last; ++tile) {
      auto region =
          quarn_host::place_data_region(*allocations, static_cast<std::uint16_t>(tile), request.runtime_end,
                                        *request.data_size, request.alignment, kept_free);
      if (!region) return std::unexpected(std::move(region.error()));
      document.data_regions.push_back(*region);
    }
  }
  if (request.objects) {
    auto packed = quarn_host::pack_data_objects(*allocations, first, request.runtime_end, *request.objects,
                                                request.allow_interleaved, request.reserve);
    if (!packed) return std::unexpected(std::move(packed.error()));
    document.packing = std::move(*packed);
  }
  return document;
}

}  // namespace quarn_json
