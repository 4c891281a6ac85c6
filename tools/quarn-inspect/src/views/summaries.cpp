/*
 * Writes two plain-text summaries, one of the template plans per tile and one of the profile
 * steps. For templates, tile_figures reduces each tile to counts, which templates_summary adds up,
 * compares for the extremes and lists in a table. profile_summary counts steps by kind and per
 * tile, then describes the layout the samples are stored in.
 */
#include "views/summaries.hpp"

#include <algorithm>
#include <map>

#include "json_names.hpp"
#include "quarn/host/result_buffer.hpp"
#include "text_util.hpp"

namespace quarn_inspect {

namespace {

// The figures of one tile; templates_summary also uses one as the running total, where the tile
// number and the cursors stay 0.
struct TileFigures {
  std::uint16_t tile = 0;
  std::uint64_t plans = 0;
  std::uint64_t steps = 0;
  std::uint64_t record_words = 0;
  std::uint64_t patch_words = 0;
  std::uint64_t shared_words = 0;
  std::uint64_t runs = 0;
  std::uint64_t table_words = 0;
  std::uint64_t bytes = 0;
  std::uint32_t cursor_start = 0;
  std::uint32_t cursor = 0;
};

TileFigures tile_figures(const TileTemplates& tile) {
  TileFigures figures;
  figures.tile = tile.tile;
  figures.plans = tile.plans.size();
  for (const auto& plan : tile.plans) {
    figures.steps += plan.steps.size();
    // The length of the plan's first record is taken as its record words; a plan without records
    // counts 0. The same number goes into the storage size of each patch, so it has to be known
    // before the patches are added up.
    const std::uint64_t record_words = plan.records.empty() ? 0 : plan.records.front().size();
    figures.record_words += record_words;
    for (const auto& patch : plan.patches) {
      figures.patch_words += quarn_runtime::static_codegen::template_patch_storage_words(record_words, patch);
    }
    figures.shared_words += plan.shared.size();
  }
  figures.runs = tile.runs.size();
  for (const auto& run : tile.runs) figures.table_words += run.table_entries.size();
  figures.cursor_start = tile.cursor_start;
  figures.cursor = tile.cursor;
  // A cursor below its start counts as 0 bytes; the unsigned subtraction would otherwise wrap to a
  // huge number.
  figures.bytes = tile.cursor >= tile.cursor_start ? tile.cursor - tile.cursor_start : 0;
  return figures;
}

}  // namespace

std::string templates_summary(const TemplatesDocument& templates, std::size_t top, bool all_tiles) {
  std::vector<TileFigures> tiles;
  tiles.reserve(templates.tiles.size());
  TileFigures total;
  for (const auto& tile : templates.tiles) {
    tiles.push_back(tile_figures(tile));
    const auto& f = tiles.back();
    total.plans += f.plans;
    total.steps += f.steps;
    total.record_words += f.record_words;
    total.patch_words += f.patch_words;
    total.shared_words += f.shared_words;
    total.runs += f.runs;
    total.table_words += f.table_words;
    total.bytes += f.bytes;
  }
  std::string out = "templates: " + std::to_string(templates.tiles.size()) + " tiles, " +
                    std::to_string(total.plans) + " plans with " + std::to_string(total.steps) +
                    " template steps; compact runs " + (templates.runs_enabled ? "on" : "off") + ": " +
                    std::to_string(total.runs) + " runs\n";
  out += "tile memory (words): records " + std::to_string(total.record_words) + ", patches " +
         std::to_string(total.patch_words) + ", run tables " + std::to_string(total.table_words) +
         "; shared words (not placed) " + std::to_string(total.shared_words) + "\n";
  // The extremes below are dereferenced, which is not valid for an empty list, so the summary ends
  // after the totals.
  if (tiles.empty()) return out;
  // Both searches return the first tile among equals, so ties go to the tile that comes first in
  // the document.
  const auto most = std::max_element(tiles.begin(), tiles.end(),
                                     [](const auto& l, const auto& r) { return l.bytes < r.bytes; });
  const auto least = std::min_element(tiles.begin(), tiles.end(),
                                      [](const auto& l, const auto& r) { return l.bytes < r.bytes; });
  out += "bytes placed per tile (cursor_start to cursor): min " + std::to_string(least->bytes) + " (tile " +
         std::to_string(least->tile) + "), max " + std::to_string(most->bytes) + " (tile " +
         std::to_string(most->tile) + "), total " + std::to_string(total.bytes) + "\n";

  // Sorts indices rather than the figures, so `tiles` keeps the document's order.
  std::vector<std::size_t> order(tiles.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // With all_tiles, `top` is ignored and the tiles stay in document order. Otherwise they go by
  // bytes, largest first, with the index breaking ties: bytes of 40, 64, 64 give the order 1, 2,
  // 0.
  if (!all_tiles) {
    std::sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) {
      return tiles[l].bytes != tiles[r].bytes ? tiles[l].bytes > tiles[r].bytes : l < r;
    });
    order.resize(std::min(order.size(), top));
    // With `top` 0 the heading and table are left out, but the totals remain.
    if (order.empty()) return out;
    out += "tiles placing the most bytes:\n";
  } else {
    out += "tiles:\n";
  }
  std::vector<std::vector<std::string>> rows{{"tile", "plans", "steps", "record words", "patch words",
                                              "shared words", "runs", "table words", "cursor_start",
                                              "cursor"}};
  for (std::size_t index : order) {
    const auto& f = tiles[index];
    rows.push_back({std::to_string(f.tile), std::to_string(f.plans), std::to_string(f.steps),
                    std::to_string(f.record_words), std::to_string(f.patch_words),
                    std::to_string(f.shared_words), std::to_string(f.runs), std::to_string(f.table_words),
                    hex(f.cursor_start), hex(f.cursor)});
  }
  out += format_table(rows, 2);
  return out;
}

std::string profile_summary(const ProfileDocument& profile, const quarn_runtime::ProfileLayout& layout) {
  // Keyed by the kind's name, so the counts print in alphabetical order, and kinds without steps
  // are not listed.
  std::map<std::string, std::uint64_t> kinds;
  std::uint64_t steps = 0;
  // Starts at the largest value so that the first tile's count replaces it. It is printed only
  // when there are tiles, so the starting value never shows.
  std::uint64_t least = UINT64_MAX;
  std::uint64_t most = 0;
  for (const auto& tile : profile.tiles) {
    steps += tile.steps.size();
    least = std::min<std::uint64_t>(least, tile.steps.size());
    most = std::max<std::uint64_t>(most, tile.steps.size());
    for (const auto& step : tile.steps) ++kinds[quarn_package::to_string(step.kind)];
  }
  std::string out = "profile steps at " + quarn_runtime::to_string(profile.granularity) +
                    " granularity: " + std::to_string(profile.tiles.size()) + " tiles, " +
                    std::to_string(steps) + " steps";
  if (!kinds.empty()) {
    out += " (";
    bool first = true;
    for (const auto& [kind, count] : kinds) {
      out += (first ? "" : ", ") + kind + " " + std::to_string(count);
      first = false;
    }
    out += ")";
  }
  out += "\n";
  if (!profile.tiles.empty()) {
    out += "steps per tile: min " + std::to_string(least) + ", max " + std::to_string(most) + "\n";
  }
  // The wording follows the first tile of the layout; a layout without tiles gets the
  // start-and-end text.
  const bool boundary = !layout.tiles.empty() && layout.tiles.front().boundary_samples;
  out += std::string("layout: ") +
         (boundary ? "shared boundary timestamps" : "a start and an end timestamp per step") +
         ", profile region at byte " + std::to_string(layout.output_offset) +
         " of the host result buffer, which " + "needs " +
         std::to_string(quarn_host::result_buffer_size(layout)) + " bytes\n";
  return out;
}

}  // namespace quarn_inspect
