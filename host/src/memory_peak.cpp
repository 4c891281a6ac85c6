/*
 * Finds where memory use is highest, once for a single tile and once for the whole chip, and lists
 * what is live there. Each region's live range is cut to the schedule's phases by live_phases, and
 * both searches and the row selection use that same cut. A tile's peak comes from sorted start and
 * end events, the chip's from a difference list over all phases. For each peak found, name_phase
 * describes the phase and PeakRows merges its live regions into rows, largest first.
 */
#include "quarn/host/memory_peak.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace quarn_host {

namespace {

using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

// The phases a region is live in, cut to `phases`; first > last when none.
std::pair<std::uint64_t, std::uint64_t> live_phases(const MemoryRegion& region, std::uint64_t phases) {
  // Both ends are inclusive. With 10 phases, a region live from 7 until 20 gives {7, 9}, while one
  // starting at 12 gives the empty range {1, 0}.
  if (phases == 0 || region.live_from >= phases || region.live_until < region.live_from) return {1, 0};
  return {region.live_from, std::min(region.live_until, phases - 1)};
}

// The empty range {1, 0} contains no phase, so such a region is never live.
bool live_in(const MemoryRegion& region, std::uint64_t phase, std::uint64_t phases) {
  const auto [first, last] = live_phases(region, phases);
  return first <= phase && phase <= last;
}

// The pointer refers into the schedule, so it is valid only as long as that is. Null for an
// exchange phase or a compute phase without commands; a command without a label gives its
// operation instead.
const std::string* first_command_label(const quarn_compiler::Phase& phase) {
  const auto* compute = std::get_if<quarn_compiler::Phase::Compute>(&phase.value);
  if (compute == nullptr || compute->commands.empty()) return nullptr;
  const auto& command = compute->commands.front();
  const auto label = command.metadata.find("label");
  return label != command.metadata.end() ? &label->second : &command.specialization.operation;
}

// An exchange phase is named after the compute phase directly after it. If phase 4 is an exchange
// and phase 5 is another exchange or the schedule ends, the operation stays empty. peak.phase must
// be below the number of phases, as it is used as an index unchecked.
void name_phase(const quarn_compiler::Schedule& schedule, MemoryPeak& peak) {
  const auto& phase = schedule.phases[peak.phase];
  const bool compute = std::holds_alternative<quarn_compiler::Phase::Compute>(phase.value);
  peak.phase_kind = compute ? "compute" : "exchange";
  const std::string* label = nullptr;
  if (compute)
    label = first_command_label(phase);
  else if (peak.phase + 1 < schedule.phases.size())
    label = first_command_label(schedule.phases[peak.phase + 1]);
  if (label != nullptr) peak.operation = *label;
}

// Rows of the allocations live at one peak, gathered tile by tile.
class PeakRows {
 public:
  // Merges regions of equal name, category and tensor into one row. All regions of a tile must be
  // added in one run, because only the last tile seen is remembered per row.
  void add(std::size_t tile, const MemoryRegion& region) {
    key_.assign(region.name);
    // The separator keeps name "ab" with category "c" apart from "a" with "bc". A region without a
    // tensor ends in an empty part, which differs from the "0" of tensor 0.
    key_ += '\0';
    key_ += region.category;
    key_ += '\0';
    if (region.tensor) key_ += std::to_string(*region.tensor);
    auto [found, inserted] = index_.try_emplace(key_, rows_.size());
    if (inserted) {
      rows_.push_back(PeakAllocation{.name = region.name,
                                     .category = region.category,
                                     .tensor = region.tensor,
                                     .bytes = 0,
                                     .regions = 0,
                                     .tiles = 0,
                                     .share = 0});
      last_tile_.push_back(tile);
      rows_.back().tiles = 1;
    } else if (last_tile_[found->second] != tile) {
      // Counts a tile once per row however many regions it adds: tiles 3, 3, 5 give 2, whereas 3,
      // 5, 3 would give 3.
      last_tile_[found->second] = tile;
      ++rows_[found->second].tiles;
    }
    PeakAllocation& row = rows_[found->second];
    row.bytes += region.size;
    ++row.regions;
  }

  // Call this last: sorting breaks the positions held in index_ and last_tile_, and the rows are
  // then moved out.
  std::vector<PeakAllocation> take(std::uint64_t peak_bytes) {
    for (auto& row : rows_)
      row.share = peak_bytes > 0 ? static_cast<double>(row.bytes) / static_cast<double>(peak_bytes) : 0.0;
    // No two rows agree in name, category and tensor, so the order is fully determined and does
    // not depend on the order of adding. Rows without a tensor come before those with one.
    std::sort(rows_.begin(), rows_.end(), [](const PeakAllocation& left, const PeakAllocation& right) {
      if (left.bytes != right.bytes) return left.bytes > right.bytes;
      if (left.name != right.name) return left.name < right.name;
      if (left.category != right.category) return left.category < right.category;
      return left.tensor < right.tensor;
    });
    return std::move(rows_);
  }

 private:
  std::string key_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<PeakAllocation> rows_;
  std::vector<std::size_t> last_tile_;
};

// The first phase with the most bytes live on `tile`, and those bytes, from
// the sorted boundaries of its regions' live ranges.
std::pair<std::uint64_t, std::uint64_t> tile_peak(
    const TileMemory& tile, std::uint64_t phases,
    std::vector<std::pair<std::uint64_t, std::int64_t>>& events) {
  // The caller's buffer is reused from tile to tile to save allocations; nothing is carried over.
  events.clear();
  for (const auto& region : tile.regions) {
    const auto [first, last] = live_phases(region, phases);
    if (first > last) continue;
    events.emplace_back(first, static_cast<std::int64_t>(region.size));
    // The last phase still counts, so the bytes are released one phase later. 100 bytes in phases
    // 0 to 2 and 50 in phases 2 to 3 give running sums of 100 at 0, 150 at 2, 50 at 3 and 0 at 4,
    // so the peak is 150 bytes in phase 2.
    events.emplace_back(last + 1, -static_cast<std::int64_t>(region.size));
  }
  std::sort(events.begin(), events.end());
  std::int64_t running = 0;
  std::uint64_t best_bytes = 0;
  std::uint64_t best_phase = 0;
  for (std::size_t i = 0; i < events.size();) {
    const std::uint64_t phase = events[i].first;
    // Applies all events of a phase before comparing; a sum taken halfway would match no real
    // state of the tile.
    for (; i < events.size() && events[i].first == phase; ++i) running += events[i].second;
    // An event can fall on `phases` itself when a region lives to the end, which is not a phase to
    // report. The strict comparison keeps the earliest phase on a tie.
    if (phase<phases&& static_cast<std::uint64_t>(running)> best_bytes) {
      best_bytes = static_cast<std::uint64_t>(running);
      best_phase = phase;
    }
  }
  return {best_phase, best_bytes};
}

}  // namespace

MemoryPeaks memory_peaks(const MemoryProfile& memory, const quarn_compiler::Schedule& schedule) {
  const std::uint64_t phases = schedule.phases.size();
  MemoryPeaks peaks;
  if (phases == 0) return peaks;

  // Per tile: its peak by its own boundaries; for the chip: bytes live per
  // phase on all tiles, by a difference list over the phases.
  std::vector<std::pair<std::uint64_t, std::int64_t>> events;
  // One entry more than there are phases, so that last + 1 has a place when a region lives through
  // the last phase.
  std::vector<std::uint64_t> live(phases + 1, 0);
  std::size_t peak_tile = 0;
  std::uint64_t peak_tile_bytes = 0;
  std::uint64_t peak_tile_phase = 0;
  for (std::size_t tile = 0; tile < memory.tiles.size(); ++tile) {
    for (const auto& region : memory.tiles[tile].regions) {
      const auto [first, last] = live_phases(region, phases);
      if (first > last) continue;
      live[first] += region.size;
      live[last + 1] -= region.size;  // wraps around and cancels out in the running sum
    }
    const auto [phase, bytes] = tile_peak(memory.tiles[tile], phases, events);
    // On equal peaks the tile earlier in the list is kept.
    if (bytes > peak_tile_bytes) {
      peak_tile = tile;
      peak_tile_bytes = bytes;
      peak_tile_phase = phase;
    }
  }
  std::uint64_t running = 0;
  std::uint64_t chip_bytes = 0;
  std::uint64_t chip_phase = 0;
  // The running sum turns the differences into live bytes: 100 bytes in phases 0 to 1 of 3 are
  // stored as +100 at 0 and -100 at 2, and give 100, 100, 0.
  for (std::uint64_t phase = 0; phase < phases; ++phase) {
    running += live[phase];
    if (running > chip_bytes) {
      chip_bytes = running;
      chip_phase = phase;
    }
  }

  // With no live bytes at all there is no peak to describe, and the result keeps its default.
  if (peak_tile_bytes > 0) {
    const TileMemory& tile = memory.tiles[peak_tile];
    MemoryPeak peak{.logical_tile = tile.logical_tile,
                    .physical_tile = tile.physical_tile,
                    .phase = peak_tile_phase,
                    .bytes = peak_tile_bytes,
                    .phase_kind = {},
                    .operation = {},
                    .allocations = {}};
    name_phase(schedule, peak);
    PeakRows rows;
    for (const auto& region : tile.regions)
      if (live_in(region, peak.phase, phases)) rows.add(peak_tile, region);
    // The rows use the same live ranges as the search, so their bytes add up to peak.bytes and
    // their shares to about 1.
    peak.allocations = rows.take(peak.bytes);
    peaks.tile = std::move(peak);
  }
  if (chip_bytes > 0) {
    // The chip's peak belongs to no single tile, hence -1 as its logical tile. Its phase can
    // differ from that of the tile peak.
    MemoryPeak peak{.logical_tile = -1,
                    .physical_tile = 0,
                    .phase = chip_phase,
                    .bytes = chip_bytes,
                    .phase_kind = {},
                    .operation = {},
                    .allocations = {}};
    name_phase(schedule, peak);
    PeakRows rows;
    // Going tile by tile gives PeakRows the grouping its tile count relies on; the list position
    // serves as the tile's identity.
    for (std::size_t tile = 0; tile < memory.tiles.size(); ++tile)
      for (const auto& region : memory.tiles[tile].regions)
        if (live_in(region, peak.phase, phases)) rows.add(tile, region);
    peak.allocations = rows.take(peak.bytes);
    peaks.chip = std::move(peak);
  }
  return peaks;
}

}  // namespace quarn_host
