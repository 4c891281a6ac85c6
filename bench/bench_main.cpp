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
// the allocation-heavy figures depend on their neighbours).
//
// The allocator is left as a user's process has it (no tuning): the warm
// figures are those of repeated calls in one process. Chip-scale benchmarks
// (`chip_scale`) are measured a second way, as a user's first call: before
// the rounds (while this process holds nothing large: a process holding
// gigabytes next to it makes the first call's page faults cost twice as much
// on this virtual machine) the runner starts itself again once per benchmark
// and fresh process (--first-calls=N processes each, 2 by default, 0 for
// none); such a process builds the benchmark's inputs, then times exactly one
// call, and the fastest of the N is kept. Page faults and allocations per call are shown
// where a benchmark counts them. After the last round a summary prints every
// comparison with its warm ratio and its first-call ratio and, where there
// is a goal, whether each meets it.
//
// Flags: --rounds=N and --first-calls=N (this runner's), then Google
// Benchmark's, whose defaults here are --benchmark_repetitions=3
// --benchmark_min_time=0.1. Whatever the flags say, the few baselines that
// take seconds per iteration run 2 repetitions per round. Progress
// ("measured <name>") goes to stderr, the figures to stdout. The runner
// starts itself with two flags of its own: --first-call (time one call) and
// --list-selected (list what the filter selects, as the rounds register it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <set>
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
  // Per call, where the benchmark counts them (negative otherwise).
  double faults = -1;
  double allocations = -1;
};

double counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
  const auto found = run.counters.find(name);
  return found == run.counters.end() ? -1.0 : static_cast<double>(found->second);
}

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
      result[name] = Measurement{run.GetAdjustedRealTime() * scale, run.GetAdjustedCPUTime() * scale,
                                 counter(run, "faults"), counter(run, "allocs")};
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

// In a first-call process: prints the one run as a line the runner reads,
// "first-call <cpu ns> <real ns> <faults> <allocations>".
class FirstCallReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const Run& run : reports) {
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.error_occurred) {
        std::printf("first-call-error %s\n", run.error_message.c_str());
        continue;
      }
      const double scale = nanoseconds_per(run.time_unit);
      std::printf("first-call %.0f %.0f %.0f %.0f\n", run.GetAdjustedCPUTime() * scale,
                  run.GetAdjustedRealTime() * scale, counter(run, "faults"), counter(run, "allocs"));
    }
  }
};

// `text` quoted for the shell.
std::string shell_quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('\'');
  for (const char c : text) {
    if (c == '\'') {
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

// The fastest of `processes` first calls of `name`, each in a fresh process
// running this executable; nothing when every process failed.
std::optional<Measurement> measure_first_call(const std::string& executable, const std::string& name,
                                              int processes) {
  std::optional<Measurement> fastest;
  for (int p = 0; p < processes; ++p) {
    const std::string command =
        shell_quoted(executable) + " --first-call " +
        shell_quoted("--benchmark_filter=^" + name + "(/iterations:[0-9]+)?(/repeats:[0-9]+)?$");
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return fastest;
    char line[512];
    Measurement measured;
    bool found = false;
    while (std::fgets(line, sizeof line, child) != nullptr) {
      if (std::sscanf(line, "first-call %lf %lf %lf %lf", &measured.cpu_ns, &measured.real_ns,
                      &measured.faults, &measured.allocations) == 4) {
        found = true;
      }
    }
    if (pclose(child) != 0 || !found) continue;
    if (!fastest || measured.cpu_ns < fastest->cpu_ns) fastest = measured;
  }
  return fastest;
}

std::string count_text(double count) {
  if (count < 0) return "-";
  char text[32];
  if (count >= 1e6) {
    std::snprintf(text, sizeof text, "%.2fM", count / 1e6);
  } else if (count >= 1e3) {
    std::snprintf(text, sizeof text, "%.1fk", count / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f", count);
  }
  return text;
}

// The names of the benchmarks `arguments` select (their filter), as
// registered: Google Benchmark's own listing, made by a child process.
std::set<std::string> selected_names(const std::string& executable,
                                     const std::vector<std::string>& arguments) {
  std::string command = shell_quoted(executable);
  // Listed as the rounds register them, so that the filter selects the same
  // benchmarks here as there (a first-call process adds suffixes to chip-scale
  // names, which a filter ending in "$" would not match).
  command.append(" --list-selected");
  for (const std::string& argument : arguments) command.append(" ").append(shell_quoted(argument));
  command.append(" --benchmark_list_tests=true");
  std::set<std::string> names;
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, child) != nullptr) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    // A benchmark registered with its own repetitions or iterations is
    // listed with them as suffixes ("/iterations:N", "/repeats:N").
    for (const std::string_view suffix : {std::string_view("/repeats:"), std::string_view("/iterations:")}) {
      const std::size_t at = name.rfind(suffix);
      if (at != std::string::npos &&
          name.find_first_not_of("0123456789", at + suffix.size()) == std::string::npos) {
        name.resize(at);
      }
    }
    names.insert(name);
  }
  pclose(child);
  return names;
}

void print_first_calls(const std::map<std::string, Measurement>& warm,
                       const std::map<std::string, Measurement>& first) {
  std::printf("\nChip-scale figures: warm (fastest repeated call) and first call in a fresh process\n");
  std::printf("%-44s %12s %8s %8s | %12s %8s %8s\n", "benchmark", "warm CPU", "faults", "allocs", "first CPU",
              "faults", "allocs");
  for (const std::string& name : quarn_bench::chip_scale_names()) {
    const auto w = warm.find(name);
    const auto f = first.find(name);
    const auto columns = [](const auto& found, const auto& list) {
      if (found == list.end()) return std::string("            -        -        -");
      char text[64];
      std::snprintf(text, sizeof text, "%12s %8s %8s", human_time(found->second.cpu_ns).c_str(),
                    count_text(found->second.faults).c_str(), count_text(found->second.allocations).c_str());
      return std::string(text);
    };
    std::printf("%-44s %s | %s\n", name.c_str(), columns(w, warm).c_str(), columns(f, first).c_str());
  }
}

// One comparison's ratio from `measurements`, if both sides were measured.
std::optional<double> ratio_of(const quarn_bench::Comparison& comparison,
                               const std::map<std::string, Measurement>& subjects,
                               const std::map<std::string, Measurement>& references) {
  const auto subject = subjects.find(comparison.subject);
  const auto reference = references.find(comparison.reference);
  if (subject == subjects.end() || reference == references.end()) return std::nullopt;
  return comparison.direction == quarn_bench::Direction::Speedup
             ? reference->second.cpu_ns / subject->second.cpu_ns
             : subject->second.cpu_ns / reference->second.cpu_ns;
}

void print_summary(const std::map<std::string, Measurement>& warm,
                   const std::map<std::string, Measurement>& first) {
  std::printf(
      "\nComparisons (CPU time; warm: fastest repetition over all rounds; first: fastest first call of a "
      "fresh "
      "process)\n");
  std::printf("%-62s %14s %14s %9s %9s  %s\n", "comparison", "subject", "baseline", "warm", "first", "goal");
  for (const auto& comparison : quarn_bench::comparisons()) {
    const bool speedup = comparison.direction == quarn_bench::Direction::Speedup;
    const auto subject = warm.find(comparison.subject);
    const auto reference = warm.find(comparison.reference);
    const auto warm_ratio = comparison.first_call_vs_warm ? std::nullopt : ratio_of(comparison, warm, warm);
    const auto first_ratio = ratio_of(comparison, first, comparison.first_call_vs_warm ? warm : first);
    const auto ratio_text = [](const std::optional<double>& ratio) {
      if (!ratio) return std::string("-");
      char text[32];
      std::snprintf(text, sizeof text, "%.2fx", *ratio);
      return std::string(text);
    };
    std::string goal = speedup ? "faster" : "the baseline's cost";
    if (!warm_ratio && !first_ratio) goal = "not measured";
    if (comparison.target && (warm_ratio || first_ratio)) {
      char text[64];
      std::snprintf(text, sizeof text, "%s %.2fx", speedup ? ">=" : "<=", *comparison.target);
      goal = text;
      const auto verdict = [&](const char* label, const std::optional<double>& ratio) {
        if (!ratio) return std::string();
        const bool met = speedup ? *ratio >= *comparison.target : *ratio <= *comparison.target;
        return std::string("  ") + label + (met ? " met" : " MISSED");
      };
      goal += verdict("warm", warm_ratio) + verdict("first", first_ratio);
    }
    std::printf("%-62s %14s %14s %9s %9s  %s\n", comparison.title.c_str(),
                subject == warm.end() ? "-" : human_time(subject->second.cpu_ns).c_str(),
                reference == warm.end() ? "-" : human_time(reference->second.cpu_ns).c_str(),
                ratio_text(warm_ratio).c_str(), ratio_text(first_ratio).c_str(), goal.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int first_calls = 2;
  bool first_call = false;
  bool list_selected = false;
  std::vector<char*> arguments;
  arguments.push_back(argv[0]);
  std::string repetitions = "--benchmark_repetitions=3";
  std::string min_time = "--benchmark_min_time=0.1";
  arguments.push_back(repetitions.data());
  arguments.push_back(min_time.data());
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--rounds=") || argument.starts_with("--first-calls=")) {
      const bool is_rounds = argument.starts_with("--rounds=");
      const int value = std::atoi(argv[i] + (is_rounds ? 9 : 14));
      if (value < (is_rounds ? 1 : 0)) {
        std::fprintf(stderr, "%s: %s needs a %s number\n", argv[0], is_rounds ? "--rounds" : "--first-calls",
                     is_rounds ? "positive" : "non-negative");
        return 1;
      }
      (is_rounds ? rounds : first_calls) = value;
      continue;
    }
    if (argument == "--first-call") {
      first_call = true;
      continue;
    }
    if (argument == "--list-selected") {
      list_selected = true;
      continue;
    }
    arguments.push_back(argv[i]);
  }
  // Google Benchmark's flags as given, for the listing of what they select.
  const std::vector<std::string> benchmark_arguments(arguments.begin() + 1, arguments.end());
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;

  quarn_bench::set_first_call_process(first_call);
  quarn_bench::register_f143_benchmarks();
  quarn_bench::register_profile_benchmarks();
  quarn_bench::register_placement_benchmarks();
  quarn_bench::register_templates_benchmarks();
  quarn_bench::register_host_flow_benchmarks();

  if (first_call || list_selected) {
    FirstCallReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
  }

  // First calls of the chip-scale benchmarks the filter selects, measured
  // before the rounds: a first-call process then runs next to this one while
  // it still holds nothing (the rounds leave it holding every sample and
  // reference result, gigabytes, and page faults cost the child twice as
  // much then on this machine's virtual memory).
  std::map<std::string, Measurement> first;
  if (first_calls > 0) {
    char executable[4096];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length > 0) {
      executable[length] = '\0';
      const std::set<std::string> selected = selected_names(executable, benchmark_arguments);
      for (const std::string& name : quarn_bench::chip_scale_names()) {
        if (!selected.contains(name)) continue;
        std::fprintf(stderr, "first call of %s\n", name.c_str());
        if (auto measured = measure_first_call(executable, name, first_calls)) first[name] = *measured;
      }
    }
  }

  FastestRepetitionReporter reporter;
  for (int round = 1; round <= rounds; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round, rounds);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  reporter.print_figures();
  const auto warm = reporter.measurements();
  print_first_calls(warm, first);
  print_summary(warm, first);
  benchmark::Shutdown();
  return 0;
}
