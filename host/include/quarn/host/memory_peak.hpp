// What fills memory at its peak: for the tile with the most bytes live in one
// phase, and for the whole chip in the phase with the most bytes live on all
// tiles together, the allocations live there, largest first.
//
// Bytes live follow the memory report: a region is live in every phase from
// `live_from` to `live_until`, both included, cut to the schedule's phases; a
// phase's bytes live are the summed sizes of the regions live in it. A peak
// is the first phase with the most bytes; the peak tile is the first tile of
// the profile (in its order) with the highest peak. There is no peak (the
// optional is empty) when no region is live in any phase.
//
// Allocations with the same name, category and tensor form one row (on the
// chip, a tensor spread over many tiles is one row), with the regions and
// tiles they span; rows are ordered by bytes descending, then name, category
// and tensor (a region without a tensor first).
//
// The phase is named after its operation: a compute phase by the label of its
// first command ("label" metadata, else the command's operation); an exchange
// phase by the label of the first command of the compute phase that follows
// it (the operation it feeds); "" when there is no such command.
//
// Cost: linear in the regions and phases, plus a sort of each tile's region
// boundaries and of the rows; no tile's regions are read more than twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/compiler/schedule.hpp"
#include "quarn/package/memory_profile.hpp"

namespace quarn_host {

struct PeakAllocation {
  std::string name;
  std::string category;  // region kind: "home" or "exchange_staging"
  std::optional<std::uint64_t> tensor;
  std::uint64_t bytes = 0;    // summed sizes of its regions live at the peak
  std::uint64_t regions = 0;  // regions folded into the row
  std::uint64_t tiles = 0;    // tiles they lie on
  double share = 0;           // bytes / the peak's bytes
  bool operator==(const PeakAllocation&) const = default;
};

struct MemoryPeak {
  // The tile of a tile peak; -1 (and physical 0) for the chip's.
  std::int32_t logical_tile = -1;
  std::uint32_t physical_tile = 0;
  std::uint64_t phase = 0;
  std::uint64_t bytes = 0;  // bytes live in that phase
  std::string phase_kind;   // "compute" or "exchange"
  std::string operation;    // the phase's operation, see above
  std::vector<PeakAllocation> allocations;
  bool operator==(const MemoryPeak&) const = default;
};

struct MemoryPeaks {
  std::optional<MemoryPeak> tile;  // the tile with the highest peak
  std::optional<MemoryPeak> chip;  // all tiles in the chip's peak phase
  bool operator==(const MemoryPeaks&) const = default;
};

// The peaks of `memory`, a memory profile of `schedule` (its phases give the
// timeline and the operations). The result owns its texts.
MemoryPeaks memory_peaks(const quarn_package::memory_profile::MemoryProfile& memory,
                         const quarn_compiler::Schedule& schedule);

}  // namespace quarn_host
