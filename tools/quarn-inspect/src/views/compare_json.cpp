/*
 * Converts a finished comparison to JSON without computing any figures itself. The top-level keys
 * are present in every result: a part that was not compared is null, so a reader can tell it from
 * one that was compared and found empty. The small helpers give before/after pairs and optional
 * values one shape throughout.
 */
#include "views/compare_json.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quarn_inspect {

namespace {

Json change_json(const Change& change) { return Json{{"before", change.before}, {"after", change.after}}; }

// An unknown figure becomes null, distinct from a measured 0.
Json optional_json(const std::optional<std::uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json side_json(const std::optional<PhaseSide>& side) {
  // A phase found in one run only has no side for the other, which then reads null.
  if (!side) return nullptr;
  return Json{{"phase", side->phase},
              {"longest_tile_cycles", optional_json(side->longest_tile_cycles)},
              {"bytes_live", optional_json(side->bytes_live)}};
}

}  // namespace

Json compare_json(const Comparison& c) {
  Json json = Json::object();
  json["before"] = c.before_folder;
  json["after"] = c.after_folder;
  if (c.time) {
    // A list of objects, not an object keyed by kind, keeps the order of `cycles_by_kind`.
    Json kinds = Json::array();
    for (const auto& [kind, change] : c.cycles_by_kind)
      kinds.push_back(Json{{"kind", kind}, {"before", change.before}, {"after", change.after}});
    json["time"] = Json{{"span_cycles", change_json(c.span)}, {"cycles_by_kind", std::move(kinds)}};
  } else {
    json["time"] = nullptr;
  }
  Json phases = Json::array();
  for (const auto& phase : c.phases) {
    phases.push_back(Json{{"kind", phase.kind},
                          {"label", phase.label},
                          {"before", side_json(phase.before)},
                          {"after", side_json(phase.after)}});
  }
  json["phases"] = std::move(phases);
  // The key's name is a parameter because the two lists number tiles differently: cycle changes by
  // physical tile, memory peaks by logical tile.
  const auto keyed = [](const std::vector<KeyedChange>& changes, const char* key) {
    Json list = Json::array();
    for (const auto& change : changes)
      list.push_back(Json{{key, change.key}, {"before", change.value.before}, {"after", change.value.after}});
    return list;
  };
  // Per-tile cycles depend on the timing data, so this is null exactly when "time" is.
  json["tiles"] = c.time ? keyed(c.tiles, "physical_tile") : Json(nullptr);
  // The memory part does not depend on `c.time`; either can be null without the other.
  if (c.memory) {
    const auto named = [](const std::vector<NamedCount>& counts) {
      Json list = Json::array();
      for (const auto& count : counts) list.push_back(Json{{"name", count.name}, {"regions", count.regions}});
      return list;
    };
    json["memory"] = Json{{"peak_bytes_live_one_tile", change_json(c.peak_one_tile)},
                          {"peak_bytes_live_all_tiles", change_json(c.peak_all_tiles)},
                          {"tiles", keyed(c.tile_peaks, "logical_tile")},
                          {"regions_added", named(c.added)},
                          {"regions_removed", named(c.removed)},
                          {"unnamed_regions", change_json(c.unnamed_regions)}};
  } else {
    json["memory"] = nullptr;
  }
  return json;
}

}  // namespace quarn_inspect
