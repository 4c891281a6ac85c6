// What changed between two comparable runs (run_records.hpp): time, phases,
// tiles, memory and regions, as records the text, the page and compare.json
// show.
//
// Phases are matched by what they are, not by index: each run's phases form a
// sequence of (kind, label) keys (phase_keys.hpp), from the graph, else the
// report, else numbered from the memory profile, and the two sequences are
// aligned as a diff (alignment.hpp), so that a layer added in the middle shows
// as phases in one run only and the phases after it still meet their
// counterparts. Regions are matched by name; regions whose name the allocator
// profile made up from their own tensor number ("tensor 15 home", "tensor 7
// staging for phase 3") have no name of their own and are only counted, since
// tensor numbers shift between runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compare/run_records.hpp"

namespace quarn_inspect {

struct Change {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  bool operator==(const Change&) const = default;
};

// after - before, signed (both values below 2^63).
std::int64_t difference(const Change& change);

// |after - before|.
std::uint64_t magnitude(const Change& change);

// One phase of a run in an aligned pair.
struct PhaseSide {
  std::uint64_t phase = 0;
  std::optional<std::uint64_t> longest_tile_cycles{};  // cycles on its longest tile; none without samples
  std::optional<std::uint64_t> bytes_live{};           // on all tiles together; none without a memory profile
};

// A phase of the alignment: at least one side is there; both when the runs'
// phases were matched (same kind and label).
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

// Everything the comparison found. Lists of changes hold every item that
// changed (before != after), largest change first (then by key); the
// renderers cut them.
struct Comparison {
  std::string before_folder{};
  std::string after_folder{};
  bool time = false;  // both runs have a report; otherwise span, cycles_by_kind and tiles are empty
  Change span{};      // first sample start to last sample end, over all tiles
  std::vector<std::pair<std::string, Change>> cycles_by_kind{};  // by kind name
  std::vector<AlignedPhase> phases{};                            // in the order of the alignment
  std::vector<KeyedChange> tiles{};                              // cycles per physical tile that changed
  bool memory = false;  // both runs have a memory profile; otherwise the rest is empty
  Change peak_one_tile{};
  Change peak_all_tiles{};
  std::vector<KeyedChange> tile_peaks{};  // peak bytes live per logical tile that changed
  std::vector<NamedCount> added{};        // region names in the later run only, by name
  std::vector<NamedCount> removed{};      // region names in the earlier run only, by name
  Change unnamed_regions{};
};

// Compares runs that `incomparable` accepts (the same parts and tiles).
Comparison compare_runs(const RunRecords& before, const RunRecords& after);

}  // namespace quarn_inspect
