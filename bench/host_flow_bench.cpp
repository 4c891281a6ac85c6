// The host flow on the whole-chip sample (1472 tiles, default layers), as the
// demo runs it with `Phase` profiles, on one thread: `plan_host` itself, and
// the operations it runs called directly one after the other (verification,
// the allocation index, the executable image, each tile's template region and
// templates, the profile steps and their layout), keeping every result as
// `plan_host` does. Its first call in a fresh process is compared with a
// warm call, and a warm call with the operations' sum.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <quarn/host/host_flow.hpp>
#include <quarn/host/placement.hpp>
#include <quarn/host/tile_allocations.hpp>
#include <quarn/host/tile_profiles.hpp>
#include <quarn/host/tile_templates.hpp>
#include <quarn/host/verify_input.hpp>
#include <quarn/runtime/verify.hpp>
#include <utility>
#include <vector>

#include "bench_support.hpp"

namespace quarn_bench {
namespace {

using quarn_host::HostOptions;
using quarn_host::TileInput;

// The sample's tiles as host inputs (built once, outside any measurement).
const std::vector<TileInput>& tile_inputs() {
  static const std::vector<TileInput> inputs = [] {
    std::vector<TileInput> result;
    for (const auto& tile : sample(DEFAULT_LAYERS).tiles) {
      result.push_back(TileInput{.program = tile.program,
                                 .plan_addresses = tile.plan_addresses,
                                 .plan_patches = {},
                                 .template_regions = tile.template_regions});
    }
    return result;
  }();
  return inputs;
}

// The demo's options: code above the runtime image, compact runs, `Phase`
// profiles with boundary samples.
HostOptions options(std::optional<quarn_runtime::ProfileGranularity> granularity) {
  HostOptions result;
  result.runtime_end = 0x5A000;
  result.code_size = 0x8000;
  result.compaction = true;
  result.granularity = granularity;
  result.boundary_samples = true;
  return result;
}

void plan_host(benchmark::State& state, bool profiles) {
  const auto& graph = sample(DEFAULT_LAYERS).graph;
  const auto& tiles = tile_inputs();
  const HostOptions host_options =
      options(profiles ? std::optional(quarn_runtime::ProfileGranularity::Phase) : std::nullopt);
  const ResourceUse use;
  for (auto _ : state) {
    auto plan = quarn_host::plan_host(graph, tiles, host_options);
    if (!plan) {
      state.SkipWithError(plan.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(plan);
  }
  use.report(state);
  state.counters["tiles"] = static_cast<double>(tiles.size());
}

// What plan_host runs, each operation called directly.
struct Operations {
  std::vector<quarn_host::TileTemplates> templates;
  std::vector<quarn_host::TemplateRanges> ranges;
  std::vector<quarn_host::TileProfileSteps> profiles;
  quarn_runtime::ProfileLayout layout;
};

quarn_runtime::Result<Operations> run_operations(const quarn_runtime::ExecutableGraph& graph,
                                                 const std::vector<TileInput>& tiles, const HostOptions& o) {
  if (auto verified = quarn_runtime::verify_executable_graph(graph); !verified)
    return std::unexpected(verified.error());
  if (auto verified = quarn_host::verify_tile_inputs(graph, tiles); !verified)
    return std::unexpected(verified.error());
  const auto allocations = quarn_host::index_tile_allocations(graph);
  if (!allocations) return std::unexpected(allocations.error());
  const auto executable = quarn_host::place_executable(graph, o.runtime_end, o.code_size);
  if (!executable) return std::unexpected(executable.error());
  const std::vector<quarn_runtime::AddressRange> reserved{quarn_host::executable_range(*executable)};
  Operations result;
  result.templates.reserve(tiles.size());
  result.ranges.reserve(tiles.size());
  for (const TileInput& tile : tiles) {
    auto measured = quarn_host::plan_tile_templates(tile, 0, o.compaction);
    if (!measured) return std::unexpected(measured.error());
    if (measured->cursor == 0) {
      result.templates.push_back(std::move(*measured));
    } else {
      const auto region = quarn_host::place_data_region(*allocations, tile.program.tile, o.runtime_end,
                                                        measured->cursor, 4, reserved);
      if (!region) return std::unexpected(region.error());
      auto placed = quarn_host::plan_tile_templates(tile, region->base, o.compaction);
      if (!placed) return std::unexpected(placed.error());
      result.templates.push_back(std::move(*placed));
    }
    result.ranges.push_back(quarn_host::template_ranges(result.templates.back()));
  }
  auto profiles = quarn_host::build_profile_steps(graph.schedule, tiles, *o.granularity, o.work);
  if (!profiles) return std::unexpected(profiles.error());
  result.profiles = std::move(*profiles);
  result.layout = quarn_host::profile_layout(result.profiles, o.profile_output_offset, o.boundary_samples);
  return result;
}

void operations(benchmark::State& state) {
  const auto& graph = sample(DEFAULT_LAYERS).graph;
  const auto& tiles = tile_inputs();
  const HostOptions host_options = options(quarn_runtime::ProfileGranularity::Phase);
  const ResourceUse use;
  for (auto _ : state) {
    auto result = run_operations(graph, tiles, host_options);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  use.report(state);
  state.counters["tiles"] = static_cast<double>(tiles.size());
}

}  // namespace

void register_host_flow_benchmarks() {
  const auto add = [](const char* name, auto function, auto... arguments) {
    chip_scale(benchmark::RegisterBenchmark(name, function, arguments...)->Unit(benchmark::kMillisecond),
               name);
  };
  add("host_flow/plan_host_phase", plan_host, true);
  add("host_flow/operations_phase", operations);
  add("host_flow/plan_host_no_profile", plan_host, false);

  add_comparison({.title = "plan_host phase: first call vs warm call",
                  .subject = "host_flow/plan_host_phase",
                  .reference = "host_flow/plan_host_phase",
                  .direction = Direction::Cost,
                  .target = 1.25,
                  .first_call_vs_warm = true});
  add_comparison({"plan_host phase: call vs its operations called directly", "host_flow/plan_host_phase",
                  "host_flow/operations_phase", Direction::Cost, 1.3});
}

}  // namespace quarn_bench
