#include "commands/demo.hpp"

#include <CLI/CLI.hpp>
#include <memory>
#include <sstream>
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
#include "stages.hpp"
#include "text_util.hpp"
#include "tile_range.hpp"
#include "views/index_page.hpp"
#include "views/phase_table.hpp"
#include "views/static_contents.hpp"
#include "views/summaries.hpp"

namespace quarn_inspect {

void run_demo(const DemoOptions& options, const CommandContext& context) {
  check_output_folder(options.folder);
  // The summary is gathered first, so that index.html can show it too.
  std::ostringstream printed;
  const CommandContext local{printed, context.err, context.progress, context.threads};
  auto& out = printed;
  StageTimes stages(context.err, context.progress);
  const SampleInputs sample = stages.run("sample", [&] { return make_sample_inputs(options.sample); });
  const auto& graph = sample.graph;
  out << sample_description(options.sample, sample) << '\n';
  if (options.tile_range && options.tile_range->first >= graph.schedule.tile_count) {
    throw InputError("--tile-range: " + tile_range_text(*options.tile_range) +
                     " holds none of the sample's " + std::to_string(graph.schedule.tile_count) + " tiles");
  }
  CommandOutputs outputs(options.folder);
  stages.run("graph and programs as JSON", [&] {
    outputs.document("graph.json", graph);
    outputs.document("programs.json", sample.programs);
  });

  // 1-3. The host flow: the common executable image, each tile's template
  //      data placed clear of it, templates and runs planned there, profile
  //      steps and their layout. Runs are compacted unless the profile is at
  //      step granularity.
  const bool runs_enabled = options.granularity != quarn_runtime::ProfileGranularity::Step;
  const auto plan = stages.run("host flow", [&] {
    return unwrap(quarn_host::plan_host(graph, sample.programs.tiles,
                                        quarn_host::HostOptions{.runtime_end = options.runtime_end,
                                                                .code_size = options.code_size,
                                                                .compaction = runs_enabled,
                                                                .static_data = {},
                                                                .granularity = options.granularity,
                                                                .profile_output_offset = 0,
                                                                .boundary_samples = true,
                                                                .work = tile_work(context)}));
  });
  out << "placement: common executable base " << hex(plan.executable.base) << " for " << options.code_size
      << " bytes of code (runtime end " << hex(options.runtime_end) << ")\n";
  PlaceDocument place{.runtime_end = options.runtime_end,
                      .executable = plan.executable,
                      .data_regions = {},
                      .packing = std::nullopt};
  TemplatesDocument templates{.runs_enabled = runs_enabled, .tiles = {}};
  ProfileDocument profile{.granularity = options.granularity, .tiles = {}};
  std::unordered_set<std::uint32_t> physical_in_range;
  for (const auto& tile : plan.tiles) {
    if (tile.template_region) place.data_regions.push_back(*tile.template_region);
    templates.tiles.push_back(tile.templates);
    profile.tiles.push_back(tile.profile);
    if (options.tile_range && options.tile_range->contains(tile.profile.tile))
      physical_in_range.insert(tile.profile.physical_tile);
  }
  stages.run("placements, templates and profile as JSON", [&] {
    outputs.document("place.json", place);
    show_templates(templates, 0, false, local, outputs);
    if (!runs_enabled) out << "(compact runs are off for a profile at step granularity)\n";
    show_profile(profile, plan.layout, local, outputs);
  });

  // 4. A simulated host result buffer, decoded into a report and a trace.
  auto report = stages.run("simulated result buffer and its trace", [&] {
    const auto buffer = quarn_host::simulate_result_buffer(plan.layout);
    auto decoded = unwrap(quarn_host::decode_result_buffer(plan.layout, buffer, options.clock_hz),
                          "simulated result buffer: ");
    if (options.tile_range) decoded = tiles_in_range(decoded, physical_in_range);
    outputs.bytes("result.simulated.bin", buffer);
    // A trace of a few tiles shows their bytes live beside the samples.
    std::vector<TileLiveBytes> live_bytes;
    if (options.tile_range && outputs.enabled()) {
      const auto memory =
          tiles_in_range(unwrap(quarn_host::describe_tile_memory(graph)), *options.tile_range);
      live_bytes = live_bytes_per_tile(memory, graph.schedule.phases.size());
    }
    show_report(decoded, true, 3, "result.simulated.bin", local, outputs, std::move(live_bytes));
    return decoded;
  });

  // 5. What every tile's memory holds over the run: the allocator's regions
  //    and the placed code, template records and run tables.
  stages.run("memory map", [&] {
    const StaticContents contents = static_contents(place, &templates);
    const auto phases = phase_rows(report);
    show_memory(graph,
                MemoryShow{.top = 3,
                           .title = "Tile memory of the sample graph",
                           .source = sample_description(options.sample, sample),
                           .contents = &contents,
                           .phases = &phases,
                           .range = options.tile_range},
                local, outputs);
  });
  out << stages.summary();

  const std::string summary = printed.str();
  if (outputs.enabled()) {
    outputs.text("index.html",
                 index_page_html("quarn-inspect demo: " + sample_description(options.sample, sample), summary,
                                 outputs.listing()));
  }
  context.out << summary;
  outputs.commit(context.out);
  context.out << "open " << (std::filesystem::path(options.folder) / "index.html").string()
              << " in a browser: it links memory.html (a browser) and trace.simulated.json (a trace viewer; "
                 "the profile is simulated)\n";
}

CommandAction define_demo(CLI::App& parent) {
  struct Arguments {
    SampleArguments sample;
    std::string folder = "out/demo";
    std::string granularity = "phase";
    std::string runtime_end = "0x5a000";
    std::string code_size = "0x8000";
    std::string clock_hz = "1500000000";
    std::string tile_range;
  };
  auto* command = parent.add_subcommand(
      "demo",
      "The whole host flow on the sample graph, into a folder of outputs with an index.html (default "
      "out/demo)\n  example: quarn-inspect demo --tiles 1472 --tile-range 0-63 --out out/chip");
  auto arguments = std::make_shared<Arguments>();
  // A part of the chip by default, so that the outputs stay a few tens of
  // megabytes; --tiles 1472 runs the whole chip (some hundreds).
  arguments->sample.tiles = "128";
  arguments->sample.layers = "2";
  add_sample_options(*command, arguments->sample);
  command->add_option("--out", arguments->folder, "FOLDER: folder for the outputs (default out/demo)");
  command->add_option("--granularity", arguments->granularity,
                      "WORD: profile granularity, graph, phase or step (default phase)");
  command->add_option("--runtime-end", arguments->runtime_end,
                      "ADDRESS: first address past the runtime image (default 0x5a000)");
  command->add_option("--code-size", arguments->code_size,
                      "NUMBER: bytes of executable code (default 0x8000)");
  command->add_option("--clock-hz", arguments->clock_hz,
                      "NUMBER: device clock in hertz (default 1500000000)");
  command->add_option("--tile-range", arguments->tile_range,
                      "A-B: logical tiles to draw and trace (default all)");
  return [arguments](const CommandContext& context) {
    DemoOptions options;
    if (!arguments->tile_range.empty())
      options.tile_range = parse_tile_range(arguments->tile_range, "--tile-range");
    options.sample = sample_options(arguments->sample);
    options.folder = arguments->folder;
    options.granularity = parse_granularity(arguments->granularity, "--granularity");
    options.runtime_end = parse_option<std::uint32_t>(arguments->runtime_end, "--runtime-end");
    options.code_size = parse_option<std::uint32_t>(arguments->code_size, "--code-size");
    options.clock_hz = parse_option<std::uint64_t>(arguments->clock_hz, "--clock-hz");
    if (options.clock_hz == 0) throw InputError("--clock-hz: expected a frequency above 0");
    run_demo(options, context);
  };
}

}  // namespace quarn_inspect
