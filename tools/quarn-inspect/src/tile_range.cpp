/*
 * Parses a closed range of logical tiles and copies the matching tiles out of profiles. Memory
 * profiles are filtered by logical tile directly, while decoded reports are filtered by a set of
 * physical tiles that the caller supplies.
 */
#include "tile_range.hpp"

#include "errors.hpp"
#include "options.hpp"

namespace quarn_inspect {

TileRange parse_tile_range(const std::string& text, const std::string& option) {
  const auto dash = text.find('-');
  // Without a dash, substr takes the whole text and `last` repeats `first`, so "5" means 5-5. A
  // missing side, as in "3-" or "-5", is empty text and fails to parse.
  const auto first = parse_number(text.substr(0, dash));
  const auto last = dash == std::string::npos ? first : parse_number(text.substr(dash + 1));
  // Bounding `last` also bounds `first`, which is no larger, so neither cast below can truncate.
  if (!first || !last || *first > *last || *last > 0xFFFF) {
    throw InputError(option + ": expected A-B with logical tiles A <= B (0 .. 65535), got \"" + text + "\"");
  }
  return {static_cast<std::uint16_t>(*first), static_cast<std::uint16_t>(*last)};
}

std::string tile_range_text(const TileRange& range) {
  if (range.first == range.last) return "logical tile " + std::to_string(range.first);
  return "logical tiles " + std::to_string(range.first) + ".." + std::to_string(range.last);
}

quarn_package::memory_profile::MemoryProfile tiles_in_range(
    const quarn_package::memory_profile::MemoryProfile& profile, const TileRange& range) {
  // The base and size of tile memory carry over unchanged, even when no tile is kept.
  quarn_package::memory_profile::MemoryProfile kept{
      .memory_base = profile.memory_base, .memory_size = profile.memory_size, .tiles = {}};
  for (const auto& tile : profile.tiles) {
    if (range.contains(tile.logical_tile)) kept.tiles.push_back(tile);
  }
  return kept;
}

quarn_package::ProfileReport tiles_in_range(const quarn_package::ProfileReport& report,
                                            const std::unordered_set<std::uint32_t>& physical_tiles) {
  quarn_package::ProfileReport kept{.clock_hz = report.clock_hz, .tiles = {}};
  for (const auto& tile : report.tiles) {
    if (physical_tiles.count(tile.physical_tile)) kept.tiles.push_back(tile);
  }
  return kept;
}

}  // namespace quarn_inspect
