// Whole-chip profiling of the sample graph: the profile of every one of its
// 1472 tiles at each granularity, by the index-free `profile_steps` (which
// reads whole schedule phases per tile) and through a `ProfileIndex` built in
// the same timed loop (each tile's profile a new value, or written into one
// reused `ProfileSteps`); the cost floor of copying the profiles it returns; and
// decoding a host result holding timestamps for every step of every tile.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <quarn/quarn.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace quarn_bench {
namespace {

using quarn_runtime::ProfileGranularity;
using quarn_runtime::ProfileSteps;

const char* granularity_name(ProfileGranularity granularity) {
  switch (granularity) {
    case ProfileGranularity::Graph:
      return "graph";
    case ProfileGranularity::Phase:
      return "phase";
    case ProfileGranularity::Step:
      return "step";
  }
  return "?";
}

// Every tile's profile at `granularity`, through an index (kept for the run).
const std::vector<ProfileSteps>& expected_profiles(ProfileGranularity granularity) {
  static std::vector<ProfileSteps> profiles[3];
  auto& result = profiles[static_cast<unsigned>(granularity)];
  if (result.empty()) {
    const auto& sampled = sample(DEFAULT_LAYERS);
    const quarn_runtime::ProfileIndex index(sampled.graph.schedule);
    for (const auto& tile : sampled.tiles)
      result.push_back(quarn_runtime::profile_steps(index, tile.program, granularity));
  }
  return result;
}

void count_steps(benchmark::State& state, const std::vector<ProfileSteps>& profiles) {
  std::uint64_t steps = 0;
  for (const auto& profile : profiles) steps += profile.steps.size();
  state.counters["tiles"] = static_cast<double>(profiles.size());
  state.counters["steps"] = static_cast<double>(steps);
}

// Whether the index-free profiles equal the indexed ones, on every 16th tile
// (the tests compare every tile); checked once per granularity, outside any
// measurement.
bool index_free_matches(ProfileGranularity granularity) {
  static int checked[3] = {-1, -1, -1};
  int& result = checked[static_cast<unsigned>(granularity)];
  if (result < 0) {
    const auto& sampled = sample(DEFAULT_LAYERS);
    const auto& expected = expected_profiles(granularity);
    result = 1;
    for (std::size_t t = 0; t < sampled.tiles.size(); t += 16) {
      if (!(quarn_runtime::profile_steps(sampled.graph.schedule, sampled.tiles[t].program, granularity) ==
            expected[t])) {
        result = 0;
      }
    }
  }
  return result == 1;
}

void index_free(benchmark::State& state, ProfileGranularity granularity) {
  const auto& sampled = sample(DEFAULT_LAYERS);
  if (!index_free_matches(granularity)) {
    state.SkipWithError("index-free and indexed profiles differ");
    return;
  }
  const ResourceUse use;
  for (auto _ : state) {
    for (const auto& tile : sampled.tiles) {
      ProfileSteps profile = quarn_runtime::profile_steps(sampled.graph.schedule, tile.program, granularity);
      benchmark::DoNotOptimize(profile);
    }
  }
  use.report(state);
  count_steps(state, expected_profiles(granularity));
}

// Builds the index and profiles every tile through it.
void with_index(benchmark::State& state, ProfileGranularity granularity) {
  const auto& sampled = sample(DEFAULT_LAYERS);
  const ResourceUse use;
  for (auto _ : state) {
    const quarn_runtime::ProfileIndex index(sampled.graph.schedule);
    for (const auto& tile : sampled.tiles) {
      ProfileSteps profile = quarn_runtime::profile_steps(index, tile.program, granularity);
      benchmark::DoNotOptimize(profile);
    }
  }
  use.report(state);
  count_steps(state, expected_profiles(granularity));
}

// Builds the index and profiles every tile through it into one ProfileSteps,
// whose storage each tile's profile reuses (as a caller that writes out or
// copies each profile before the next does).
void with_index_reused(benchmark::State& state, ProfileGranularity granularity) {
  const auto& sampled = sample(DEFAULT_LAYERS);
  const ResourceUse use;
  for (auto _ : state) {
    const quarn_runtime::ProfileIndex index(sampled.graph.schedule);
    ProfileSteps profile;
    for (const auto& tile : sampled.tiles) {
      quarn_runtime::profile_steps(index, tile.program, granularity, profile);
      benchmark::DoNotOptimize(profile);
    }
  }
  use.report(state);
  count_steps(state, expected_profiles(granularity));
}

// Profiles every tile through an index built once, outside the timed loop.
void prebuilt_index(benchmark::State& state, ProfileGranularity granularity) {
  const auto& sampled = sample(DEFAULT_LAYERS);
  const quarn_runtime::ProfileIndex index(sampled.graph.schedule);
  const ResourceUse use;
  for (auto _ : state) {
    for (const auto& tile : sampled.tiles) {
      ProfileSteps profile = quarn_runtime::profile_steps(index, tile.program, granularity);
      benchmark::DoNotOptimize(profile);
    }
  }
  use.report(state);
  count_steps(state, expected_profiles(granularity));
}

void index_build(benchmark::State& state) {
  const auto& schedule = sample(DEFAULT_LAYERS).graph.schedule;
  const ResourceUse use;
  for (auto _ : state) {
    const quarn_runtime::ProfileIndex index(schedule);
    benchmark::DoNotOptimize(&index);
  }
  use.report(state);
  state.counters["phases"] = static_cast<double>(schedule.phases.size());
}

// The floor: a fresh copy of every tile's steps and boundaries.
void copy_profiles(benchmark::State& state, ProfileGranularity granularity) {
  const auto& expected = expected_profiles(granularity);
  const ResourceUse use;
  for (auto _ : state) {
    for (const auto& profile : expected) {
      ProfileSteps copy = profile;
      benchmark::DoNotOptimize(copy);
    }
  }
  use.report(state);
  count_steps(state, expected);
}

// ---- decoding ----

// Every tile's steps at `Step` granularity; even tiles write a start/end pair
// per step, odd ones shared boundary timestamps. Areas follow one another
// after a 64-byte header.
struct DecodeInputs {
  quarn_runtime::ProfileLayout layout;
  std::vector<std::uint8_t> output;
};

const DecodeInputs& decode_inputs() {
  static const DecodeInputs inputs = [] {
    DecodeInputs result;
    const auto& sampled = sample(DEFAULT_LAYERS);
    const auto& profiles = expected_profiles(ProfileGranularity::Step);
    const quarn_exchange::Topology topology = quarn_exchange::Topology::carrow();
    result.layout.output_offset = 64;
    std::uint64_t offset = 0;
    for (std::size_t t = 0; t < sampled.tiles.size(); ++t) {
      const bool boundary_samples = t % 2 == 1;
      const std::uint64_t steps = profiles[t].steps.size();
      result.layout.tiles.push_back(quarn_runtime::ProfileTileLayout{topology.logical_to_physical[t], offset,
                                                                     profiles[t].steps, boundary_samples});
      offset += boundary_samples ? 4 * (steps + 1) : 8 * steps;
    }
    result.output.resize(result.layout.output_offset + offset);
    std::mt19937 random(7);
    for (auto& byte : result.output) byte = static_cast<std::uint8_t>(random());
    return result;
  }();
  return inputs;
}

constexpr std::uint64_t CLOCK_HZ = 1'850'000'000;

void decode(benchmark::State& state) {
  const DecodeInputs& inputs = decode_inputs();
  std::uint64_t samples = 0;
  for (auto _ : state) {
    auto report = inputs.layout.decode(inputs.output, CLOCK_HZ);
    if (!report) {
      state.SkipWithError(report.error().message().c_str());
      return;
    }
    samples = 0;
    for (const auto& tile : report->tiles) samples += tile.samples.size();
    benchmark::DoNotOptimize(report);
  }
  state.counters["tiles"] = static_cast<double>(inputs.layout.tiles.size());
  state.counters["samples"] = static_cast<double>(samples);
}

// The floor: a report holding a copy of every step, with no timestamps read.
void decode_copy(benchmark::State& state) {
  const DecodeInputs& inputs = decode_inputs();
  for (auto _ : state) {
    quarn_package::ProfileReport report;
    report.clock_hz = CLOCK_HZ;
    report.tiles.reserve(inputs.layout.tiles.size());
    for (const auto& tile : inputs.layout.tiles) {
      quarn_package::TileProfile profile;
      profile.physical_tile = tile.physical_tile;
      profile.samples.reserve(tile.steps.size());
      for (const auto& step : tile.steps) profile.samples.push_back(quarn_package::CycleSample{step, 0, 0});
      report.tiles.push_back(std::move(profile));
    }
    benchmark::DoNotOptimize(report);
  }
  state.counters["tiles"] = static_cast<double>(inputs.layout.tiles.size());
}

std::string name(const char* granularity, const char* variant) {
  return std::string("profile_steps/") + granularity + "/" + variant;
}

}  // namespace

void register_profile_benchmarks() {
  for (const auto granularity :
       {ProfileGranularity::Graph, ProfileGranularity::Phase, ProfileGranularity::Step}) {
    const char* g = granularity_name(granularity);
    auto* baseline = benchmark::RegisterBenchmark(name(g, "index_free").c_str(), index_free, granularity)
                         ->Unit(benchmark::kMillisecond);
    // Reading whole schedule phases for every tile takes seconds per iteration.
    if (granularity != ProfileGranularity::Graph) baseline->Repetitions(SLOW_REPETITIONS);
    if (granularity == ProfileGranularity::Phase) chip_scale(baseline, name(g, "index_free"));
    const auto add = [&](const char* variant, auto function) {
      auto* registered = benchmark::RegisterBenchmark(name(g, variant).c_str(), function, granularity)
                             ->Unit(benchmark::kMillisecond);
      if (granularity != ProfileGranularity::Graph) chip_scale(registered, name(g, variant));
    };
    add("index", with_index);
    add("index_reused", with_index_reused);
    add("prebuilt_index", prebuilt_index);
    add("copy", copy_profiles);
  }
  chip_scale(benchmark::RegisterBenchmark("profile_index/build", index_build)->Unit(benchmark::kMillisecond),
             "profile_index/build");
  benchmark::RegisterBenchmark("profile_decode/decode", decode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("profile_decode/copy", decode_copy)->Unit(benchmark::kMillisecond);

  add_comparison({"profile_steps phase: index (with build) vs index-free", name("phase", "index"),
                  name("phase", "index_free"), Direction::Speedup, 20.0});
  add_comparison({"profile_steps phase: prebuilt index vs index-free",
                  name("phase", "prebuilt_index"),
                  name("phase", "index_free"),
                  Direction::Speedup,
                  {}});
  add_comparison({"profile_steps phase: index (with build) vs copying output", name("phase", "index"),
                  name("phase", "copy"), Direction::Cost, 1.5});
  add_comparison({"profile_steps step: index (with build) vs copying output", name("step", "index"),
                  name("step", "copy"), Direction::Cost, 2.0});
  add_comparison({"profile_steps phase: index (with build), storage reused, vs copying output",
                  name("phase", "index_reused"),
                  name("phase", "copy"),
                  Direction::Cost,
                  {}});
  add_comparison({"profile_steps step: index (with build), storage reused, vs copying output",
                  name("step", "index_reused"),
                  name("step", "copy"),
                  Direction::Cost,
                  {}});
  add_comparison({"profile_steps step: index (with build) vs index-free",
                  name("step", "index"),
                  name("step", "index_free"),
                  Direction::Speedup,
                  {}});
  add_comparison({"ProfileLayout::decode vs copying the steps",
                  "profile_decode/decode",
                  "profile_decode/copy",
                  Direction::Cost,
                  {}});
}

}  // namespace quarn_bench
