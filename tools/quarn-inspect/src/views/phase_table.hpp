// The global phases of a decoded profile: where each phase lies in time over
// all tiles, how many cycles it takes, and what kind of work fills them.
//
// A sample belongs to the phase its step names (`step.phase`). A sample whose
// end cycle is below its start counts as a wrapped 32-bit counter, so every
// sample ends at start + (end - start) modulo 2^32, as a 64-bit cycle. A
// phase's cycles on one tile are the sum of its samples' durations there; the
// "longest tile" is the tile with the most such cycles (the lowest physical
// tile among equals). Only phases with at least one sample get a row; rows are
// ordered by phase index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn/package/profile.hpp"

namespace quarn_inspect {

struct PhaseRow {
  std::uint64_t phase = 0;
  std::string kind{};   // "compute" when every sample is Compute or Idle, else "exchange"
  std::string label{};  // the first Compute sample's operation (its command's label); may be empty
  // For an exchange phase, the label of the first labelled compute phase
  // after it: what the exchange feeds. Empty for compute phases.
  std::string feeds{};
  std::uint64_t first_cycle = 0;  // earliest start over all tiles
  std::uint64_t end_cycle = 0;    // latest end over all tiles
  std::uint64_t tiles = 0;        // tiles with samples in the phase
  std::uint64_t longest_tile_cycles = 0;
  std::uint32_t longest_tile = 0;  // physical tile
  // The longest tile's logical tile, where the caller knows it (see
  // `add_logical_tiles`).
  std::optional<std::uint16_t> longest_logical_tile{};
  std::uint64_t cycles = 0;  // summed over tiles
  // Summed over tiles, indexed by ProfileStepKind (Exchange, Compute,
  // Synchronization, Idle).
  std::array<std::uint64_t, 4> cycles_by_kind{};
};

std::vector<PhaseRow> phase_rows(const quarn_package::ProfileReport& report);

// Sets `longest_logical_tile` of every row whose longest (physical) tile is in
// `logical_of_physical`.
void add_logical_tiles(std::vector<PhaseRow>& rows,
                       const std::unordered_map<std::uint32_t, std::uint16_t>& logical_of_physical);

// "phase 12 compute: layer 0 mlp up", "phase 11 exchange → layer 0 q
// projection" for an exchange and what it feeds, or "phase 3 exchange" with
// neither.
std::string phase_name(const PhaseRow& row);

// What a table shows of a phase: its label, else "→ " and what it feeds.
std::string phase_label(const PhaseRow& row);

// The `top` phases with the most cycles on their longest tile (then the lower
// index), as indices into `rows`.
std::vector<std::size_t> longest_phases(const std::vector<PhaseRow>& rows, std::size_t top);

// A table of the `top` longest phases: cycles on the longest tile, that tile
// (physical, and logical when every row knows it) and cycles summed over
// tiles, the share of compute, exchange, synchronisation and idle, and,
// when `live_bytes` (bytes live per phase on all tiles, indexed by phase) is
// not empty, the bytes live in the phase.
std::string phase_table_text(const std::vector<PhaseRow>& rows, const std::vector<std::uint64_t>& live_bytes,
                             std::size_t top);

// The same table as an HTML <table> element.
std::string phase_table_html(const std::vector<PhaseRow>& rows, const std::vector<std::uint64_t>& live_bytes,
                             std::size_t top);

}  // namespace quarn_inspect
