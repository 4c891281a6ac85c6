#include "commands/demo.hpp"

#include <sstream>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "commands/shared.hpp"
#include "views/summaries.hpp"
#include "views/index_page.hpp"
#include "views/phase_table.hpp"
#include "quarn/host/host_flow.hpp"
#include "quarn/host/result_buffer.hpp"
#include "quarn/host/tile_memory.hpp"
#include "stages.hpp"
#include "views/static_contents.hpp"
#include "text_util.hpp"
#include "tile_range.hpp"

namespace quarn_inspect {

SampleInputs make_sample_inputs(const quarn_sample::SampleOptions& options) {
  quarn_sample::SampleGraph sample;
  try {
    sample = quarn_sample::make_sample_graph(options);
  } catch (const std::invalid_argument& error) {
    throw InputError(std::string("sample: ") + error.what());
  }
  SampleInputs inputs;
  inputs.graph = std::move(sample.graph);
  inputs.programs.tiles.reserve(sample.tiles.size());
  for (auto& tile : sample.tiles) {
    TileInput input;
    input.program = std::move(tile.program);
    input.plan_addresses = std::move(tile.plan_addresses);
    input.template_regions = std::move(tile.template_regions);
    inputs.programs.tiles.push_back(std::move(input));
  }
  return inputs;
}

std::string sample_description(const quarn_sample::SampleOptions& options, const SampleInputs& sample) {
  std::uint64_t steps = 0;
  for (const auto& tile : sample.programs.tiles) steps += tile.program.steps.size();
  return "sample graph: " + std::to_string(options.tiles) + " tiles, " + std::to_string(options.layers) +
         " layers, seed " + std::to_string(options.seed) + ": " +
         std::to_string(sample.graph.schedule.phases.size()) + " phases, " +
         std::to_string(sample.graph.schedule.allocations.size()) + " allocations, " + std::to_string(steps) +
         " lowered steps";
}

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
      const auto memory = tiles_in_range(unwrap(quarn_host::describe_tile_memory(graph)), *options.tile_range);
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

}  // namespace quarn_inspect
