// Two runs side by side: the outputs of two demo folders (or of the commands
// run one by one into a folder), before and after a change.
//
// A run is what its folder holds of: a decoded report ("report.json", else
// "report.simulated.json"), the allocator memory profile ("memory.json") and
// the graph ("graph.json", for the number of phases). Two runs can be compared
// when they have the same tiles: the same logical and physical tile numbers
// in their memory profiles and the same physical tiles in their reports, and
// the same tile memory. Missing parts are left out of the comparison; a part
// present in one run only makes the runs incomparable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quarn/package/memory_profile.hpp"
#include "quarn/package/profile.hpp"

namespace quarn_inspect {

struct RunRecords {
  std::string folder;
  std::optional<quarn_package::ProfileReport> report;
  std::optional<quarn_package::memory_profile::MemoryProfile> memory;
  std::uint64_t phase_count = 0;  // from the graph; 0 when unknown
};

// Reads a run's records from `folder`; a folder holding none of them, and any
// unreadable file, is an InputError naming the path.
RunRecords load_run(const std::string& folder);

// Why the runs cannot be compared, in one line; nothing when they can.
std::optional<std::string> incomparable(const RunRecords& before, const RunRecords& after);

// The comparison as text: the span, cycles per kind, the `top` phases and
// tiles whose cycles changed most, peak memory per tile and overall, and the
// region names found in one run only. Requires comparable runs.
std::string compare_text(const RunRecords& before, const RunRecords& after, std::size_t top);

// The same as one self-contained HTML page.
std::string compare_html(const RunRecords& before, const RunRecords& after, std::size_t top);

}  // namespace quarn_inspect
