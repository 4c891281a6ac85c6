// The tool's side of the host flow: the host library's per-tile work on the
// command's threads with progress on its error stream, the checks of input
// documents with the file names, and the results the single commands and the
// demo both show and write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli.hpp"
#include "io/outputs.hpp"
#include "json_names.hpp"
#include "quarn/host/profile_tables.hpp"
#include "quarn/host/tile_work.hpp"
#include "tile_range.hpp"
#include "views/live_bytes.hpp"
#include "views/phase_table.hpp"
#include "views/static_ranges.hpp"
#include "views/summaries.hpp"
#include "views/trace.hpp"

namespace quarn_inspect {

// Per-tile work on `context.threads`, drawing progress when the context asks.
quarn_host::TileWork tile_work(const CommandContext& context);

// Checks the tile programs read from `file` with `quarn_host::verify_tile_inputs`
// (against `graph`, verified when it was read, when one is given) and the
// limits on inputs, the text of the profile steps counted once for each of
// the `copies` documents the command writes them into; a failed check is a
// LibraryError "<file>: <path>: <problem>" of the library error's kind
// (invalid input, or a mismatch of programs and graph: exit status 2).
void check_tile_inputs(const quarn_runtime::ExecutableGraph* graph, const ProgramsDocument& programs,
                       const std::string& file, std::uint64_t copies = 1);

// The logical tile of each physical tile of the device's first `tile_count`
// logical tiles (the device's fixed numbering, as the host flow numbers
// them): what the pages and the trace name beside a physical tile.
std::unordered_map<std::uint32_t, std::uint16_t> logical_tiles_of(std::uint32_t tile_count);

// One line on a graph for the pages: "graph of 128 tiles: 49 phases, 8830
// allocations". The memory page shows it, the same from `memory` and from
// the demo.
std::string graph_description(const quarn_runtime::ExecutableGraph& graph);

// Prints the templates summary and adds templates.json.
void show_templates(const TemplatesDocument& templates, std::size_t top, bool all_tiles,
                    const CommandContext& context, CommandOutputs& outputs);

// Prints the profile summary and adds profile.json and layout.json.
void show_profile(const ProfileDocument& profile, const quarn_runtime::ProfileLayout& layout,
                  const CommandContext& context, CommandOutputs& outputs);

// Prints the report summary and the longest operations across tiles, and
// adds the report, its trace and its timeline page, named report.json,
// trace.json and timeline.html, or report.simulated.json and
// trace.simulated.json for a simulated buffer (`trace.simulated`), and the
// operations table as operations.json and operations.csv (also shown in the
// timeline page). The trace shows `traced` when given (a part of the report's
// tiles), else the report; tiles with bytes live in `trace.live_bytes` get a
// counter track. The timeline shows every tile of the report. Returns the
// operations table (for pages that show it).
std::vector<quarn_host::OperationRow> show_report(const quarn_package::ProfileReport& report,
                                                  const TraceOptions& trace, std::size_t top,
                                                  const CommandContext& context, CommandOutputs& outputs,
                                                  const quarn_package::ProfileReport* traced = nullptr);

// The memory of every tile: prints its summary and adds memory.json and the
// HTML map memory.html. With static contents the map and the summary show the
// whole tile and tile_memory.json is added; with phases, the table of the
// longest phases is printed and shown in the page, with the bytes live per
// phase; with a tile range the page draws only those tiles (the summary, the
// phase table and the JSON documents keep every tile). What fills the peaks
// (of the tile with the highest peak and of all tiles) is printed, shown in
// the page and added as peak.json.
struct MemoryShow {
  std::size_t top = 10;
  std::string title;
  std::string source;
  const StaticContents* contents = nullptr;
  const std::vector<PhaseRow>* phases = nullptr;
  std::optional<TileRange> range = std::nullopt;
};
void show_memory(const quarn_runtime::ExecutableGraph& graph, const MemoryShow& show,
                 const CommandContext& context, CommandOutputs& outputs);

}  // namespace quarn_inspect
