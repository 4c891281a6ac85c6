/*
 * Builds the page section that shows every tile's memory as bars and one tile's live bytes over
 * time. It first collects the figures into one JSON object, then writes the markup, and finally
 * adds that object and the scripts that draw from it. Per-tile figures are parallel arrays sharing
 * one index, while curves are stored once per group of identical tiles to keep the data small.
 */
#include "views/memory_tiles.hpp"

#include <algorithm>
#include <map>

#include "text_util.hpp"
#include "views/assets.hpp"
#include "views/live_bytes.hpp"
#include "views/page_shell.hpp"

namespace quarn_inspect {

// `stats` has to be computed from this same `profile`, because the tile indices in its groups are
// used on `profile.tiles`.
std::string memory_tiles_html(const quarn_package::memory_profile::MemoryProfile& profile,
                              const MemoryStats& stats, const std::vector<PhaseRow>* phases) {
  if (stats.tiles.empty() || stats.groups.empty()) return {};
  // All six arrays are filled in the one loop below, so position i means the same tile in each.
  std::vector<std::uint16_t> logical, physical;
  std::vector<std::uint64_t> used, peak, peak_phase;
  std::vector<std::size_t> group;
  for (const auto& tile : stats.tiles) {
    logical.push_back(tile.logical_tile);
    physical.push_back(tile.physical_tile);
    used.push_back(tile.used_bytes);
    peak.push_back(tile.peak_live_bytes);
    peak_phase.push_back(tile.peak_phase);
    group.push_back(tile.group);
  }
  std::string data = "{\"logical\":";
  append_json_numbers(data, logical);
  data += ",\"physical\":";
  append_json_numbers(data, physical);
  data += ",\"used\":";
  append_json_numbers(data, used);
  data += ",\"peak\":";
  append_json_numbers(data, peak);
  data += ",\"peak_phase\":";
  append_json_numbers(data, peak_phase);
  data += ",\"group\":";
  append_json_numbers(data, group);
  data += ",\"curves\":[";
  for (std::size_t index = 0; index < stats.groups.size(); ++index) {
    if (index > 0) data += ',';
    // Tiles of a group agree in the size and live range of their regions, so the first one's curve
    // holds for all. A tile's entry in "group" is the position of its curve here.
    append_json_numbers(data, tile_live_bytes(profile.tiles[stats.groups[index].front()], stats.phase_count));
  }
  data += "],\"fullest\":";
  // The largest tile of each phase taken separately, so this curve may pass from one tile to
  // another.
  append_json_numbers(data, stats.live_bytes_max);
  data += ",\"phases\":";
  if (phases == nullptr || phases->empty()) {
    data += "null";
  } else {
    // Each phase's band in cycles; a phase without samples takes no width.
    std::map<std::uint64_t, const PhaseRow*> row_of;
    // Rows are looked up by phase number, so phases without a row can be noticed; if two rows name
    // the same phase, the later one counts.
    for (const auto& row : *phases) row_of[row.phase] = &row;
    // Phases ahead of the first sampled one collapse to zero width at this cycle instead of
    // starting at 0.
    std::uint64_t previous_end = phases->front().first_cycle;
    data += '[';
    for (std::uint64_t phase = 0; phase < stats.phase_count; ++phase) {
      const auto found = row_of.find(phase);
      // Bands never overlap or run backwards, since each starts no earlier than the last one
      // ended. With phase 0 at 100..250, no row for phase 1 and phase 2 at 240..400, the bands are
      // 100..250, 250..250 and 250..400.
      const std::uint64_t start =
          found == row_of.end() ? previous_end : std::max(found->second->first_cycle, previous_end);
      const std::uint64_t end = found == row_of.end() ? start : std::max(found->second->end_cycle, start);
      previous_end = end;
      if (phase > 0) data += ',';
      data += '[';
      data += std::to_string(start);
      data += ',';
      data += std::to_string(end);
      // An empty kind marks a phase without samples, keeping one entry per phase so that the
      // position remains the phase number.
      data += found == row_of.end() ? ",\"\"]" : ",\"" + found->second->kind + "\"]";
    }
    data += ']';
  }
  data += '}';

  std::string out =
      "<h2>Memory of every tile, one bar each</h2>\n<p class=\"note\">Every tile a bar, its height the bytes "
      "it "
      "uses (over the whole run) or its peak of bytes live in allocator regions; click a bar or give a "
      "logical tile to draw its bytes live over time (red) beside the fullest tile of each phase (grey, "
      "dashed).</p>\n"
      "<form id=\"memory-tile-form\" class=\"note\">tile <input id=\"memory-tile-box\" type=\"text\" "
      "size=\"6\" "
      "inputmode=\"numeric\" aria-label=\"logical tile\"> <button>find</button> <label>bars by <select "
      "id=\"tile-sort\"><option value=\"used\">used bytes</option><option value=\"peak\">peak bytes "
      "live</option><option value=\"tile\">logical tile</option></select></label> <span "
      "id=\"memory-tile-status\"></span></form>\n"
      "<div style=\"overflow-x:auto\"><canvas id=\"tile-bars\" width=\"1100\" "
      "height=\"192\"></canvas></div>\n"
      "<h3>bytes live over time on the tile found</h3>\n<div style=\"overflow-x:auto\"><canvas "
      "id=\"tile-time\" width=\"962\" height=\"270\"></canvas></div>\n<div id=\"memory-tip\" "
      "style=\"position:absolute;display:none;pointer-events:none;"
      "background:#fffff4;border:1px solid #888;padding:4px 6px;font-size:12px;white-space:pre\"></div>\n";
  out += json_data_block("tile-memory-data", data);
  // Inline scripts run as soon as the parser reaches them, so the controls, the canvases and the
  // data block all have to come before these two.
  out += script_element(assets::page_util_js());
  out += script_element(assets::memory_tiles_js());
  return out;
}

}  // namespace quarn_inspect
