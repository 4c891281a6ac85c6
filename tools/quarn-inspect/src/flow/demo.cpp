/*
 * Builds a sample graph with its tile programs and carries it through the host flow, writing
 * documents, a result buffer and reports along the way. One host plan supplies the placement,
 * template and profile documents, and its layout is then used both to write a simulated result
 * buffer and to decode it. The results gather in one CommandOutputs object, which is committed as
 * the last step of the flow. An exception in an earlier stage therefore leaves before the commit
 * is reached.
 */
#include "flow/demo.hpp"

#include <stdexcept>
#include <utility>

#include "flow/flow.hpp"
#include "flow/summaries.hpp"
#include "quarn/host/host_flow.hpp"
#include "quarn/host/result_buffer.hpp"
#include "text_util.hpp"

namespace quarn_inspect {

// Rejected options surface as std::invalid_argument from the generator and leave here as
// InputError with a "sample: " prefix. Other exceptions pass through unchanged.
SampleInputs make_sample_inputs(const quarn_sample::SampleOptions& options) {
  // Declared outside the try block so that it outlives it; the handler covers the generator call
  // alone.
  quarn_sample::SampleGraph sample;
  try {
    sample = quarn_sample::make_sample_graph(options);
  } catch (const std::invalid_argument& error) {
    throw InputError(std::string("sample: ") + error.what());
  }
  SampleInputs inputs;
  inputs.graph = std::move(sample.graph);
  inputs.programs.tiles.reserve(sample.tiles.size());
  // The loop variable is a non-const reference so the members can be moved out instead of copied.
  // Tiles keep the generator's order, and plan_patches is left at its default.
  for (auto& tile : sample.tiles) {
    TileInput input;
    input.program = std::move(tile.program);
    input.plan_addresses = std::move(tile.plan_addresses);
    input.template_regions = std::move(tile.template_regions);
    inputs.programs.tiles.push_back(std::move(input));
  }
  return inputs;
}

// The tile and layer counts come from the options, the rest from the generated data. Two tiles
// with 5 and 7 steps end the line with "12 lowered steps".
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
  auto& out = context.out;
  const SampleInputs sample = make_sample_inputs(options.sample);
  // A reference into `sample`, which has to stay alive until the last stage has read the graph.
  const auto& graph = sample.graph;
  out << sample_description(options.sample, sample) << '\n';
  CommandOutputs outputs(options.folder);
  outputs.json("graph.json", write_json(graph));
  outputs.json("programs.json", write_json(sample.programs));

  // 1-3. The host flow: the common executable image, each tile's template
  //      data placed clear of it, templates and runs planned there, profile
  //      steps and their layout. Runs are compacted unless the profile is at
  //      step granularity.
  const bool runs_enabled = options.granularity != quarn_runtime::ProfileGranularity::Step;
  const auto plan = unwrap(quarn_host::plan_host(graph, sample.programs.tiles,
                                                 quarn_host::HostOptions{.runtime_end = options.runtime_end,
                                                                         .code_size = options.code_size,
                                                                         .compaction = runs_enabled,
                                                                         .static_data = {},
                                                                         .granularity = options.granularity,
                                                                         .profile_output_offset = 0,
                                                                         .boundary_samples = true,
                                                                         .work = tile_work(context)}));
  out << "placement: common executable base " << hex(plan.executable.base) << " for " << options.code_size
      << " bytes of code (runtime end " << hex(options.runtime_end) << ")\n";
  // The demo does no packing, so that member is left unset rather than filled with zeros.
  PlaceDocument place{.runtime_end = options.runtime_end,
                      .executable = plan.executable,
                      .data_regions = {},
                      .packing = std::nullopt};
  TemplatesDocument templates{.runs_enabled = runs_enabled, .tiles = {}};
  ProfileDocument profile{.granularity = options.granularity, .tiles = {}};
  // Templates and profiles get one entry per planned tile, in plan order. Data regions are added
  // for tiles that have one, so a position in data_regions need not match a position in
  // plan.tiles.
  for (const auto& tile : plan.tiles) {
    if (tile.template_region) place.data_regions.push_back(*tile.template_region);
    templates.tiles.push_back(tile.templates);
    profile.tiles.push_back(tile.profile);
  }
  outputs.json("place.json", write_json(place));
  show_templates(templates, 0, false, context, outputs);
  if (!runs_enabled) out << "(compact runs are off for a profile at step granularity)\n";
  show_profile(profile, plan.layout, context, outputs);

  // 4. A simulated host result buffer, decoded into a report and a trace.
  const auto buffer = quarn_host::simulate_result_buffer(plan.layout);
  // Decoding must use the layout the buffer was written with, because the layout is what says
  // where each tile's timestamps are.
  const auto report = unwrap(quarn_host::decode_result_buffer(plan.layout, buffer, options.clock_hz),
                             "simulated result buffer: ");
  outputs.bytes("result.simulated.bin", buffer);
  show_report(report, true, 3, "result.simulated.bin", context, outputs);

  // 5. What every tile's memory holds over the run.
  show_memory(graph,
              MemoryShow{.top = 3,
                         .title = "Tile memory of the sample graph",
                         .source = sample_description(options.sample, sample)},
              context, outputs);

  outputs.commit(out);
  // These names are spelled out here, so renaming either output needs the same change in this
  // message.
  out << "open " << (std::filesystem::path(options.folder) / "memory.html").string() << " in a browser and "
      << (std::filesystem::path(options.folder) / "trace.simulated.json").string()
      << " in a trace viewer (the profile is simulated)\n";
}

}  // namespace quarn_inspect
