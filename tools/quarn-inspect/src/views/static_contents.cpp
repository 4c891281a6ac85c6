/*
 * Combines placements and optional template plans into the ranges common to all tiles and the
 * ranges of each tile. Plans are indexed by tile first, then matched to the data regions; packed
 * objects are appended last, to an existing entry or a new one.
 */
#include "views/static_contents.hpp"

#include <map>

namespace quarn_inspect {

StaticContents static_contents(const PlaceDocument& place, const TemplatesDocument* templates) {
  StaticContents contents;
  contents.runtime_end = place.runtime_end;
  contents.common = common_static_ranges(
      place.runtime_end, place.executable ? std::optional(place.executable->base) : std::nullopt,
      place.executable ? place.executable->code_size : 0);
  std::map<std::uint16_t, const TileTemplates*> plans;
  if (templates) {
    // The map points into `templates`, which outlives it here. If a tile number repeats, emplace
    // keeps the first plan.
    for (const auto& tile : templates->tiles) plans.emplace(tile.tile, &tile);
  }
  std::map<std::uint16_t, TileStatic> tiles;
  for (const auto& region : place.data_regions) {
    const auto found = plans.find(region.tile);
    const TileTemplates* plan = found == plans.end() ? nullptr : found->second;
    // Template data counts only where it was planned inside this region.
    const bool inside = plan && plan->cursor_start >= region.base &&
                        std::uint64_t{plan->cursor} <= std::uint64_t{region.base} + region.size;
    // Zeros for a plan outside the region make its template and run ranges empty, so they are
    // dropped while the region itself stays.
    TileStatic placed =
        tile_static_ranges(region.tile, region.base, region.size, inside ? plan->cursor_start : 0,
                           inside ? plan->cursor_after_templates : 0, inside ? plan->cursor : 0);
    // Several regions of one tile collect in a single entry.
    auto& tile = tiles[region.tile];
    tile.logical_tile = region.tile;
    tile.ranges.insert(tile.ranges.end(), placed.ranges.begin(), placed.ranges.end());
  }
  if (place.packing) {
    auto& tile = tiles[place.packing->tile];
    tile.logical_tile = place.packing->tile;
    for (const auto& range : place.packing->ranges) {
      tile.ranges.push_back(
          {range.start, range.end, STATIC_DATA_KIND,
           "packed static data objects: " + std::to_string(range.end - range.start) + " bytes"});
    }
  }
  // Map order makes the tiles ascend by logical number.
  for (auto& [number, tile] : tiles) contents.tiles.push_back(std::move(tile));
  return contents;
}

}  // namespace quarn_inspect
