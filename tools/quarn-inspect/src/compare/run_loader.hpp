// Reading a run from its output folder: the only part of the comparison that
// touches files.
//
// A folder's records are "report.json" (else "report.simulated.json", the
// decoded profile report), "memory.json" (the allocator memory profile) and
// "graph.json" (for its phases: kind, label and count); each is read when it
// is there and left out when it is not. Only what a comparison reads is kept
// of them, and the large documents (hundreds of megabytes for the whole chip)
// are parsed from their files in pieces. Every failure is an InputError whose
// message starts with the folder or file as given.
#pragma once

#include <string>

#include "compare/run_records.hpp"

namespace quarn_inspect {

// Reads a run's records from `folder` (of each report sample only what a
// comparison reads: the step's kernel and metadata are left empty; of the
// graph its phases, held to the limits on a graph's size and texts). A
// missing folder, one holding neither a report nor a memory profile, and any
// unreadable file are InputErrors naming the path.
RunRecords load_run(const std::string& folder);

// Sketches `folder` from the names of its files and its "tile_memory.json",
// reading none of the large documents; a missing folder, one holding no run,
// and a malformed tile_memory.json are InputErrors naming the path.
RunSketch sketch_run(const std::string& folder);

}  // namespace quarn_inspect
