/*
 * Folds a decoded profile's samples into one row per phase, then renders the longest phases as a
 * text table or as HTML. phase_rows makes the rows; add_logical_tiles may then fill in logical
 * tiles, and has to run before rendering for that column to appear. Both renderers take their
 * cells from table_rows, which asks longest_phases for the selection and order, so the two outputs
 * agree in columns and rounding.
 */
#include "views/phase_table.hpp"

#include <algorithm>
#include <map>

#include "text_util.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::ProfileReport;
using quarn_package::ProfileStepKind;

// The mask keeps the index inside the four slots of cycles_by_kind whatever the value: 5 would
// land in slot 1. The kinds stay apart as long as their enumerators differ in the low two bits.
std::size_t kind_index(ProfileStepKind kind) { return static_cast<std::size_t>(kind) & 3u; }

// A share of `total` as a whole percentage ("37%"); "-" for an empty total.
std::string percent(std::uint64_t part, std::uint64_t total) {
  // Adding half the total rounds to the nearest percent: 3 of 8 gives (300 + 4) / 8 = 38. Shares
  // are rounded one by one, so three equal thirds show 33% each and add up to 99.
  if (total == 0) return "-";
  return std::to_string((part * 100 + total / 2) / total) + "%";
}

// The heading row comes first, then one row per phase, longest first. Headings and cells are
// appended in the same order under the same conditions; a column added to one needs its match in
// the other.
std::vector<std::vector<std::string>> table_rows(const std::vector<PhaseRow>& rows,
                                                 const std::vector<std::uint64_t>& live_bytes,
                                                 std::size_t top) {
  const bool with_live = !live_bytes.empty();
  const auto shown = longest_phases(rows, top);
  // The logical column appears when every shown row knows its tile; rows cut off by `top` have no
  // say. The unchecked dereference of longest_logical_tile below relies on this.
  const bool with_logical = std::all_of(shown.begin(), shown.end(), [&](std::size_t index) {
    return rows[index].longest_logical_tile.has_value();
  });
  std::vector<std::vector<std::string>> table{
      {"phase", "kind", "cycles on the longest tile", "physical tile"}};
  if (with_logical) table.front().push_back("logical tile");
  for (const char* name : {"cycles on all tiles", "compute", "exchange", "sync", "idle"})
    table.front().push_back(name);
  if (with_live) table.front().push_back("bytes live");
  table.front().push_back("label");
  for (std::size_t index : shown) {
    const auto& row = rows[index];
    std::vector<std::string> cells{std::to_string(row.phase), row.kind,
                                   with_separators(row.longest_tile_cycles),
                                   std::to_string(row.longest_tile)};
    if (with_logical) cells.push_back(std::to_string(*row.longest_logical_tile));
    cells.insert(cells.end(),
                 {with_separators(row.cycles),
                  percent(row.cycles_by_kind[kind_index(ProfileStepKind::Compute)], row.cycles),
                  percent(row.cycles_by_kind[kind_index(ProfileStepKind::Exchange)], row.cycles),
                  percent(row.cycles_by_kind[kind_index(ProfileStepKind::Synchronization)], row.cycles),
                  percent(row.cycles_by_kind[kind_index(ProfileStepKind::Idle)], row.cycles)});
    // live_bytes is indexed by phase number, not by row position, since phases without samples
    // have no row. A phase past its end shows "-".
    if (with_live)
      cells.push_back(row.phase < live_bytes.size() ? with_separators(live_bytes[row.phase])
                                                    : std::string("-"));
    cells.push_back(phase_label(row));
    table.push_back(std::move(cells));
  }
  return table;
}

}  // namespace

std::vector<PhaseRow> phase_rows(const ProfileReport& report) {
  std::map<std::uint32_t, PhaseRow> phases;
  // Cycles of the current tile per phase. A tile can have several samples in one phase, so the sum
  // has to be complete before tiles are compared.
  std::map<std::uint32_t, std::uint64_t> tile_cycles;
  for (const auto& tile : report.tiles) {
    tile_cycles.clear();
    for (const auto& sample : tile.samples) {
      const std::uint64_t start = sample.start_cycle;
      // The cast keeps the difference modulo 2^32: start 0xFFFFFFF0 and end 0x10 give 0x20, or 32
      // cycles. Added to the 64-bit start, this yields an end that lies after the start even
      // across a wrap.
      const std::uint64_t duration = static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
      auto [found, inserted] = phases.try_emplace(sample.step.phase);
      PhaseRow& row = found->second;
      // The first sample seeds first_cycle; left at its default of 0, it would win every later
      // minimum.
      if (inserted) {
        row.phase = sample.step.phase;
        row.kind = "compute";
        row.first_cycle = start;
      }
      const ProfileStepKind kind = sample.step.kind;
      // One such sample settles the kind for the whole phase, on whichever tile it occurs; nothing
      // sets it back to "compute".
      if (kind == ProfileStepKind::Exchange || kind == ProfileStepKind::Synchronization)
        row.kind = "exchange";
      // Takes the first operation that is not empty, in report order; later labels do not replace
      // it.
      if (kind == ProfileStepKind::Compute && row.label.empty()) row.label = sample.step.operation;
      row.first_cycle = std::min(row.first_cycle, start);
      row.end_cycle = std::max(row.end_cycle, start + duration);
      row.cycles += duration;
      row.cycles_by_kind[kind_index(kind)] += duration;
      tile_cycles[sample.step.phase] += duration;
    }
    // Runs once per tile, after its samples are summed, so `tiles` counts a tile once per phase
    // however many samples it has there.
    for (const auto& [phase, cycles] : tile_cycles) {
      PhaseRow& row = phases[phase];
      ++row.tiles;
      // The first tile is taken even with 0 cycles, as longest_tile would otherwise keep its
      // default. The tie rule makes the result independent of the order of report.tiles.
      if (row.tiles == 1 || cycles > row.longest_tile_cycles ||
          (cycles == row.longest_tile_cycles && tile.physical_tile < row.longest_tile)) {
        row.longest_tile_cycles = cycles;
        row.longest_tile = tile.physical_tile;
      }
    }
  }
  std::vector<PhaseRow> rows;
  rows.reserve(phases.size());
  // The map iterates by ascending phase, which puts the rows in phase order; the backward walk
  // below depends on it.
  for (auto& [phase, row] : phases) rows.push_back(std::move(row));
  // What each exchange feeds: the next labelled compute phase, found walking
  // back from the end.
  std::string next_label;
  // With phase 3 an exchange, 4 an unlabelled compute and 5 a compute labelled "a", the walk
  // carries "a" past 4 and phase 3 feeds "a". Exchanges after the last labelled compute phase keep
  // an empty `feeds`.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (row->kind == "compute") {
      if (!row->label.empty()) next_label = row->label;
    } else {
      row->feeds = next_label;
    }
  }
  return rows;
}

// Looks up longest_tile, so it needs finished rows. A row whose tile is not in the map is left as
// it was.
void add_logical_tiles(std::vector<PhaseRow>& rows,
                       const std::unordered_map<std::uint32_t, std::uint16_t>& logical_of_physical) {
  for (auto& row : rows) {
    if (const auto found = logical_of_physical.find(row.longest_tile); found != logical_of_physical.end())
      row.longest_logical_tile = found->second;
  }
}

std::string phase_name(const PhaseRow& row) {
  std::string name = "phase " + std::to_string(row.phase) + " " + row.kind;
  if (!row.label.empty()) name += ": " + row.label;
  if (!row.feeds.empty()) name += " \u2192 " + row.feeds;
  return name;
}

std::string phase_label(const PhaseRow& row) {
  if (!row.label.empty()) return row.label;
  if (!row.feeds.empty()) return "\u2192 " + row.feeds;
  return "";
}

std::vector<std::size_t> longest_phases(const std::vector<PhaseRow>& rows, std::size_t top) {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The clamp keeps the middle iterator of the partial sort within the vector when `top` exceeds
  // the number of rows.
  top = std::min(top, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
                    [&](std::size_t left, std::size_t right) {
                      // The phase index breaks ties because partial_sort is not stable; without
                      // it, equal phases could come out in any order.
                      if (rows[left].longest_tile_cycles != rows[right].longest_tile_cycles)
                        return rows[left].longest_tile_cycles > rows[right].longest_tile_cycles;
                      return rows[left].phase < rows[right].phase;
                    });
  order.resize(top);
  return order;
}

std::string phase_table_text(const std::vector<PhaseRow>& rows, const std::vector<std::uint64_t>& live_bytes,
                             std::size_t top) {
  if (rows.empty() || top == 0) return "";
  std::string out = "longest phases (" + std::to_string(std::min(top, rows.size())) + " of " +
                    std::to_string(rows.size()) +
                    "; the longest tile is the one with the most cycles in the phase; shares of all "
                    "tiles' cycles):\n";
  out += format_table(table_rows(rows, live_bytes, top), 2, true);
  return out;
}

std::string phase_table_html(const std::vector<PhaseRow>& rows, const std::vector<std::uint64_t>& live_bytes,
                             std::size_t top) {
  if (rows.empty() || top == 0) return "";
  const auto table = table_rows(rows, live_bytes, top);
  std::string out = "<table class=\"phases\">\n<tr>";
  for (const auto& cell : table.front()) out += "<th>" + escape_html(cell) + "</th>";
  out += "</tr>\n";
  for (std::size_t row = 1; row < table.size(); ++row) {
    out += "<tr>";
    for (std::size_t column = 0; column < table[row].size(); ++column) {
      // Column 1 is the kind and the last one the label. The last is found by the row's size
      // because the logical tile and live bytes columns are optional.
      const bool text = column + 1 == table[row].size() || column == 1;
      out += text ? "<td class=\"text\">" : "<td>";
      out += escape_html(table[row][column]) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</table>\n";
  return out;
}

}  // namespace quarn_inspect
