// Two runs side by side: the outputs of two demo folders (or of the commands
// run one by one into a folder), before and after a change.
//
// A run is what its folder holds of: a decoded report ("report.json", else
// "report.simulated.json"), the allocator memory profile ("memory.json") and
// the graph ("graph.json", for its phases: kind, label and count). Two runs
// can be compared when they have the same tiles: the same logical and
// physical tile numbers in their memory profiles and the same physical tiles
// in their reports, and the same tile memory. Missing parts are left out of
// the comparison; a part present in one run only makes the runs incomparable.
//
// Phases are matched by what they are, not by index: each run's phases form a
// sequence of (kind, label) keys, a compute phase labelled by its first
// command, an exchange phase by the compute phase it feeds (the next one), and
// the two sequences are aligned as a longest common subsequence (a diff), so
// that a layer added in the middle shows as phases in one run only and the
// phases after it still meet their counterparts. Regions are matched by name;
// regions whose name the allocator profile made up from a tensor number
// ("tensor 15 home", "tensor 7 staging for phase 3") have no name of their own
// and are only counted, since tensor numbers shift between runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json_names.hpp"
#include "quarn/package/memory_profile.hpp"
#include "quarn/package/profile.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_inspect {

// One phase of a run's schedule, as the comparison matches it.
struct PhaseKey {
  std::uint64_t phase = 0;
  std::string kind{};  // "compute" or "exchange"
  std::string
      label{};  // compute: its first command's label; exchange: that of the phase it feeds; may be empty
};

// "phase 12 compute: layer 0 mlp up", "phase 11 exchange → layer 0 mlp up",
// "phase 3 exchange" without a label.
std::string phase_key_name(const PhaseKey& key);

// The phases of a schedule, in order.
std::vector<PhaseKey> schedule_phase_keys(const quarn_runtime::ExecutableGraph& graph);

struct RunRecords {
  std::string folder;
  std::optional<quarn_package::ProfileReport> report;
  std::optional<quarn_package::memory_profile::MemoryProfile> memory;
  std::uint64_t phase_count = 0;   // from the graph; 0 when unknown
  std::vector<PhaseKey> phases{};  // from the graph; empty when unknown (then taken from the report)
};

// Reads a run's records from `folder` (of each report sample only what a
// comparison reads: the step's kernel and metadata are left empty); a folder
// holding none of them, and any unreadable file, is an InputError naming the
// path.
RunRecords load_run(const std::string& folder);

// What a folder holds, from its small documents only: which records are there
// and, from "tile_memory.json" when it is there (about a megabyte for the
// whole chip, where the report and graph take hundreds), the tile memory and
// the logical and physical number of every tile.
struct RunSketch {
  std::string folder;
  bool report = false;
  bool memory = false;
  bool tiles_known = false;
  std::uint32_t memory_base = 0;
  std::uint32_t memory_size = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> tiles{};  // (logical, physical)
};

// Sketches `folder`; a missing folder, one holding no run, and a malformed
// tile_memory.json are InputErrors naming the path.
RunSketch sketch_run(const std::string& folder);

// Why the runs cannot be compared, in one line; nothing when they can (or,
// for sketches, when their small documents tell no difference).
std::optional<std::string> incomparable(const RunSketch& before, const RunSketch& after);
std::optional<std::string> incomparable(const RunRecords& before, const RunRecords& after);

// The alignment of two key sequences: pairs of indices into `before` and
// `after` in order, a side empty where the element is in one sequence only. A
// longest common subsequence is matched; among equally long ones, elements in
// one run only come as late as possible, those of `before` ahead of those of
// `after`. The common prefix and suffix are matched first; when what lies
// between holds more than 2^24 pairs of elements it is matched by position
// instead (the remainder of the longer one left unmatched).
std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> align_sequences(
    const std::vector<std::string>& before, const std::vector<std::string>& after);

struct Change {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  bool operator==(const Change&) const = default;
};

// One phase of a run in an aligned pair.
struct PhaseSide {
  std::uint64_t phase = 0;
  std::optional<std::uint64_t> longest_tile_cycles{};  // cycles on its longest tile; none without samples
  std::optional<std::uint64_t> bytes_live{};           // on all tiles together; none without a memory profile
};

struct AlignedPhase {
  std::string kind{};
  std::string label{};
  std::optional<PhaseSide> before{};
  std::optional<PhaseSide> after{};
};

struct KeyedChange {
  std::uint64_t key = 0;  // a physical tile (cycles) or a logical tile (peaks)
  Change value{};
};

struct NamedCount {
  std::string name{};
  std::uint64_t regions = 0;  // over all tiles
};

// Everything the comparison found; the text, the page and compare.json show
// it. Lists of changes hold every item that changed, largest change first
// (then by key); the renderers cut them.
struct Comparison {
  std::string before_folder{};
  std::string after_folder{};
  bool time = false;  // both runs have a report
  Change span{};
  std::vector<std::pair<std::string, Change>> cycles_by_kind{};
  std::vector<AlignedPhase> phases{};  // in the order of the alignment
  std::vector<KeyedChange> tiles{};    // cycles per physical tile that changed
  bool memory = false;                 // both runs have a memory profile
  Change peak_one_tile{};
  Change peak_all_tiles{};
  std::vector<KeyedChange> tile_peaks{};  // peak bytes live per logical tile that changed
  std::vector<NamedCount> added{};        // region names in the later run only, by name
  std::vector<NamedCount> removed{};      // region names in the earlier run only, by name
  Change unnamed_regions{};
};

// Compares comparable runs.
Comparison compare_runs(const RunRecords& before, const RunRecords& after);

// The comparison as text: the span, cycles per kind, the `top` matched phases
// and tiles whose cycles changed most, the phases of one run only, peak
// memory per tile and overall, and the region names found in one run only;
// each list ends with "and N more" when it leaves some out.
std::string compare_text(const Comparison& comparison, std::size_t top);

// The same as one self-contained HTML page, with two charts over the aligned
// phases: bytes live of both runs overlaid, and the change per phase as bars.
std::string compare_html(const Comparison& comparison, std::size_t top);

// compare.json: the whole comparison, lists uncut (docs/json-format.md).
Json compare_json(const Comparison& comparison);

}  // namespace quarn_inspect
