/*
 * Flattens a profile report into one list of timed samples and then sums that list into a table
 * with one row per operation. The timeline keeps each tile's samples together and records where
 * each tile begins; the table relies on this grouping to get a tile's total for an operation.
 * Samples refer to operations by index into the timeline's label list, so no label text is
 * compared while cycles are summed.
 */
#include "quarn/host/profile_tables.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "quarn/exchange/topology.hpp"

namespace quarn_host {

namespace {

using quarn_package::ProfileReport;

// Physical tile number -> logical tile number on the carrow device.
std::vector<std::int32_t> carrow_logical_tiles() {
  const auto topology = quarn_exchange::Topology::carrow();
  // Entries start at -1, so a physical number that no logical tile maps to stays recognisable.
  // Physical numbers beyond the table are dropped here and also read as -1 in timeline_rows.
  std::vector<std::int32_t> logical(topology.logical_to_physical.size(), -1);
  for (std::size_t tile = 0; tile < topology.logical_to_physical.size(); ++tile) {
    const std::uint16_t physical = topology.logical_to_physical[tile];
    if (physical < logical.size()) logical[physical] = static_cast<std::int32_t>(tile);
  }
  return logical;
}

// Per operation while the table is built: whether the tile being read runs
// it, and its cycles there so far.
struct Accumulator {
  bool on_tile = false;
  std::uint64_t tile_cycles = 0;
};

}  // namespace

Timeline timeline_rows(const ProfileReport& report) {
  const auto logical = carrow_logical_tiles();
  Timeline timeline;
  std::size_t samples = 0;
  for (const auto& tile : report.tiles) samples += tile.samples.size();
  timeline.rows.reserve(samples);
  // One entry more than there are tiles: the rows of tile t run from tile_rows[t] up to
  // tile_rows[t + 1]. Tiles with 2, 0 and 3 samples give 0, 2, 2, 5.
  timeline.tile_rows.reserve(report.tiles.size() + 1);
  // The keys view the labels inside `report`, which outlives the map. Views of timeline.operations
  // could dangle, because short strings move when that vector grows.
  std::unordered_map<std::string_view, std::uint32_t> operations;
  bool any = false;
  for (const auto& tile : report.tiles) {
    timeline.tile_rows.push_back(timeline.rows.size());
    const std::int32_t logical_tile = tile.physical_tile < logical.size() ? logical[tile.physical_tile] : -1;
    for (const auto& sample : tile.samples) {
      const std::string& label = sample.step.operation;
      auto found = operations.find(label);
      if (found == operations.end()) {
        found = operations.emplace(label, static_cast<std::uint32_t>(timeline.operations.size())).first;
        timeline.operations.push_back(label);
      }
      const std::uint64_t start = sample.start_cycle;
      // The duration is taken modulo 2^32, so a cycle counter that wraps during a step still gives
      // the right length: start 0xFFFFFFF0 and end 0x10 give 32 cycles. Adding it in 64 bits keeps
      // the end after the start.
      const std::uint64_t end = start + static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
      timeline.rows.push_back(TimelineRow{.logical_tile = logical_tile,
                                          .physical_tile = tile.physical_tile,
                                          .phase = sample.step.phase,
                                          .kind = sample.step.kind,
                                          .operation = found->second,
                                          .start_cycle = start,
                                          .end_cycle = end});
      timeline.first_cycle = any ? std::min(timeline.first_cycle, start) : start;
      timeline.end_cycle = any ? std::max(timeline.end_cycle, end) : end;
      any = true;
    }
  }
  timeline.tile_rows.push_back(timeline.rows.size());
  return timeline;
}

std::vector<OperationRow> operation_table(const Timeline& timeline) {
  std::vector<OperationRow> rows(timeline.operations.size());
  std::vector<Accumulator> running(timeline.operations.size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].operation = timeline.operations[i];
  std::vector<bool> seen(rows.size(), false);
  // The operations the current tile ran, folded into their rows when the
  // tile ends: each tile's work is proportional to its own samples.
  std::vector<std::uint32_t> touched;
  // Closes one tile. Minimum, maximum and tile count are taken over per-tile totals, not single
  // samples: a tile that runs an operation for 10 and again for 15 cycles counts once, with 25.
  const auto fold = [&](std::int32_t logical_tile, std::uint32_t physical_tile) {
    for (const std::uint32_t index : touched) {
      OperationRow& row = rows[index];
      Accumulator& acc = running[index];
      const std::uint64_t cycles = acc.tile_cycles;
      if (row.tiles == 0 || cycles < row.min_cycles) row.min_cycles = cycles;
      // On equal totals the lower physical tile wins, so the tile named as longest does not depend
      // on the order of the tiles.
      if (row.tiles == 0 || cycles > row.max_cycles ||
          (cycles == row.max_cycles && physical_tile < row.longest_physical_tile)) {
        row.max_cycles = cycles;
        row.longest_physical_tile = physical_tile;
        row.longest_logical_tile = logical_tile;
      }
      ++row.tiles;
      acc.on_tile = false;
      acc.tile_cycles = 0;
    }
    touched.clear();
  };
  const std::size_t tiles = timeline.tile_rows.empty() ? 0 : timeline.tile_rows.size() - 1;
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    const std::size_t first = timeline.tile_rows[tile];
    // The cut at rows.size() keeps an end mark that is too large from reading past the rows.
    const std::size_t last = std::min(timeline.tile_rows[tile + 1], timeline.rows.size());
    for (std::size_t i = first; i < last; ++i) {
      const TimelineRow& sample = timeline.rows[i];
      if (sample.operation >= rows.size()) continue;  // not a row of this timeline's labels
      OperationRow& row = rows[sample.operation];
      Accumulator& acc = running[sample.operation];
      if (!seen[sample.operation]) {
        seen[sample.operation] = true;
        row.kind = sample.kind;
      }
      if (!acc.on_tile) {
        acc.on_tile = true;
        touched.push_back(sample.operation);
      }
      const std::uint64_t cycles = sample.end_cycle - sample.start_cycle;
      acc.tile_cycles += cycles;
      row.total_cycles += cycles;
      ++row.samples;
    }
    // A tile without samples has no first row to take its numbers from, and it has touched no
    // operation.
    if (first < last) fold(timeline.rows[first].logical_tile, timeline.rows[first].physical_tile);
  }
  const std::uint64_t span = timeline.end_cycle - timeline.first_cycle;
  for (auto& row : rows) {
    if (row.tiles == 0) continue;
    row.mean_cycles = static_cast<double>(row.total_cycles) / static_cast<double>(row.tiles);
    // Longest tile over the average tile: totals of 100, 100 and 400 cycles have a mean of 200 and
    // an imbalance of 2.0. A mean of 0 counts as balanced, which avoids dividing by it.
    row.imbalance = row.mean_cycles > 0 ? static_cast<double>(row.max_cycles) / row.mean_cycles : 1.0;
    row.span_share = span > 0 ? static_cast<double>(row.max_cycles) / static_cast<double>(span) : 0.0;
  }
  // Labels that no row uses (a timeline edited by hand) have no tiles.
  std::erase_if(rows, [](const OperationRow& row) { return row.tiles == 0; });
  // The label breaks ties, since std::sort promises no order for rows with equal maxima.
  std::sort(rows.begin(), rows.end(), [](const OperationRow& left, const OperationRow& right) {
    if (left.max_cycles != right.max_cycles) return left.max_cycles > right.max_cycles;
    return left.operation < right.operation;
  });
  return rows;
}

}  // namespace quarn_host
