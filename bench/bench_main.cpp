// The benchmark runner. The whole suite runs in rounds (3 by default), each
// benchmark repeated in every round (3 times by default); a benchmark is
// reported once, by its fastest repetition over all rounds in CPU time. The
// machine the figures are taken on is shared: other work on it can slow a
// benchmark for seconds at a time, CPU time included (shared caches, memory
// bandwidth, the virtual machine's host), and rounds give each benchmark
// several spells of time far apart, of which the minimum keeps the least
// disturbed. Within a round a benchmark's repetitions run one after the
// other, so that each finds the memory allocator in the state the benchmark
// itself leaves (interleaving the repetitions of different benchmarks made
// the allocation-heavy figures depend on their neighbours). After the last
// round a summary prints every comparison with its ratio and, where there is
// a goal, whether it is met.
//
// Flags: --rounds=N (this runner's), then Google Benchmark's, whose defaults
// here are --benchmark_repetitions=3 --benchmark_min_time=0.1. Whatever the
// flags say, the few baselines that take seconds per iteration run 2
// repetitions per round. Progress ("measured <name>") goes to stderr, the
// figures to stdout.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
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

// Keeps each benchmark's fastest repetition over all rounds and its times, and
// shows one line per benchmark, in registration order, when asked.
class FastestRepetitionReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  FastestRepetitionReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

  // The machine's details go with the figures, to stdout, once.
  bool ReportContext(const Context& context) override {
    name_field_width_ = context.name_field_width;
    if (!context_printed_) PrintBasicContext(&GetOutputStream(), context);
    context_printed_ = true;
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
    const std::string name = registered_name(*fastest);
    const auto kept = kept_.find(name);
    if (kept != kept_.end() &&
        (kept->second.error_occurred ||
         (!fastest->error_occurred && kept->second.GetAdjustedCPUTime() <= fastest->GetAdjustedCPUTime()))) {
      return;
    }
    Run& run = kept_.insert_or_assign(name, *fastest).first->second;
    run.run_name.repetitions.clear();  // shown as registered
  }

  // Rounds end without output; `print_figures` shows them all.
  void Finalize() override {}

  void print_figures() {
    std::vector<const Run*> runs;
    for (const auto& [name, run] : kept_) runs.push_back(&run);
    // Runs come in name order; equal positions keep it.
    std::sort(runs.begin(), runs.end(), [](const Run* left, const Run* right) {
      return std::tuple(left->family_index, left->per_family_instance_index, registered_name(*left)) <
             std::tuple(right->family_index, right->per_family_instance_index, registered_name(*right));
    });
    printed_header_ = false;
    prev_counters_.clear();
    for (const Run* run : runs) ConsoleReporter::ReportRuns({*run});
    GetOutputStream().flush();
  }

  std::map<std::string, Measurement> measurements() const {
    std::map<std::string, Measurement> result;
    for (const auto& [name, run] : kept_) {
      if (run.error_occurred) continue;
      const double scale = nanoseconds_per(run.time_unit);
      result[name] = Measurement{run.GetAdjustedRealTime() * scale, run.GetAdjustedCPUTime() * scale};
    }
    return result;
  }

 private:
  // The name the benchmark was registered with, without suffixes such as
  // "/repeats:2".
  static std::string registered_name(const Run& run) {
    std::string name = run.run_name.function_name;
    if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
    return name;
  }

  bool context_printed_ = false;
  std::map<std::string, Run> kept_;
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
  std::printf("\nComparisons (CPU time of the fastest repetition of each side, over all rounds)\n");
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
    std::printf("%-58s %14s %14s %9.2fx  %s\n", comparison.title.c_str(),
                human_time(subject->second.cpu_ns).c_str(), human_time(reference->second.cpu_ns).c_str(),
                ratio, goal.c_str());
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

  int rounds = 3;
  std::vector<char*> arguments;
  arguments.push_back(argv[0]);
  std::string repetitions = "--benchmark_repetitions=3";
  std::string min_time = "--benchmark_min_time=0.1";
  arguments.push_back(repetitions.data());
  arguments.push_back(min_time.data());
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--rounds=")) {
      rounds = std::atoi(argv[i] + 9);
      if (rounds < 1) {
        std::fprintf(stderr, "%s: --rounds needs a positive number\n", argv[0]);
        return 1;
      }
      continue;
    }
    arguments.push_back(argv[i]);
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;

  quarn_bench::register_f143_benchmarks();
  quarn_bench::register_profile_benchmarks();
  quarn_bench::register_placement_benchmarks();
  quarn_bench::register_templates_benchmarks();

  FastestRepetitionReporter reporter;
  for (int round = 1; round <= rounds; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round, rounds);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  reporter.print_figures();
  print_summary(reporter.measurements());
  benchmark::Shutdown();
  return 0;
}
