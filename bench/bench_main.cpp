// The benchmark runner. Every benchmark is repeated (9 times by default) and
// reported once, by its fastest repetition in CPU time: the machine the
// figures are taken on is shared, and the minimum is the measurement least
// disturbed by other work. A benchmark's repetitions run one after the other,
// so that each repetition after the first finds the memory allocator in the
// state the benchmark itself leaves (interleaving repetitions of different
// benchmarks was tried: each then inherits another one's heap, which made
// the allocation-heavy figures vary by half). After the run a summary prints
// every comparison with its ratio and, where there is a goal, whether it is
// met.
//
// Default flags (given flags override them): --benchmark_repetitions=9
// --benchmark_min_time=0.1. Whatever the flags say, the few baselines that
// take seconds per iteration are repeated 5 times. Progress ("measured
// <name>") goes to stderr, the figures to stdout.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"

namespace {

struct Measurement {
  double real_ns = 0;
  double cpu_ns = 0;
};

double nanoseconds_per(benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond:
      return 1.0;
    case benchmark::kMicrosecond:
      return 1e3;
    case benchmark::kMillisecond:
      return 1e6;
    case benchmark::kSecond:
      return 1e9;
  }
  return 1.0;
}

// Keeps each benchmark's fastest repetition and its times; when the run ends,
// shows one line per benchmark in registration order (also when repetitions
// are interleaved with --benchmark_enable_random_interleaving).
class FastestRepetitionReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  FastestRepetitionReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

  // The machine's description goes with the figures, to stdout.
  bool ReportContext(const Context& context) override {
    name_field_width_ = context.name_field_width;
    printed_header_ = false;
    prev_counters_.clear();
    PrintBasicContext(&GetOutputStream(), context);
    return true;
  }

  void ReportRuns(const std::vector<Run>& reports) override {
    const Run* fastest = nullptr;
    for (const Run& run : reports) {
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.error_occurred) {
        fastest = &run;
        break;
      }
      if (fastest == nullptr || run.GetAdjustedCPUTime() < fastest->GetAdjustedCPUTime()) fastest = &run;
    }
    if (fastest == nullptr) return;
    GetErrorStream() << "measured " << fastest->run_name.str() << std::endl;
    kept_.push_back(*fastest);
    kept_.back().run_name.repetitions.clear();  // shown as registered
    if (fastest->error_occurred) return;
    const double scale = nanoseconds_per(fastest->time_unit);
    measurements_[registered_name(*fastest)] =
        Measurement{fastest->GetAdjustedRealTime() * scale, fastest->GetAdjustedCPUTime() * scale};
  }

  void Finalize() override {
    std::stable_sort(kept_.begin(), kept_.end(), [](const Run& left, const Run& right) {
      return std::pair(left.family_index, left.per_family_instance_index) <
             std::pair(right.family_index, right.per_family_instance_index);
    });
    for (const Run& run : kept_) ConsoleReporter::ReportRuns({run});
    ConsoleReporter::Finalize();
  }

  const std::map<std::string, Measurement>& measurements() const { return measurements_; }

 private:
  // The name the benchmark was registered with, without suffixes such as
  // "/repeats:3".
  static std::string registered_name(const Run& run) {
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    return name;
  }

  std::vector<Run> kept_;
  std::map<std::string, Measurement> measurements_;
};

std::string human_time(double nanoseconds) {
  char text[32];
  if (nanoseconds >= 1e9) {
    std::snprintf(text, sizeof text, "%.3f s", nanoseconds / 1e9);
  } else if (nanoseconds >= 1e6) {
    std::snprintf(text, sizeof text, "%.3f ms", nanoseconds / 1e6);
  } else if (nanoseconds >= 1e3) {
    std::snprintf(text, sizeof text, "%.3f us", nanoseconds / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f ns", nanoseconds);
  }
  return text;
}

void print_summary(const std::map<std::string, Measurement>& measurements) {
  std::printf("\nComparisons (CPU time of the fastest repetition of each side)\n");
  std::printf("%-58s %14s %14s %10s  %s\n", "comparison", "subject", "baseline", "ratio", "goal");
  for (const auto& comparison : quarn_bench::comparisons()) {
    const auto subject = measurements.find(comparison.subject);
    const auto reference = measurements.find(comparison.reference);
    if (subject == measurements.end() || reference == measurements.end()) {
      std::printf("%-58s %14s %14s %10s  %s\n", comparison.title.c_str(), "-", "-", "-", "not measured");
      continue;
    }
    const bool speedup = comparison.direction == quarn_bench::Direction::Speedup;
    const double ratio = speedup ? reference->second.cpu_ns / subject->second.cpu_ns
                                 : subject->second.cpu_ns / reference->second.cpu_ns;
    std::string goal = speedup ? "faster" : "the baseline's cost";
    if (comparison.target) {
      char text[64];
      std::snprintf(text, sizeof text, "%s %.1fx", speedup ? ">=" : "<=", *comparison.target);
      const bool met = speedup ? ratio >= *comparison.target : ratio <= *comparison.target;
      goal = std::string(text) + (met ? "  met" : "  MISSED");
    }
    std::printf("%-58s %14s %14s %9.2fx  %s\n", comparison.title.c_str(), human_time(subject->second.cpu_ns).c_str(),
                human_time(reference->second.cpu_ns).c_str(), ratio, goal.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the process: the operations measured here build
  // hundreds of megabytes of small objects per iteration, and whether an
  // iteration gets fresh pages from the system (page faults) or reuses freed
  // ones would otherwise depend on the benchmarks before it and dominate the
  // figure. Every figure is taken with a warm allocator.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  std::vector<char*> arguments;
  arguments.push_back(argv[0]);
  std::string repetitions = "--benchmark_repetitions=9";
  std::string min_time = "--benchmark_min_time=0.1";
  arguments.push_back(repetitions.data());
  arguments.push_back(min_time.data());
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;

  quarn_bench::register_f143_benchmarks();
  quarn_bench::register_profile_benchmarks();
  quarn_bench::register_placement_benchmarks();
  quarn_bench::register_templates_benchmarks();

  FastestRepetitionReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter.measurements());
  benchmark::Shutdown();
  return 0;
}
