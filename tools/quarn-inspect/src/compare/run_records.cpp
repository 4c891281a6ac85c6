/*
 * Decides whether two runs can be compared, first from their sketches and later from their full
 * records, and puts the first difference found into one line of text. Both overloads test which
 * parts are present, then tile counts, then the details, so that later checks can rely on earlier
 * ones. An empty result means that no check found a difference.
 */
#include "compare/run_records.hpp"

namespace quarn_inspect {

namespace {

// The numbers are joined in report order, so the same tiles listed in another order give a
// different text. The comma keeps neighbours apart: tiles 1 and 12 give "1,12,", tiles 11 and 2
// give "11,2,", and without it both would read "112".
std::string physical_tiles(const quarn_package::ProfileReport& report) {
  std::string text;
  for (const auto& tile : report.tiles) text += std::to_string(tile.physical_tile) + ",";
  return text;
}

}  // namespace

std::optional<std::string> incomparable(const RunSketch& before, const RunSketch& after) {
  const std::string prefix = "cannot compare " + before.folder + " and " + after.folder + ": ";
  if (before.report != after.report)
    return prefix + "only " + (before.report ? before.folder : after.folder) + " has a profile report";
  if (before.memory != after.memory)
    return prefix + "only " + (before.memory ? before.folder : after.folder) + " has a memory profile";
  // With a tile list missing on either side there is nothing more to compare, so the answer is
  // left to the overload for full records.
  if (!before.tiles_known || !after.tiles_known) return std::nullopt;
  if (before.tiles.size() != after.tiles.size())
    return prefix + "their tile_memory.json describe " + std::to_string(before.tiles.size()) + " and " +
           std::to_string(after.tiles.size()) + " tiles";
  if (before.memory_base != after.memory_base || before.memory_size != after.memory_size)
    return prefix + "their tile memories differ";
  // The sizes are equal by now, so one index is valid in both lists. Pairs are compared by
  // position, which makes a mere reordering count as a different mapping.
  for (std::size_t i = 0; i < before.tiles.size(); ++i) {
    if (before.tiles[i] != after.tiles[i])
      return prefix + "their tile_memory.json map tiles differently (tiles[" + std::to_string(i) + "])";
  }
  return std::nullopt;
}

std::optional<std::string> incomparable(const RunRecords& before, const RunRecords& after) {
  const std::string prefix = "cannot compare " + before.folder + " and " + after.folder + ": ";
  if (before.report.has_value() != after.report.has_value())
    return prefix + "only " + (before.report ? before.folder : after.folder) + " has a profile report";
  if (before.memory.has_value() != after.memory.has_value())
    return prefix + "only " + (before.memory ? before.folder : after.folder) + " has a memory profile";
  // Presence was found equal above, so testing one side is enough to dereference both.
  if (before.report) {
    if (before.report->tiles.size() != after.report->tiles.size())
      return prefix + "their reports have " + std::to_string(before.report->tiles.size()) + " and " +
             std::to_string(after.report->tiles.size()) + " tiles";
    if (physical_tiles(*before.report) != physical_tiles(*after.report))
      return prefix + "their reports have different physical tiles";
  }
  if (before.memory) {
    if (before.memory->tiles.size() != after.memory->tiles.size())
      return prefix + "their memory profiles have " + std::to_string(before.memory->tiles.size()) + " and " +
             std::to_string(after.memory->tiles.size()) + " tiles";
    if (before.memory->memory_base != after.memory->memory_base ||
        before.memory->memory_size != after.memory->memory_size)
      return prefix + "their tile memories differ";
    for (std::size_t i = 0; i < before.memory->tiles.size(); ++i) {
      const auto& b = before.memory->tiles[i];
      const auto& a = after.memory->tiles[i];
      if (b.logical_tile != a.logical_tile || b.physical_tile != a.physical_tile)
        return prefix + "their memory profiles map tiles differently (tiles[" + std::to_string(i) + "])";
    }
  }
  return std::nullopt;
}

}  // namespace quarn_inspect
