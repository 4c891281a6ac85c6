/*
 * Builds the named address ranges that fill a tile's memory: one function for those common to all
 * tiles, one for a single tile's data region and what lies in it. Ends are exclusive, and optional
 * ranges that would be empty are left out.
 */
#include "views/static_ranges.hpp"

#include <algorithm>

#include "text_util.hpp"

namespace quarn_inspect {

namespace {

// The sum is made in 64 bits and capped, so a range near the top cannot wrap to a low end:
// 0xFFFFFF00 plus 0x200 gives 0xFFFFFFFF.
std::uint32_t saturating_end(std::uint32_t start, std::uint64_t size) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{start} + size, 0xFFFFFFFFu));
}

// An end below the start counts as 0 bytes instead of wrapping.
std::string range_text(std::uint32_t start, std::uint32_t end) {
  return hex(start) + ".." + hex(end) + " (" + std::to_string(end > start ? end - start : 0) + " bytes)";
}

}  // namespace

std::vector<StaticRange> common_static_ranges(std::uint32_t runtime_end,
                                              std::optional<std::uint32_t> code_base,
                                              std::uint32_t code_size) {
  using namespace quarn_runtime;
  std::vector<StaticRange> ranges{
      {RESERVED_HEAD.start, RESERVED_HEAD.end, TileMemoryKind::Reserved, "reserved head"},
      {RESERVED_LOW_BLOCK.start, RESERVED_LOW_BLOCK.end, TileMemoryKind::Reserved, "reserved low block"},
      {INTERLEAVED_BLOCK.start, INTERLEAVED_BLOCK.end, TileMemoryKind::Reserved, "interleaved block"},
  };
  if (runtime_end > RUNTIME_BASE)
    ranges.push_back({RUNTIME_BASE, runtime_end, TileMemoryKind::Runtime, "runtime image"});
  if (code_base && code_size > 0) {
    // Code occupies whole memory elements.
    const std::uint64_t elements = (std::uint64_t{code_size} + MEMORY_ELEMENT_SIZE - 1) / MEMORY_ELEMENT_SIZE;
    // The end is rounded up to whole elements, but the name quotes the unrounded code_size, so the
    // two byte counts in the final text can differ.
    ranges.push_back({*code_base, saturating_end(*code_base, elements * MEMORY_ELEMENT_SIZE),
                      TileMemoryKind::Code,
                      "common code image, " + std::to_string(code_size) + " bytes of code"});
  }
  // Addresses are appended last, once every range has its final end.
  for (auto& range : ranges) range.name += ": " + range_text(range.start, range.end);
  return ranges;
}

TileStatic tile_static_ranges(std::uint16_t logical_tile, std::uint32_t base, std::uint32_t size,
                              std::uint32_t templates_start, std::uint32_t runs_start,
                              std::uint32_t runs_end) {
  TileStatic tile{.logical_tile = logical_tile, .ranges = {}};
  const std::uint32_t end = saturating_end(base, size);
  if (end > base)
    tile.ranges.push_back(
        {base, end, TileMemoryKind::StaticData, "static data region: " + range_text(base, end)});
  // Equal bounds, such as the zeros passed for no plan, add no entry. The caller ensures that
  // these ranges lie inside the region; it is not checked here.
  if (runs_start > templates_start) {
    tile.ranges.push_back({templates_start, runs_start, TileMemoryKind::TemplateRecords,
                           "template records and patches: " + range_text(templates_start, runs_start)});
  }
  if (runs_end > runs_start) {
    tile.ranges.push_back(
        {runs_start, runs_end, TileMemoryKind::RunTables, "run tables: " + range_text(runs_start, runs_end)});
  }
  return tile;
}

}  // namespace quarn_inspect
