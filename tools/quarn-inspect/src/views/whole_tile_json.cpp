/*
 * Joins three inputs into one JSON document: the profile gives the memory's base and size, the
 * statistics give each tile's byte counts and groups, and the static contents give the ranges
 * outside the allocator's regions. Ranges shared by the tiles are written once under "common", and
 * a tile's own ranges are looked up by logical tile number. Nothing is measured here, so the
 * counts are exactly those the statistics hold.
 */
#include "views/whole_tile_json.hpp"

#include <unordered_map>

namespace quarn_inspect {

namespace {

Json range_json(const StaticRange& range) {
  return Json{{"start", range.start},
              {"end", range.end},
              {"kind", quarn_host::to_string(range.kind)},
              {"name", range.name}};
}

}  // namespace

Json tile_memory_document(const quarn_package::memory_profile::MemoryProfile& profile,
                          const MemoryStats& stats, const StaticContents& contents) {
  // Holds pointers into `contents`, which outlives the map. If a logical tile is listed twice,
  // emplace keeps the first entry.
  std::unordered_map<std::uint16_t, const TileStatic*> by_tile;
  for (const auto& tile : contents.tiles) by_tile.emplace(tile.logical_tile, &tile);
  Json document = Json::object();
  document.emplace("memory_base", profile.memory_base);
  document.emplace("memory_size", profile.memory_size);
  document.emplace("runtime_end", contents.runtime_end);
  Json kinds = Json::array();
  for (const auto& [kind, name] : quarn_host::TILE_MEMORY_KIND_NAMES) kinds.push_back(name);
  document.emplace("kinds", std::move(kinds));
  Json common = Json::array();
  for (const auto& range : contents.common) common.push_back(range_json(range));
  document.emplace("common", std::move(common));
  Json tiles = Json::array();
  // Stops at the shorter of the two lists, so `stats.tiles[index]` is always in range.
  for (std::size_t index = 0; index < profile.tiles.size() && index < stats.tiles.size(); ++index) {
    const auto& tile = stats.tiles[index];
    Json ranges = Json::array();
    const auto found = by_tile.find(tile.logical_tile);
    // A tile without static contents still gets "ranges", as an empty array.
    if (found != by_tile.end()) {
      for (const auto& range : found->second->ranges) ranges.push_back(range_json(range));
    }
    Json bytes = Json::object();
    for (std::size_t kind = 0; kind < quarn_host::TILE_MEMORY_KIND_NAMES.size(); ++kind)
      bytes.emplace(quarn_host::TILE_MEMORY_KIND_NAMES[kind].second, tile.kind_bytes[kind]);
    bytes.emplace("static", tile.static_bytes);
    bytes.emplace("allocator", tile.allocator_bytes);
    bytes.emplace("used", tile.used_bytes);
    bytes.emplace("free", tile.free_bytes);
    // With a group of indices {0, 3}, tile 3 names tile 0's logical tile in "same_as" and tile 0
    // gets null. The group must not be empty.
    const std::size_t first = stats.groups[tile.group].front();
    tiles.push_back(
        Json{{"logical_tile", tile.logical_tile},
             {"physical_tile", tile.physical_tile},
             {"ranges", std::move(ranges)},
             {"allocator_regions", tile.regions},
             {"bytes", std::move(bytes)},
             {"same_as", first == index ? Json(nullptr) : Json(stats.tiles[first].logical_tile)}});
  }
  document.emplace("tiles", std::move(tiles));
  return document;
}

}  // namespace quarn_inspect
