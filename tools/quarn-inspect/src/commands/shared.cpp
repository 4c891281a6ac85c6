#include "commands/shared.hpp"

#include <memory>
#include <string>
#include <utility>

#include "errors.hpp"
#include "progress.hpp"
#include "quarn/host/tile_memory.hpp"
#include "quarn/host/verify_input.hpp"
#include "quarn/runtime/verify.hpp"
#include "views/memory_map.hpp"
#include "views/memory_tiles.hpp"
#include "views/timeline_page.hpp"
#include "views/trace.hpp"
#include "views/whole_tile_json.hpp"

namespace quarn_inspect {

quarn_host::TileWork tile_work(const CommandContext& context) {
  quarn_host::TileWork work{.threads = context.threads, .progress = {}};
  if (!context.progress) return work;
  // One progress line per stage; the host calls this under its lock.
  struct Stage {
    std::string name;
    std::unique_ptr<Progress> progress;
  };
  auto stage = std::make_shared<Stage>();
  std::ostream& err = context.err;
  work.progress = [stage, &err](std::string_view name, std::size_t done, std::size_t total) {
    if (!stage->progress || stage->name != name) {
      stage->progress.reset();
      stage->name = name;
      stage->progress = std::make_unique<Progress>(err, true, stage->name, total);
    }
    stage->progress->advance();
    if (done == total) stage->progress.reset();
  };
  return work;
}

void check_tile_inputs(const quarn_runtime::ExecutableGraph* graph, const ProgramsDocument& programs,
                       const std::string& file) {
  // Each program against the schedule (when there is a graph), its template
  // regions against the program, then the host's own checks of the inputs.
  const auto checked = graph != nullptr ? quarn_host::verify_tile_inputs(*graph, programs.tiles)
                                        : quarn_host::verify_tile_inputs(programs.tiles);
  if (!checked) throw InputError(file + ": " + checked.error().message());
}

void show_templates(const TemplatesDocument& templates, std::size_t top, bool all_tiles,
                    const CommandContext& context, CommandOutputs& outputs) {
  context.out << templates_summary(templates, top, all_tiles);
  outputs.document("templates.json", templates);
}

void show_profile(const ProfileDocument& profile, const quarn_runtime::ProfileLayout& layout,
                  const CommandContext& context, CommandOutputs& outputs) {
  context.out << profile_summary(profile, layout);
  outputs.document("profile.json", profile);
  outputs.document("layout.json", layout);
}

void show_report(const quarn_package::ProfileReport& report, bool simulated, std::size_t top,
                 const std::string& source, const CommandContext& context, CommandOutputs& outputs,
                 std::vector<TileLiveBytes> live_bytes) {
  context.out << report_summary(report, simulated, top);
  const std::string suffix = simulated ? ".simulated.json" : ".json";
  outputs.document("report" + suffix, report);
  if (outputs.enabled()) {
    outputs.text("trace" + suffix,
                 chrome_trace_text(report, TraceOptions{.simulated = simulated,
                                                        .source = source,
                                                        .live_bytes = std::move(live_bytes)}));
    outputs.text(
        "timeline.html",
        timeline_html(report, TimelinePageOptions{.title = simulated ? "Timeline of the simulated profile"
                                                                     : "Timeline of the profile",
                                                  .source = source,
                                                  .simulated = simulated,
                                                  .extra_html = {}}));
  }
}

void show_memory(const quarn_runtime::ExecutableGraph& graph, const MemoryShow& show,
                 const CommandContext& context, CommandOutputs& outputs) {
  auto memory = unwrap(quarn_host::describe_tile_memory(graph));
  if (show.range) {
    memory = tiles_in_range(memory, *show.range);
    if (memory.tiles.empty())
      throw InputError("--tile-range: " + tile_range_text(*show.range) + " holds none of the graph's " +
                       std::to_string(graph.schedule.tile_count) + " tiles");
  }
  const auto stats = memory_stats(memory, graph.schedule.phases.size(), context.threads, show.contents);
  context.out << memory_summary(memory, stats, show.top);
  std::string table;
  if (show.phases) {
    context.out << phase_table_text(*show.phases, stats.live_bytes_total, 10);
    table = phase_table_html(*show.phases, stats.live_bytes_total, 20);
  }
  outputs.document("memory.json", memory);
  if (show.contents) outputs.json("tile_memory.json", tile_memory_document(memory, stats, *show.contents), 4);
  if (outputs.enabled()) {
    outputs.text(
        "memory.html",
        memory_map_html(memory, stats,
                        MemoryMapOptions{.title = show.title,
                                         .source = show.source,
                                         .detail_tiles = 4,
                                         .phase_table_html = std::move(table),
                                         .tiles_html = memory_tiles_html(memory, stats, show.phases)}));
  }
}

}  // namespace quarn_inspect
