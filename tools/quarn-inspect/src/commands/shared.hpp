// The tool's side of the host flow: the host library's per-tile work on the
// command's threads with progress on its error stream, the checks of input
// documents with the file names, and the results the single commands and the
// demo both show and write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"
#include "io/outputs.hpp"
#include "json_names.hpp"
#include "quarn/host/tile_work.hpp"
#include "tile_range.hpp"
#include "views/live_bytes.hpp"
#include "views/phase_table.hpp"
#include "views/static_ranges.hpp"
#include "views/summaries.hpp"

namespace quarn_inspect {

// Per-tile work on `context.threads`, drawing progress when the context asks.
quarn_host::TileWork tile_work(const CommandContext& context);

// Checks the tile programs read from `file` with `quarn_host::verify_tile_inputs`
// (against `graph`, verified when it was read, when one is given); a failed
// check is an InputError "<file>: <path>: <problem>".
void check_tile_inputs(const quarn_runtime::ExecutableGraph* graph, const ProgramsDocument& programs,
                       const std::string& file);

// Prints the templates summary and adds templates.json.
void show_templates(const TemplatesDocument& templates, std::size_t top, bool all_tiles,
                    const CommandContext& context, CommandOutputs& outputs);

// Prints the profile summary and adds profile.json and layout.json.
void show_profile(const ProfileDocument& profile, const quarn_runtime::ProfileLayout& layout,
                  const CommandContext& context, CommandOutputs& outputs);

// Prints the report summary and adds the report, its trace and its timeline
// page, named report.json, trace.json and timeline.html, or
// report.simulated.json and trace.simulated.json for a simulated buffer.
// Tiles with bytes live in `live_bytes` get a counter track in the trace.
void show_report(const quarn_package::ProfileReport& report, bool simulated, std::size_t top,
                 const std::string& source, const CommandContext& context, CommandOutputs& outputs,
                 std::vector<TileLiveBytes> live_bytes = {});

// The memory of every tile: prints its summary and adds memory.json and the
// HTML map memory.html. With static contents the map and the summary show the
// whole tile and tile_memory.json is added; with phases, the table of the
// longest phases is printed and shown in the page, with the bytes live per
// phase; with a tile range only those tiles are shown.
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
