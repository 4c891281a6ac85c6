/*
 * Holds the suite's process-wide state: sample graphs cached by layer count, the lists of
 * comparisons and chip-scale names, the first-call flag and an allocation counter. Registration
 * appends to the lists and the runner reads them later; the flag must be set before registration,
 * because chip_scale consults it at once. The replaced global operator new feeds the counter, and
 * ResourceUse takes it and the process's fault count before a timed loop and reports the
 * differences after it.
 */
#include "bench_support.hpp"

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <utility>

namespace quarn_bench {

const quarn_sample::SampleGraph& sample(std::uint32_t layers) {
  static std::map<std::uint32_t, std::unique_ptr<const quarn_sample::SampleGraph>> samples;
  // A new layer count gets a null slot, filled below. If building throws, the slot stays null and
  // the next call builds again.
  auto& slot = samples[layers];
  if (!slot) {
    quarn_sample::SampleOptions options;
    options.layers = layers;
    slot = std::make_unique<const quarn_sample::SampleGraph>(quarn_sample::make_sample_graph(options));
  }
  return *slot;
}

namespace {
std::vector<Comparison>& comparison_list() {
  static std::vector<Comparison> list;
  return list;
}
}  // namespace

void add_comparison(Comparison comparison) { comparison_list().push_back(std::move(comparison)); }

const std::vector<Comparison>& comparisons() { return comparison_list(); }

namespace {
std::vector<std::string>& chip_scale_list() {
  static std::vector<std::string> list;
  return list;
}
bool first_call_flag = false;
std::atomic<std::uint64_t> allocation_count{0};

std::uint64_t page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
}
}  // namespace

void chip_scale(benchmark::internal::Benchmark* benchmark, const std::string& name) {
  chip_scale_list().push_back(name);
  // Overrides the runner's default of 3 repetitions and the search for an iteration count, so that
  // the process times a single call.
  if (first_call_flag) benchmark->Iterations(1)->Repetitions(1);
}

const std::vector<std::string>& chip_scale_names() { return chip_scale_list(); }

bool first_call_process() { return first_call_flag; }
void set_first_call_process(bool first_call) { first_call_flag = first_call; }

ResourceUse::ResourceUse()
    : faults_(page_faults()), allocations_(allocation_count.load(std::memory_order_relaxed)) {}

void ResourceUse::report(benchmark::State& state) const {
  const auto faults = static_cast<double>(page_faults() - faults_);
  const auto allocations =
      static_cast<double>(allocation_count.load(std::memory_order_relaxed) - allocations_);
  // kAvgIterations divides by the iterations run: 600 allocations in 200 iterations show as 3.
  state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
  state.counters["allocs"] = benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
}

}  // namespace quarn_bench

// Every allocation of the suite is counted (the aligned forms, which the
// operations measured do not use, keep the library's own).
void* operator new(std::size_t size) {
  quarn_bench::allocation_count.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would pass here for exhausted memory, so a zero size asks for
  // one byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
