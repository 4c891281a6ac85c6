#include "flow/demo.hpp"

#include <stdexcept>
#include <utility>

#include "flow/flow.hpp"
#include "flow/summaries.hpp"
#include "memory_view.hpp"
#include "parallel.hpp"
#include "progress.hpp"
#include "text_util.hpp"
#include "trace.hpp"

namespace quarn_inspect {

namespace {

template <class T>
T unwrap(quarn_runtime::Result<T> result, const std::string& context = "") {
  if (!result) throw LibraryError(context + result.error().message());
  return std::move(*result);
}

}  // namespace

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
  auto& out = context.out;
  const SampleInputs sample = make_sample_inputs(options.sample);
  const auto& graph = sample.graph;
  const auto& programs = sample.programs;
  out << sample_description(options.sample, sample) << '\n';
  CommandOutputs outputs(options.folder);
  outputs.json("graph.json", write_json(graph));
  outputs.json("programs.json", write_json(programs));

  // 1. The common executable image, then each tile's template data: planned
  //    once from address 0 to learn its size, placed as a static data region
  //    clear of the image, and planned again at the placed address.
  PlaceDocument place;
  place.runtime_end = options.runtime_end;
  const auto code_base =
      unwrap(quarn_runtime::executable_region_base(graph, options.runtime_end, options.code_size));
  place.executable = ExecutablePlacement{.code_size = options.code_size, .base = code_base};
  const std::vector<quarn_runtime::AddressRange> code_range{
      {code_base, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                      std::uint64_t{code_base} +
                          quarn_runtime::align_up(options.code_size, quarn_runtime::MEMORY_ELEMENT_SIZE),
                      0xFFFFFFFFu))}};
  out << "placement: common executable base " << hex(code_base) << " for " << options.code_size
      << " bytes of code (runtime end " << hex(options.runtime_end) << ")\n";

  TemplatesDocument templates;
  templates.runs_enabled = options.granularity != quarn_runtime::ProfileGranularity::Step;
  templates.tiles.resize(programs.tiles.size());
  std::vector<std::optional<DataRegionPlacement>> regions(programs.tiles.size());
  {
    Progress progress(context.err, context.progress, "placing templates", programs.tiles.size());
    parallel_for(programs.tiles.size(), context.threads, [&](std::size_t i) {
      const auto& tile = programs.tiles[i];
      const TileTemplates measured = plan_tile_templates(tile, 0, templates.runs_enabled);
      if (measured.cursor == 0) {
        templates.tiles[i] = measured;
      } else {
        const auto ranges = tile_allocation_ranges(graph, tile.program.tile);
        const auto base =
            unwrap(quarn_runtime::data_region_base_for_tile(ranges, tile.program.tile, options.runtime_end,
                                                            measured.cursor, 4, code_range),
                   "tile " + std::to_string(tile.program.tile) + ": ");
        regions[i] = DataRegionPlacement{
            .tile = tile.program.tile, .size = measured.cursor, .alignment = 4, .base = base};
        templates.tiles[i] = plan_tile_templates(tile, base, templates.runs_enabled);
      }
      progress.advance();
    });
  }
  for (auto& region : regions) {
    if (region) place.data_regions.push_back(*region);
  }
  out << templates_summary(templates, 0, false);
  if (!templates.runs_enabled) out << "(compact runs are off for a profile at step granularity)\n";
  outputs.json("place.json", write_json(place));
  outputs.json("templates.json", write_json(templates));

  // 2. Profile steps and their layout.
  const auto profile = profile_all(graph.schedule, programs, options.granularity, context);
  const auto layout = profile_layout(profile, 0, true);
  out << profile_summary(profile, layout);
  outputs.json("profile.json", write_json(profile));
  outputs.json("layout.json", write_json(layout));

  // 3. A simulated host result buffer, decoded into a report and a trace.
  const auto buffer = simulate_result_buffer(layout);
  const auto report = decode_result_buffer(layout, buffer, options.clock_hz, "simulated result buffer");
  out << report_summary(report, true, 3);
  outputs.bytes("result.simulated.bin", buffer);
  outputs.json("report.simulated.json", write_json(report));
  outputs.text("trace.simulated.json",
               chrome_trace_text(report, TraceOptions{.simulated = true, .source = "result.simulated.bin"}));

  // 4. What every tile's memory holds over the run.
  const auto memory = unwrap(quarn_runtime::allocator_memory_profile(graph));
  const auto stats = memory_stats(memory, graph.schedule.phases.size(), context.threads);
  out << memory_summary(memory, stats, 3);
  outputs.json("memory.json", write_json(memory));
  outputs.text("memory.html",
               memory_map_html(memory, stats,
                               MemoryMapOptions{.title = "Tile memory of the sample graph",
                                                .source = sample_description(options.sample, sample)}));

  outputs.commit(out);
  out << "open " << (std::filesystem::path(options.folder) / "memory.html").string() << " in a browser and "
      << (std::filesystem::path(options.folder) / "trace.simulated.json").string()
      << " in a trace viewer (the profile is simulated)\n";
}

}  // namespace quarn_inspect
