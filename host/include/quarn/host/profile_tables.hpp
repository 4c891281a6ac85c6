// Tables of a decoded profile for the whole chip: every sample as one row of
// a timeline, and every operation aggregated across the tiles that run it.
//
// Cycles: a sample whose end cycle is below its start counts as a wrapped
// 32-bit counter, so it ends at start + (end - start) modulo 2^32, as a 64-bit
// cycle (as everywhere profiles are summed). The span of a report is from the
// earliest start to the latest such end over all samples.
//
// Tiles: a report names tiles by physical number; the logical number is the
// one that the `carrow` topology maps to it, or -1 for a physical number that
// is not a tile of that device (a report decoded from a foreign layout).
//
// Cost: both tables take one pass over the samples (with a hash lookup of the
// operation label per sample) and a sort of the operations; nothing rescans
// the samples per tile or per operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/package/profile.hpp"

namespace quarn_host {

// One sample of the report.
struct TimelineRow {
  std::int32_t logical_tile = -1;  // -1: not a tile of the carrow device
  std::uint32_t physical_tile = 0;
  std::uint32_t phase = 0;
  quarn_package::ProfileStepKind kind = quarn_package::ProfileStepKind::Compute;
  std::uint32_t operation = 0;  // index into Timeline::operations
  std::uint64_t start_cycle = 0;
  std::uint64_t end_cycle = 0;  // start + wrapped duration
  bool operator==(const TimelineRow&) const = default;
};

struct Timeline {
  // The distinct operation labels (`step.operation`), in order of first
  // appearance in the report.
  std::vector<std::string> operations;
  // Tile by tile in report order, each tile's samples in their order.
  std::vector<TimelineRow> rows;
  // tile_rows[i]..tile_rows[i + 1] are the rows of report tile i; one entry
  // more than the report has tiles.
  std::vector<std::size_t> tile_rows;
  std::uint64_t first_cycle = 0;  // earliest start; 0 without samples
  std::uint64_t end_cycle = 0;    // latest end; 0 without samples
  bool operator==(const Timeline&) const = default;
};

// The rows of every sample of `report`; the result owns its texts.
Timeline timeline_rows(const quarn_package::ProfileReport& report);

// One operation (label) across the tiles that run it. A tile's cycles of an
// operation are the summed durations of its samples with that label (in any
// phase and of any kind).
struct OperationRow {
  std::string operation;
  quarn_package::ProfileStepKind kind = quarn_package::ProfileStepKind::Compute;  // of its first sample
  std::uint64_t samples = 0;
  std::uint64_t tiles = 0;  // report tiles with at least one sample of it
  std::uint64_t total_cycles = 0;
  std::uint64_t min_cycles = 0;  // over the tiles that run it
  double mean_cycles = 0;        // total / tiles
  std::uint64_t max_cycles = 0;
  double imbalance = 0;  // max / mean; 1 when every tile takes 0 cycles
  // The tile with the most cycles of it (the lowest physical number among
  // equals).
  std::int32_t longest_logical_tile = -1;
  std::uint32_t longest_physical_tile = 0;
  double span_share = 0;  // max cycles / the report's span; 0 for an empty span
  bool operator==(const OperationRow&) const = default;
};

// Every operation of `timeline`, longest first: max cycles descending, then
// label ascending.
std::vector<OperationRow> operation_table(const Timeline& timeline);

}  // namespace quarn_host
