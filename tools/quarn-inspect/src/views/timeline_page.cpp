/*
 * Turns a profile report into one HTML page with its data inline. The report is first flattened
 * into a timeline of rows grouped by tile, from which the last tile to finish each phase is worked
 * out. Sample values are then stored as small differences, packed into base64 columns and placed
 * in a JSON text beside the phase bands. The page is put together last, and its controls, data and
 * scripts are written only when there are samples.
 */
#include "views/timeline_page.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "quarn/exchange/topology.hpp"
#include "quarn/json/writer.hpp"
#include "text_util.hpp"
#include "views/assets.hpp"
#include "views/page_shell.hpp"
#include "views/phase_table.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::ProfileReport;

// Folds the sign into the lowest bit, so small negative numbers stay small when unsigned: 0, -1,
// 1, -2 become 0, 1, 2, 3. Without it, a gap of -1 would take ten LEB128 bytes instead of one. The
// right shift copies the sign, giving all ones for a negative value and zero otherwise.
std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

// Divides by the clock, so callers must check that clock_hz is above zero first. For example, 1500
// cycles at 1000000000 Hz give "1.50".
std::string microseconds_text(std::uint64_t cycles, std::uint64_t clock_hz) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(cycles) * 1e6 / static_cast<double>(clock_hz));
  return text;
}

}  // namespace

std::vector<PhaseFinish> last_to_finish(const quarn_host::Timeline& timeline) {
  std::map<std::uint32_t, PhaseFinish> phases;
  // tile_rows holds boundaries, one more than there are tiles. The empty case is tested apart
  // because 0 - 1 would wrap to a huge count.
  const std::size_t tiles = timeline.tile_rows.empty() ? 0 : timeline.tile_rows.size() - 1;
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    // This tile's span in each phase, folded in when the phase changes.
    std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::size_t row = timeline.tile_rows[tile]; row < timeline.tile_rows[tile + 1]; ++row) {
      const auto& sample = timeline.rows[row];
      // The first sample of a phase on this tile sets the span; later ones only widen it, so
      // samples of one phase need not be adjacent.
      auto [found, inserted] = spans.try_emplace(sample.phase, sample.start_cycle, sample.end_cycle);
      if (!inserted) {
        found->second.first = std::min(found->second.first, sample.start_cycle);
        found->second.second = std::max(found->second.second, sample.end_cycle);
      }
    }
    for (const auto& [phase, span] : spans) {
      auto [found, inserted] = phases.try_emplace(phase, PhaseFinish{phase, tile, span.first, span.second});
      // Strictly later, so on a tie the tile visited first stays. With ends 900, 950 and 950 on
      // tiles 0, 1 and 2, tile 1 is kept.
      if (!inserted && span.second > found->second.end_cycle)
        found->second = {phase, tile, span.first, span.second};
    }
  }
  std::vector<PhaseFinish> out;
  out.reserve(phases.size());
  // The map iterates by key, which gives the result its order by phase index.
  for (const auto& [phase, finish] : phases) out.push_back(finish);
  return out;
}

// For example, the single value 300 becomes the bytes AC 02, and these become "rAI=". Values carry
// no separators: a clear top bit marks the last byte of each.
std::string leb128_base64(const std::vector<std::uint64_t>& values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 2);
  for (std::uint64_t value : values) {
    // The test comes after the push, so that zero still yields one byte; otherwise the columns
    // would lose entries and no longer line up.
    do {
      auto byte = static_cast<std::uint8_t>(value & 0x7F);
      value >>= 7;
      if (value != 0) byte = static_cast<std::uint8_t>(byte | 0x80);
      bytes.push_back(byte);
    } while (value != 0);
  }
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact length: four characters for every three bytes, with a started group rounded up.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t word =
        std::uint32_t{bytes[at]} << 16 | std::uint32_t{bytes[at + 1]} << 8 | bytes[at + 2];
    for (int shift : {18, 12, 6, 0}) out += ALPHABET[(word >> shift) & 0x3F];
  }
  // One or two bytes are left over. Two give three characters and one '='; one gives two
  // characters and "==". Missing low bits are zero.
  if (at < bytes.size()) {
    const bool two = at + 1 < bytes.size();
    const std::uint32_t word =
        std::uint32_t{bytes[at]} << 16 | (two ? std::uint32_t{bytes[at + 1]} << 8 : 0u);
    out += ALPHABET[(word >> 18) & 0x3F];
    out += ALPHABET[(word >> 12) & 0x3F];
    out += two ? ALPHABET[(word >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string timeline_html(const ProfileReport& report, const TimelinePageOptions& options) {
  const auto timeline = quarn_host::timeline_rows(report);
  const auto finishes = last_to_finish(timeline);
  const auto rows = phase_rows(report);
  const std::size_t tiles = report.tiles.size();

  // The sample columns, relative to the previous sample of the same tile.
  std::vector<std::uint64_t> counts, gaps, durations, operations, phases, kinds;
  // One entry per tile here, one per sample in the other five columns; the counts are what splits
  // those columns back into tiles.
  counts.reserve(tiles);
  gaps.reserve(timeline.rows.size());
  durations.reserve(timeline.rows.size());
  operations.reserve(timeline.rows.size());
  phases.reserve(timeline.rows.size());
  kinds.reserve(timeline.rows.size());
  // Logical numbers from the device topology, so that tiles without samples
  // are named the same way as the rows of the others.
  const auto topology = quarn_exchange::Topology::carrow();
  // Inverts the topology's table: if entry 5 holds 9, then logical_of[9] is 5. Physical numbers
  // that no entry names keep -1.
  std::vector<std::int32_t> logical_of(topology.logical_to_physical.size(), -1);
  for (std::size_t tile = 0; tile < topology.logical_to_physical.size(); ++tile) {
    const std::uint16_t number = topology.logical_to_physical[tile];
    if (number < logical_of.size()) logical_of[number] = static_cast<std::int32_t>(tile);
  }
  std::vector<std::int32_t> logical;
  std::vector<std::uint32_t> physical;
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    const std::size_t first = timeline.tile_rows[tile];
    const std::size_t last = timeline.tile_rows[tile + 1];
    counts.push_back(last - first);
    const std::uint32_t number = report.tiles[tile].physical_tile;
    // A number beyond the table also gives -1, so the logical and physical lists stay the same
    // length and share an index.
    logical.push_back(number < logical_of.size() ? logical_of[number] : -1);
    physical.push_back(report.tiles[tile].physical_tile);
    // Both starting values are reset for every tile, so a tile's rows can be decoded without those
    // of the tile before it.
    std::uint64_t previous_end = timeline.first_cycle;
    std::uint32_t previous_phase = 0;
    for (std::size_t row = first; row < last; ++row) {
      const auto& sample = timeline.rows[row];
      // The unsigned difference may wrap, and the cast turns it back into a negative gap. After an
      // end at 500, a start at 480 gives -20, stored as 39; a start at 520 gives 20, stored as 40.
      gaps.push_back(zigzag(static_cast<std::int64_t>(sample.start_cycle - previous_end)));
      durations.push_back(sample.end_cycle - sample.start_cycle);
      operations.push_back(sample.operation);
      // Both sides are widened to signed 64 bits before subtracting, so a step back to a lower
      // phase comes out negative.
      phases.push_back(zigzag(std::int64_t{sample.phase} - std::int64_t{previous_phase}));
      kinds.push_back(static_cast<std::uint64_t>(sample.kind));
      previous_end = sample.end_cycle;
      previous_phase = sample.phase;
    }
  }

  std::string data = "{\"clock_hz\":" + std::to_string(report.clock_hz) +
                     ",\"first\":" + std::to_string(timeline.first_cycle) +
                     ",\"end\":" + std::to_string(timeline.end_cycle) + ",\"operations\":[";
  for (std::size_t i = 0; i < timeline.operations.size(); ++i) {
    if (i > 0) data += ',';
    quarn_json::append_json_string(timeline.operations[i], data);
  }
  data += "],\"logical\":";
  append_json_numbers(data, logical);
  data += ",\"physical\":";
  append_json_numbers(data, physical);
  // Base64 has no quotes or backslashes, so these strings need no JSON escaping, unlike the
  // operation labels.
  data += ",\"counts\":\"" + leb128_base64(counts) + "\",\"gap\":\"" + leb128_base64(gaps) +
          "\",\"duration\":\"" + leb128_base64(durations) + "\",\"operation\":\"" +
          leb128_base64(operations) + "\",\"phase\":\"" + leb128_base64(phases) + "\",\"kind\":\"" +
          leb128_base64(kinds) + "\",\"phases\":[";
  // One entry per phase with samples; its band on the axis starts where the
  // previous band ends at the earliest, as on the trace's phase track.
  std::map<std::uint64_t, const PhaseFinish*> finish_of;
  // Points into finishes, which must stay unchanged while the map is in use.
  for (const auto& finish : finishes) finish_of[finish.phase] = &finish;
  std::uint64_t previous_end = 0;
  bool first_phase = true;
  for (const auto& row : rows) {
    const auto found = finish_of.find(row.phase);
    if (found == finish_of.end()) continue;
    // With phases at 100..200, 150..260 and 180..190, the bands are 100..200, 200..260 and an
    // empty 260..260. The true cycles are written as well.
    const std::uint64_t band_start = std::max(row.first_cycle, previous_end);
    const std::uint64_t band_end = std::max(row.end_cycle, band_start);
    previous_end = band_end;
    // Rows can be skipped above, so a flag, not the row's index, decides whether a comma is due.
    if (!first_phase) data += ',';
    first_phase = false;
    data += '[';
    data += std::to_string(row.phase);
    data += ',';
    quarn_json::append_json_string(row.kind, data);
    data += ',';
    quarn_json::append_json_string(row.label, data);
    // These values have no keys, so their order is the format: band, phase span, then the last
    // tile's index and its own span.
    for (const std::uint64_t value :
         {band_start, band_end, row.first_cycle, row.end_cycle, std::uint64_t{found->second->tile},
          found->second->first_cycle, found->second->end_cycle}) {
      data += ',';
      data += std::to_string(value);
    }
    data += ']';
  }
  data += "]}";

  std::string summary =
      std::to_string(tiles) + " tiles, " + std::to_string(timeline.rows.size()) + " samples";
  if (!timeline.rows.empty()) {
    const std::uint64_t span = timeline.end_cycle - timeline.first_cycle;
    summary += ", cycles " + with_separators(timeline.first_cycle) + " .. " +
               with_separators(timeline.end_cycle) + " (" + with_separators(span) + " cycles";
    if (report.clock_hz > 0) summary += ", " + microseconds_text(span, report.clock_hz) + " \u00b5s";
    summary += ")";
  }
  if (report.clock_hz > 0) summary += ", clock " + std::to_string(report.clock_hz) + " Hz";
  if (options.simulated) summary += "; the profile is simulated";

  std::string out;
  out.reserve(data.size() + 32768);
  out += page_start(options.title, assets::timeline_css().text);
  out += "<h1>" + escape_html(options.title) + "</h1>\n";
  if (!options.source.empty()) out += "<p class=\"note\">" + escape_html(options.source) + "</p>\n";
  out += "<p class=\"note\" id=\"summary\">" + escape_html(summary) + "</p>\n";
  if (timeline.rows.empty()) {
    out += "<p>The profile has no samples.</p>\n";
  } else {
    out +=
        "<div class=\"controls\">\n<form id=\"tile-form\">tile <input id=\"tile-box\" type=\"text\" "
        "inputmode=\"numeric\" placeholder=\"logical\" aria-label=\"logical tile\"> <button>find</button> "
        "<span id=\"tile-status\"></span></form>\n"
        "<label>rows by <select id=\"sort\"><option value=\"tile\">logical tile</option><option "
        "value=\"finish\">finishing time, latest first</option><option value=\"busy\">busy cycles, most "
        "first</option></select></label>\n"
        "<label>row height <select id=\"row-height\"><option value=\"fit\">fit</option><option>2</option>"
        "<option>4</option><option>8</option><option>16</option></select></label>\n"
        "<button id=\"whole-run\">whole run</button>\n</div>\n<div class=\"legend note\">";
    for (const auto& kind : assets::step_kinds()) {
      out += "<span class=\"swatch\" style=\"background:";
      out += escape_html(kind.colour);
      out += "\"></span>";
      out += escape_html(kind.label);
    }
    out +=
        "<span class=\"swatch\" style=\"background:#000;width:3px\"></span>the end of a phase on the tile "
        "that finishes it last (the critical path)</div>\n"
        "<p class=\"note\">Wheel: zoom on time at the pointer (with Shift: move); drag: move in time and "
        "through the rows; double click: the whole run. Hover over a bar for its sample, over the phase "
        "band for the phase, over a tile number for the tile.</p>\n"
        "<div id=\"view\"><canvas id=\"timeline\" width=\"800\" height=\"200\"></canvas><div id=\"scroll\">"
        "<div id=\"spacer\"></div></div><div id=\"tip\"></div></div>\n"
        "<pre id=\"drawn\" hidden></pre>\n";
  }
  // Inserted unescaped, unlike the title and source, so it must already be valid HTML. It is
  // written even when there are no samples.
  out += options.extra_html;
  // The same condition as for the controls and canvas, so the scripts are never present without
  // them. The data blocks come first, so that they are already in the document when an inline
  // script runs.
  if (!timeline.rows.empty()) {
    out += json_data_block("timeline-data", data);
    out += json_data_block("step-kinds", assets::kinds_json().text);
    out += script_element(assets::page_util_js());
    out += script_element(assets::timeline_js());
  }
  out += page_end();
  return out;
}

}  // namespace quarn_inspect
