// Static templates and compact exchange/compute runs, planned for every tile
// of the sample graph at the default and at doubled layers: planning is linear
// in a program's length, so doubling the layers should about double the time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <quarn/quarn.hpp>
#include <vector>

#include "bench_support.hpp"

namespace quarn_bench {
namespace {

namespace codegen = quarn_runtime::static_codegen;

// Records and tables go above everything the sample places.
constexpr std::uint32_t CURSOR = quarn_sample::SAMPLE_MEMORY_END;

void static_templates(benchmark::State& state, std::uint32_t layers) {
  const auto& tiles = sample(layers).tiles;
  // The sample carries no sender patches: every exchange is left without one.
  const std::vector<std::optional<codegen::StaticPlanPatch>> no_patches;
  std::uint64_t template_steps = 0;
  for (auto _ : state) {
    template_steps = 0;
    for (const auto& tile : tiles) {
      auto plans = codegen::plan_static_templates(tile.program, tile.plan_addresses, no_patches,
                                                  tile.template_regions, CURSOR);
      if (!plans) {
        state.SkipWithError(plans.error().message().c_str());
        return;
      }
      for (const auto& plan : plans->plans) template_steps += plan.steps.size();
      benchmark::DoNotOptimize(plans);
    }
  }
  state.counters["tiles"] = static_cast<double>(tiles.size());
  state.counters["template_steps"] = static_cast<double>(template_steps);
}

void exchange_compute_runs(benchmark::State& state, std::uint32_t layers) {
  const auto& tiles = sample(layers).tiles;
  std::uint64_t runs = 0;
  for (auto _ : state) {
    runs = 0;
    for (const auto& tile : tiles) {
      auto planned = codegen::plan_exchange_compute_runs(tile.program, tile.plan_addresses, CURSOR, true);
      if (!planned) {
        state.SkipWithError(planned.error().message().c_str());
        return;
      }
      runs += planned->runs.size();
      benchmark::DoNotOptimize(planned);
    }
  }
  state.counters["tiles"] = static_cast<double>(tiles.size());
  state.counters["runs"] = static_cast<double>(runs);
}

}  // namespace

void register_templates_benchmarks() {
  benchmark::RegisterBenchmark("static_templates/default_layers", static_templates, DEFAULT_LAYERS)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("static_templates/doubled_layers", static_templates, DOUBLED_LAYERS)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("exchange_compute_runs/default_layers", exchange_compute_runs, DEFAULT_LAYERS)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("exchange_compute_runs/doubled_layers", exchange_compute_runs, DOUBLED_LAYERS)
      ->Unit(benchmark::kMillisecond);

  add_comparison({"plan_static_templates: doubled vs default layers", "static_templates/doubled_layers",
                  "static_templates/default_layers", Direction::Cost, 2.5});
  add_comparison({"plan_exchange_compute_runs: doubled vs default layers",
                  "exchange_compute_runs/doubled_layers", "exchange_compute_runs/default_layers",
                  Direction::Cost, 2.5});
}

}  // namespace quarn_bench
