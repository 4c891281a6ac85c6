/*
 * Splits a host plan into place, template and optional profile documents through one shared
 * routine; one entry point copies each tile's parts from a plan it only reads, the other moves
 * them out of a plan it takes over.
 */
#include "quarn/json/plan_documents.hpp"

#include <utility>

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
    // One flat list in tile order, static data before the template region: a tile with two static
    // regions and a template region adds three entries.
    regions.insert(regions.end(), tile.static_data.begin(), tile.static_data.end());
    if (tile.template_region) regions.push_back(*tile.template_region);
    documents.templates.tiles.push_back(take(tile.templates));
  }
  // Without a granularity there is no profile; with one, entry i here and in the templates come
  // from the same tile.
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

PlanDocuments take_plan_documents(quarn_host::HostPlan&& plan, const quarn_host::HostOptions& options) {
  // Leaves the caller's plan as a fresh `HostPlan{}` rather than partly moved-from.
  quarn_host::HostPlan taken = std::exchange(plan, {});
  return make_documents(taken, options, [](auto& part) { return std::move(part); });
}

}  // namespace quarn_json
