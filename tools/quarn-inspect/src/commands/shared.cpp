/*
 * Turns results of the host library into what a command shows: text printed on the context's
 * stream, and documents, tables and pages handed to the command's outputs. The input checks belong
 * before the host work, since they put the file's name in front of any problem found. The show
 * functions print their summary whether or not outputs are enabled, and mostly build the costlier
 * pages only when they are. None of them commits the outputs; that stays with the command, after
 * its last show call.
 */
#include "commands/shared.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "errors.hpp"
#include "progress.hpp"
#include "quarn/exchange/topology.hpp"
#include "quarn/host/input_limits.hpp"
#include "quarn/host/memory_peak.hpp"
#include "quarn/host/tile_memory.hpp"
#include "quarn/host/verify_input.hpp"
#include "quarn/runtime/verify.hpp"
#include "text_util.hpp"
#include "views/memory_map.hpp"
#include "views/memory_peak_view.hpp"
#include "views/memory_tiles.hpp"
#include "views/profile_tables_view.hpp"
#include "views/timeline_page.hpp"
#include "views/trace.hpp"
#include "views/whole_tile_json.hpp"

namespace quarn_inspect {

namespace {

// Rows printed of the operations table and of each peak's allocations (the
// files hold them all).
constexpr std::size_t OPERATIONS_SHOWN = 10;
constexpr std::size_t PEAK_ALLOCATIONS_SHOWN = 5;
constexpr std::size_t PEAK_ALLOCATIONS_SHOWN_IN_PAGE = 20;

}  // namespace

// Without progress in the context the callback stays empty and only the thread count is passed on.
// With it, the callback owns its stage but holds a reference to `context.err`, so that stream must
// outlive the returned work.
quarn_host::TileWork tile_work(const CommandContext& context) {
  quarn_host::TileWork work{.threads = context.threads, .progress = {}};
  if (!context.progress) return work;
  // One progress line per stage; the host calls this under its lock.
  struct Stage {
    std::string name;
    std::unique_ptr<Progress> progress;
  };
  // Shared, because a lambda holding the move-only `unique_ptr` itself could not be copied; copies
  // of the callback all advance the same stage.
  auto stage = std::make_shared<Stage>();
  std::ostream& err = context.err;
  work.progress = [stage, &err](std::string_view name, std::size_t done, std::size_t total) {
    // A new line starts when the name changes, and also when the last stage has ended, even if the
    // next one has the same name.
    if (!stage->progress || stage->name != name) {
      // The old line is destroyed before the new one is made; a plain assignment would build the
      // new `Progress` while the old one still existed.
      stage->progress.reset();
      stage->name = name;
      stage->progress = std::make_unique<Progress>(err, true, stage->name, total);
    }
    // Moves on by one step for each call, whatever `done` says, so the line is right only if the
    // host calls once per finished item; `done` serves to spot the end.
    stage->progress->advance();
    if (done == total) stage->progress.reset();
  };
  return work;
}

// A null `graph` means the programs are checked on their own, and the limits check is then given
// the null pointer too.
void check_tile_inputs(const quarn_runtime::ExecutableGraph* graph, const ProgramsDocument& programs,
                       const std::string& file, std::uint64_t copies) {
  // Each program against the schedule (when there is a graph), its template
  // regions against the program, then the host's own checks of the inputs.
  const auto checked = graph != nullptr ? quarn_host::verify_tile_inputs(*graph, programs.tiles)
                                        : quarn_host::verify_tile_inputs(programs.tiles);
  // The limits are looked at only after the programs have passed verification, so a malformed
  // program is reported ahead of one that is too large.
  unwrap(checked, file + ": ");
  unwrap(quarn_host::check_tile_input_limits(graph, programs.tiles, read_limits(), copies), file + ": ");
}

// `top` and `all_tiles` shape the printed text only; templates.json gets the whole document.
void show_templates(const TemplatesDocument& templates, std::size_t top, bool all_tiles,
                    const CommandContext& context, CommandOutputs& outputs) {
  context.out << templates_summary(templates, top, all_tiles);
  outputs.document("templates.json", templates);
}

// The two documents go out as a pair: `simulate` reads both and expects a profile written with its
// layout.
void show_profile(const ProfileDocument& profile, const quarn_runtime::ProfileLayout& layout,
                  const CommandContext& context, CommandOutputs& outputs) {
  context.out << profile_summary(profile, layout);
  outputs.document("profile.json", profile);
  outputs.document("layout.json", layout);
}

// `traced` replaces the report in the trace alone; the summary, the operations table, the report
// document and the timeline are made from `report`. The table is built even without outputs,
// because it is printed and returned.
std::vector<quarn_host::OperationRow> show_report(const quarn_package::ProfileReport& report,
                                                  const TraceOptions& trace, std::size_t top,
                                                  const CommandContext& context, CommandOutputs& outputs,
                                                  const quarn_package::ProfileReport* traced) {
  context.out << report_summary(report, trace.simulated, top);
  auto operations = quarn_host::operation_table(quarn_host::timeline_rows(report));
  context.out << operations_text(operations, OPERATIONS_SHOWN);
  // Only the report and the trace carry the suffix; the operations files and timeline.html have
  // the same names for a simulated buffer.
  const std::string suffix = trace.simulated ? ".simulated.json" : ".json";
  outputs.document("report" + suffix, report);
  if (outputs.enabled()) {
    // The trace is handed over piece by piece, so its full text is not gathered in one string
    // here.
    outputs.pieces("trace" + suffix, [&](const std::function<void(std::string_view)>& piece) {
      write_chrome_trace(traced ? *traced : report, trace, piece);
    });
    outputs.json("operations.json", operations_json(operations), 2);
    outputs.text("operations.csv", operations_csv(operations));
    outputs.text("timeline.html",
                 timeline_html(report, TimelinePageOptions{.title = trace.simulated
                                                                        ? "Timeline of the simulated profile"
                                                                        : "Timeline of the profile",
                                                           .source = trace.source,
                                                           .simulated = trace.simulated,
                                                           .extra_html = operations_html(operations)}));
  }
  return operations;
}

// Inverts the topology's logical-to-physical table for its first entries. If that table began 5,
// 9, the result for two tiles would be {5: 0, 9: 1}.
std::unordered_map<std::uint32_t, std::uint16_t> logical_tiles_of(std::uint32_t tile_count) {
  const auto topology = quarn_exchange::Topology::carrow();
  // Capped at the device's tile count, so that the loop stays inside the table when a larger count
  // is asked for.
  const auto count = std::min<std::uint64_t>(tile_count, topology.tile_count());
  std::unordered_map<std::uint32_t, std::uint16_t> logical;
  logical.reserve(count);
  for (std::uint64_t tile = 0; tile < count; ++tile)
    logical.emplace(topology.logical_to_physical[tile], static_cast<std::uint16_t>(tile));
  return logical;
}

std::string graph_description(const quarn_runtime::ExecutableGraph& graph) {
  return "graph of " + std::to_string(graph.schedule.tile_count) +
         " tiles: " + std::to_string(graph.schedule.phases.size()) + " phases, " +
         std::to_string(graph.schedule.allocations.size()) + " allocations";
}

// Two sets of figures are in play: `memory` with `stats` covers every tile and feeds the printed
// text, the JSON documents and the tables in the page, while `drawn` feeds the map alone.
void show_memory(const quarn_runtime::ExecutableGraph& graph, const MemoryShow& show,
                 const CommandContext& context, CommandOutputs& outputs) {
  const auto memory = unwrap(quarn_host::describe_tile_memory(graph));
  std::optional<quarn_package::memory_profile::MemoryProfile> drawn;
  // The range is settled before anything is printed or added, so a range without tiles ends the
  // command with no partial result from here.
  if (show.range) {
    drawn = tiles_in_range(memory, *show.range);
    if (drawn->tiles.empty())
      throw InputError("--tile-range: " + tile_range_text(*show.range) + " holds none of the graph's " +
                       std::to_string(graph.schedule.tile_count) + " tiles");
  }
  const auto stats = memory_stats(memory, graph.schedule.phases.size(), context.threads, show.contents);
  context.out << memory_summary(memory, stats, show.top);
  const auto peaks = quarn_host::memory_peaks(memory, graph.schedule);
  context.out << memory_peaks_text(peaks, PEAK_ALLOCATIONS_SHOWN);
  std::string table;
  // The page lists up to 20 phases where the terminal gets 10; without phases `table` stays empty
  // and so does its place in the page.
  if (show.phases) {
    context.out << phase_table_text(*show.phases, stats.live_bytes_total, 10);
    table = phase_table_html(*show.phases, stats.live_bytes_total, 20);
  }
  outputs.document("memory.json", memory);
  if (show.contents) outputs.json("tile_memory.json", tile_memory_document(memory, stats, *show.contents), 4);
  // What follows is built for files only, so the work is spared when there are none to write.
  if (!outputs.enabled()) return;
  outputs.json("peak.json", memory_peaks_json(peaks), 3);
  // The peaks and the tile table are taken from the full memory, so they keep every tile even when
  // the map draws a range.
  MemoryMapOptions page{.title = show.title,
                        .source = show.source,
                        .detail_tiles = 4,
                        .phase_table_html = std::move(table),
                        .peak_html = memory_peaks_html(peaks, PEAK_ALLOCATIONS_SHOWN_IN_PAGE),
                        .tiles_html = memory_tiles_html(memory, stats, show.phases)};
  if (!drawn) {
    outputs.text("memory.html", memory_map_html(memory, stats, page));
    return;
  }
  // The page draws the range only, from its own figures.
  page.source += (page.source.empty() ? "" : "; ") + std::string("drawn: ") + tile_range_text(*show.range) +
                 " (" + with_separators(drawn->tiles.size()) + " of " + with_separators(memory.tiles.size()) +
                 " tiles)";
  // The figures are computed again for the drawn tiles, as the totals per phase in `stats` sum
  // over all tiles. The phase count stays that of the schedule, so both sets have the same time
  // axis.
  const auto drawn_stats = memory_stats(*drawn, graph.schedule.phases.size(), context.threads, show.contents);
  outputs.text("memory.html", memory_map_html(*drawn, drawn_stats, page));
}

}  // namespace quarn_inspect
