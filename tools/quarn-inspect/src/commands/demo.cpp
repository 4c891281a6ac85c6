/*
 * Runs the sample graph through planning, a simulated result buffer, decoding and the memory map,
 * and writes each stage's result to one set of outputs. The option strings the parser fills in
 * become a `DemoOptions` when the action runs, and `run_demo` does the rest. Stage text collects
 * in a string stream, because index.html repeats it, and reaches the caller's stream only after
 * the last stage. Large records are moved or cleared along the way, so the order of the stages
 * matters: each must run before the data it reads is released.
 */
#include "commands/demo.hpp"

#include <CLI/CLI.hpp>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "commands/commands.hpp"
#include "commands/sample.hpp"
#include "commands/shared.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "options.hpp"
#include "quarn/host/host_flow.hpp"
#include "quarn/host/result_buffer.hpp"
#include "quarn/host/tile_memory.hpp"
#include "quarn/json/plan_documents.hpp"
#include "quarn/runtime/profile_layout.hpp"
#include "stages.hpp"
#include "text_util.hpp"
#include "tile_range.hpp"
#include "views/index_page.hpp"
#include "views/phase_table.hpp"
#include "views/profile_tables_view.hpp"
#include "views/static_contents.hpp"
#include "views/summaries.hpp"
#include "views/trace.hpp"

namespace quarn_inspect {

// Nothing is written to `context.out` until all stages are done, so a stage that throws leaves no
// partial summary there.
void run_demo(const DemoOptions& options, const CommandContext& context) {
  check_output_folder(options.folder);
  // The summary is gathered first, so that index.html can show it too.
  std::ostringstream printed;
  // The `show_*` helpers get this context, so their text lands in `printed`, while errors,
  // progress and the thread count stay the caller's.
  const CommandContext local{printed, context.err, context.progress, context.threads};
  auto& out = printed;
  StageTimes stages(context.err, context.progress);
  // Whole-chip records are large (the profile steps alone some 60 MB per
  // copy): each is released as soon as the outputs that need it are written,
  // so that the run holds at most two copies of the steps at a time.
  SampleDocuments sample = stages.run("sample", [&] { return make_sample_documents(options.sample); });
  // A reference into `sample`, which must therefore live to the end of the function; only its
  // `programs` member is cleared early.
  const auto& graph = sample.graph;
  const std::string description = sample_description(options.sample, sample);
  out << description << '\n';
  // Only a range that starts past the last tile is refused. With 64 tiles, 64-127 is an error,
  // while 32-127 passes and covers the tiles that exist from 32 on.
  if (options.tile_range && options.tile_range->first >= graph.schedule.tile_count) {
    throw InputError("--tile-range: " + tile_range_text(*options.tile_range) +
                     " holds none of the sample's " + std::to_string(graph.schedule.tile_count) + " tiles");
  }
  CommandOutputs outputs(options.folder, "demo");
  stages.run("graph and programs as JSON", [&] {
    outputs.document("graph.json", graph);
    outputs.document("programs.json", sample.programs);
  });

  // 1-3. The host flow: the common executable image, each tile's template
  //      data placed clear of it, templates and runs planned there, profile
  //      steps and their layout. Runs are compacted unless the profile is at
  //      step granularity.
  const bool runs_enabled = options.granularity != quarn_runtime::ProfileGranularity::Step;
  // `boundary_samples` asks for the shorter timestamp encoding: by the sizes in decode_checks.cpp,
  // a tile with 3 steps then takes 16 bytes instead of 24.
  const quarn_host::HostOptions host{.runtime_end = options.runtime_end,
                                     .code_size = options.code_size,
                                     .compaction = runs_enabled,
                                     .static_data = {},
                                     .granularity = options.granularity,
                                     .profile_output_offset = 0,
                                     .boundary_samples = true,
                                     .work = tile_work(context)};
  auto plan = stages.run("host flow",
                         [&] { return unwrap(quarn_host::plan_host(graph, sample.programs.tiles, host)); });
  out << "placement: common executable base " << hex(plan.executable.base) << " for " << options.code_size
      << " bytes of code (runtime end " << hex(options.runtime_end) << ")\n";
  // The tile count and the physical numbers are copied out here because the plan is moved from
  // below.
  const std::size_t planned_tiles = plan.tiles.size();
  // The range is given in logical tiles but the decoded report names physical ones, so this set
  // carries the choice over. It stays empty without a range.
  std::unordered_set<std::uint32_t> physical_in_range;
  for (const auto& tile : plan.tiles) {
    if (options.tile_range && options.tile_range->contains(tile.tile))
      physical_in_range.insert(tile.physical_tile);
  }
  // The layout has to leave the plan before `take_plan_documents` consumes the rest.
  quarn_runtime::ProfileLayout layout = std::move(plan.layout);
  // The plan's templates and profile steps move into the documents, and the
  // plan is used up: what the demo needs of it beyond them is taken above.
  quarn_json::PlanDocuments documents = quarn_json::take_plan_documents(std::move(plan), host);
  // `place` and `templates` refer into `documents` and are read again by the memory map stage, so
  // `documents` must stay alive after its profile is reset.
  const PlaceDocument& place = documents.place;
  const TemplatesDocument& templates = documents.templates;
  const auto logical_tiles = logical_tiles_of(graph.schedule.tile_count);
  // Granularity drives two switches: Graph gives compact runs and no profile, Step gives a profile
  // without compact runs, and any other value gives both.
  const bool profiled = options.granularity != quarn_runtime::ProfileGranularity::Graph;
  stages.run("placements, templates and profile as JSON", [&] {
    outputs.document("place.json", place);
    show_templates(templates, 0, false, local, outputs);
    if (!runs_enabled) out << "(compact runs are off for a profile at step granularity)\n";
    if (profiled) {
      show_profile(*documents.profile, layout, local, outputs);
    } else {
      out << "profile: none at graph granularity, which has no profile steps: no layout, result buffer, "
             "report or trace\n";
    }
  });

  // 4. A simulated host result buffer, decoded into a report and a trace:
  //    every tile in the report, the tile range (when given) in the trace.
  quarn_package::ProfileReport report;
  // Declared outside the stage because index.html shows these rows at the end; they stay empty
  // without a profile.
  std::vector<quarn_host::OperationRow> operations;
  if (profiled) {
    report = stages.run("simulated result buffer and its trace", [&] {
      const auto buffer =
          unwrap(quarn_host::simulate_result_buffer(layout, documents.profile->tiles, sample.programs.tiles),
                 "simulated result buffer: ");
      // The steps live on in the layout, and then in the report.
      documents.profile.reset();
      // The simulation was the last reader of the programs. `graph` refers to another member of
      // `sample` and stays valid.
      sample.programs = {};
      auto decoded = unwrap(quarn_host::decode_result_buffer(layout, buffer, options.decode),
                            "simulated result buffer: ");
      // Decoding was the last reader of the layout; from here on the steps are held by `decoded`.
      layout = {};
      TraceOptions trace{.simulated = true,
                         .source = "result.simulated.bin",
                         .full_args = options.full_trace_args,
                         .logical_tiles = logical_tiles};
      outputs.bytes("result.simulated.bin", buffer);
      // A trace of a few tiles shows their bytes live beside the samples.
      if (options.tile_range && outputs.enabled()) {
        // The whole graph is described first and narrowed to the range afterwards, so a small
        // range does not make the description itself cheaper.
        const auto memory =
            tiles_in_range(unwrap(quarn_host::describe_tile_memory(graph)), *options.tile_range);
        trace.live_bytes = live_bytes_per_tile(memory, graph.schedule.phases.size());
      }
      if (options.tile_range) {
        // The full report is still passed along with this subset, so the report covers every tile
        // while the trace shows only the chosen ones. The pointer to `traced` is good only for the
        // duration of the call.
        const auto traced = tiles_in_range(decoded, physical_in_range);
        operations = show_report(decoded, trace, 3, local, outputs, &traced);
      } else {
        operations = show_report(decoded, trace, 3, local, outputs);
      }
      return decoded;
    });
  }
  // The count is of planned tiles inside the range, not the range's width: 32-127 on a sample with
  // 64 planned tiles, numbered from 0, gives "32 of 64 tiles".
  if (options.tile_range) {
    out << "tile range: memory.html and " << (profiled ? "trace.simulated.json show " : "shows ")
        << tile_range_text(*options.tile_range) << " (" << physical_in_range.size() << " of " << planned_tiles
        << " tiles); the summary and every other output cover all tiles\n";
  }

  // 5. What every tile's memory holds over the run: the allocator's regions
  //    and the placed code, template records and run tables.
  stages.run("memory map", [&] {
    // `contents` and `phases` are local to this stage and passed by pointer, so `show_memory` must
    // be done with them when it returns.
    const StaticContents contents = static_contents(place, &templates);
    auto phases = phase_rows(report);  // none without a profile
    add_logical_tiles(phases, logical_tiles);
    show_memory(graph,
                MemoryShow{.top = 3,
                           .title = "Tile memory",
                           .source = graph_description(graph),
                           .contents = &contents,
                           .phases = profiled ? &phases : nullptr,
                           .range = options.tile_range},
                local, outputs);
  });
  // Has to follow the last `stages.run`, or the memory map would be absent from the timings.
  out << stages.summary();

  // The text is fixed here: anything written to `out` after this line would reach neither
  // index.html nor the terminal.
  const std::string summary = printed.str();
  if (outputs.enabled()) {
    // The listing is taken while the page is being built, so index.html must be the last output
    // added for the page to know of the others.
    outputs.text("index.html", index_page_html("quarn-inspect demo: " + description, summary,
                                               outputs.listing(), operations_html(operations)));
  }
  // The summary goes out before the commit, so it is shown even when committing the outputs
  // throws.
  context.out << summary;
  outputs.commit(context.out);
  if (!outputs.enabled()) return;
  context.out << "open " << (std::filesystem::path(options.folder) / "index.html").string()
              << (profiled
                      ? " in a browser: it links memory.html (a browser) and trace.simulated.json (a trace "
                        "viewer; the profile is simulated)\n"
                      : " in a browser: it links memory.html\n");
}

// Default values are turned into text once, as the initial contents of `Arguments`. The same
// strings then serve the help texts and, for options the user leaves out, the parsing in the
// action.
CommandAction define_demo(CLI::App& parent) {
  const DemoOptions defaults;
  // Used only to quote the host flow's own defaults in the help texts.
  const quarn_host::HostOptions host;
  struct Arguments {
    SampleArguments sample;
    std::string folder;
    std::string granularity;
    std::string runtime_end;
    std::string code_size;
    std::string clock_hz;
    std::string tile_range;
    std::string trace_args = "operation";
  };
  auto* command = parent.add_subcommand(
      "demo",
      "The whole host flow on the sample graph, into a folder of outputs with an index.html (default " +
          defaults.folder + ")\n  example: quarn-inspect demo --tiles 1472 --tile-range 0-63 --out out/chip");
  // The parser keeps references to these strings and fills them in after this function has
  // returned; the copy of the pointer in the action keeps them alive. `trace_args` is not named
  // here and so keeps its initializer, "operation".
  auto arguments = std::make_shared<Arguments>(Arguments{.sample = {.defaults = defaults.sample},
                                                         .folder = defaults.folder,
                                                         .granularity = option_text(defaults.granularity),
                                                         .runtime_end = hex(defaults.runtime_end),
                                                         .code_size = hex(defaults.code_size),
                                                         .clock_hz = std::to_string(defaults.decode.clock_hz),
                                                         .tile_range = {}});
  add_sample_options(*command, arguments->sample,
                     "a smaller sample, so that the outputs stay a few tens of megabytes");
  command->add_option("--out", arguments->folder,
                      "FOLDER: folder for the outputs (default " + defaults.folder + ")");
  // Nothing has been parsed yet at this point, so `arguments->granularity` still holds the default
  // that the help quotes.
  command->add_option("--granularity", arguments->granularity,
                      "WORD: profile granularity, " + quarn_runtime::granularity_options() + " (default " +
                          arguments->granularity + ": a trace one can read, and runs stay compacted)");
  command->add_option(
      "--runtime-end", arguments->runtime_end,
      "ADDRESS: first address past the runtime image (default " + arguments->runtime_end +
          ": an 8 KiB runtime image, so that the memory map shows one; the host flow's own is " +
          hex(host.runtime_end) + ", none)");
  command->add_option("--code-size", arguments->code_size,
                      "NUMBER: bytes of executable code (default " + arguments->code_size +
                          "; the host flow's own is " + std::to_string(host.code_size) + ", no code image)");
  command->add_option("--clock-hz", arguments->clock_hz,
                      "NUMBER: device clock in hertz (default " + arguments->clock_hz + ")");
  command->add_option("--tile-range", arguments->tile_range,
                      "A-B: logical tiles to draw in memory.html and show in the trace (default all)");
  command->add_option("--trace-args", arguments->trace_args,
                      "WORD: slice arguments in the trace: operation (what all samples of the step's "
                      "operation share) or full (also each sample's phase, index and cycles); default "
                      "operation");
  // Values are parsed here and not at definition, so an error arises inside `run`, which turns it
  // into a message and an exit status.
  return [arguments](const CommandContext& context) {
    DemoOptions options;
    // An empty string means the option was not given; `tile_range` then stays unset and all tiles
    // are drawn.
    if (!arguments->tile_range.empty())
      options.tile_range = parse_tile_range(arguments->tile_range, "--tile-range");
    options.sample = sample_options(arguments->sample);
    options.folder = arguments->folder;
    options.granularity = parse_granularity(arguments->granularity, "--granularity");
    options.full_trace_args = parse_trace_args(arguments->trace_args, "--trace-args");
    // An omitted address arrives as the text `hex` made of the default, so `parse_option` has to
    // accept that form.
    options.runtime_end = parse_option<std::uint32_t>(arguments->runtime_end, "--runtime-end");
    options.code_size = parse_option<std::uint32_t>(arguments->code_size, "--code-size");
    options.decode = parse_decode_options(arguments->clock_hz, "--clock-hz");
    run_demo(options, context);
  };
}

}  // namespace quarn_inspect
