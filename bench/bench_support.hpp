// Shared pieces of the benchmark suite: the sample graphs (built once per
// process and kept), the comparisons the summary prints after the run, the
// chip-scale benchmarks that are also measured by their first call in a
// fresh process, and the page-fault and allocation counters.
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
  // Compares the subject's first call in a fresh process with the
  // reference's warm figure (the same benchmark: what a first call costs
  // beyond a warm one).
  bool first_call_vs_warm = false;
};

void add_comparison(Comparison comparison);
const std::vector<Comparison>& comparisons();

// Chip-scale benchmarks are measured twice: warm (the fastest of repeated
// calls in the runner's process) and by their first call in a fresh process
// (the runner starts itself again for each, with the default allocator; see
// bench_main.cpp). `chip_scale` marks the benchmark registered as `name`;
// in a first-call process it is set to run exactly one iteration once.
void chip_scale(benchmark::internal::Benchmark* benchmark, const std::string& name);
const std::vector<std::string>& chip_scale_names();
// Whether this process measures one first call (set by the runner before
// any benchmark is registered).
bool first_call_process();
void set_first_call_process(bool first_call);

// The page faults (minor and major) and allocations (calls of the global
// operator new) of a benchmark's timed loop, set as the counters "faults"
// and "allocs" per iteration. Made right before the loop, reported after it.
class ResourceUse {
 public:
  ResourceUse();
  void report(benchmark::State& state) const;

 private:
  std::uint64_t faults_ = 0;
  std::uint64_t allocations_ = 0;
};

// Each family registers its benchmarks and comparisons.
void register_f143_benchmarks();
void register_placement_benchmarks();
void register_profile_benchmarks();
void register_templates_benchmarks();
void register_host_flow_benchmarks();

}  // namespace quarn_bench
