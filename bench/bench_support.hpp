// Shared pieces of the benchmark suite: the sample graphs (built once per
// process and kept), and the comparisons the summary prints after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <quarn/sample/sample_graph.hpp>
#include <string>
#include <vector>

namespace quarn_bench {

// Layers of the default sample and of the sample with doubled layers (and so
// about twice the allocations, phases and steps).
inline constexpr std::uint32_t DEFAULT_LAYERS = quarn_sample::SampleOptions{}.layers;
inline constexpr std::uint32_t DOUBLED_LAYERS = 2 * DEFAULT_LAYERS;

// Repetitions per round of the baselines that take seconds per iteration (the
// others follow --benchmark_repetitions, 3 by default), to keep the run short.
inline constexpr int SLOW_REPETITIONS = 2;

// The 1472-tile sample with `layers` layers, otherwise default options. Built
// on first use and kept for the rest of the run, so building it is never
// part of a measurement.
const quarn_sample::SampleGraph& sample(std::uint32_t layers);

// How the ratio of a comparison is formed from the two measured times.
enum class Direction {
  // time(reference) / time(subject): how many times faster the subject is.
  Speedup,
  // time(subject) / time(reference): how many times the reference's cost the
  // subject costs.
  Cost,
};

// Two benchmarks (by name) whose times the summary compares; with a target,
// the summary says whether the ratio meets it (Speedup: at least the target;
// Cost: at most the target).
struct Comparison {
  std::string title;
  std::string subject;
  std::string reference;
  Direction direction = Direction::Speedup;
  std::optional<double> target;
};

void add_comparison(Comparison comparison);
const std::vector<Comparison>& comparisons();

// Each family registers its benchmarks and comparisons.
void register_f143_benchmarks();
void register_placement_benchmarks();
void register_profile_benchmarks();
void register_templates_benchmarks();

}  // namespace quarn_bench
