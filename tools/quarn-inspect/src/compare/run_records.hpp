// A run as a comparison sees it, and whether two runs can be compared.
//
// A run is what an output folder (of demo, or of the commands run one by one
// into a folder) holds of: a decoded profile report, the allocator memory
// profile and the graph's phases. Two runs can be compared when they hold
// the same parts and have the same tiles: the same logical and physical tile
// numbers in their memory profiles and the same physical tiles in their
// reports, and the same tile memory. A part missing from both runs is left
// out of the comparison; a part present in one run only makes the runs
// incomparable.
//
// A sketch is what a folder tells from its small documents only, before the
// large ones are read; sketches that tell no difference may still belong to
// incomparable runs, which the records then tell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compare/phase_keys.hpp"
#include "quarn/package/memory_profile.hpp"
#include "quarn/package/profile.hpp"

namespace quarn_inspect {

// The records of one run. Of each report sample a comparison reads the
// step's phase, kind and operation and its cycles only.
struct RunRecords {
  std::string folder;
  std::optional<quarn_package::ProfileReport> report;
  std::optional<quarn_package::memory_profile::MemoryProfile> memory;
  std::uint64_t phase_count = 0;   // from the graph; 0 when unknown
  std::vector<PhaseKey> phases{};  // from the graph; empty when unknown (then taken from the report)
};

// What a folder holds, from its small documents only: which records are there
// and, from "tile_memory.json" when it is there (about a megabyte for the
// whole chip, where the report and graph take hundreds), the tile memory and
// the logical and physical number of every tile.
struct RunSketch {
  std::string folder;
  bool report = false;
  bool memory = false;
  bool tiles_known = false;  // memory_base, memory_size and tiles hold tile_memory.json's values
  std::uint32_t memory_base = 0;
  std::uint32_t memory_size = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> tiles{};  // (logical, physical)
};

// Why the runs cannot be compared, in one line ("cannot compare BEFORE and
// AFTER: ..."); nothing when they can (or, for sketches, when their small
// documents tell no difference).
std::optional<std::string> incomparable(const RunSketch& before, const RunSketch& after);
std::optional<std::string> incomparable(const RunRecords& before, const RunRecords& after);

}  // namespace quarn_inspect
