// Tile memory: the allocator memory profile of the sample graph (default and
// doubled layers), the common executable base of all its tiles, and static
// data placement in a tile with 10,000 free gaps: one region by first fit and
// 50,000 objects by best fit, each next to the straightforward scan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <quarn/quarn.hpp>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "packing_scan.hpp"

namespace quarn_bench {
namespace {

using quarn_runtime::AddressRange;

// ---- allocator memory profile ----

void memory_profile(benchmark::State& state, std::uint32_t layers) {
  const auto& graph = sample(layers).graph;
  std::size_t regions = 0;
  const ResourceUse use;
  for (auto _ : state) {
    auto profile = quarn_runtime::allocator_memory_profile(graph);
    if (!profile) {
      state.SkipWithError(profile.error().message().c_str());
      return;
    }
    regions = 0;
    for (const auto& tile : profile->tiles) regions += tile.regions.size();
    benchmark::DoNotOptimize(profile);
  }
  use.report(state);
  state.counters["allocations"] = static_cast<double>(graph.schedule.allocations.size());
  state.counters["regions"] = static_cast<double>(regions);
}

// ---- common executable base ----

// A runtime image up to 0x5C000 and 24 KiB (two elements) of code: the base is
// the lowest two elements free on every tile (0x88000 on the default sample).
constexpr std::uint32_t RUNTIME_END = 0x5C000;
constexpr std::uint32_t CODE_SIZE = 0x6000;

void executable_base(benchmark::State& state) {
  const auto& graph = sample(DEFAULT_LAYERS).graph;
  std::uint32_t base = 0;
  for (auto _ : state) {
    const auto result = quarn_runtime::executable_region_base(graph, RUNTIME_END, CODE_SIZE);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    base = *result;
    benchmark::DoNotOptimize(base);
  }
  state.counters["base"] = base;
}

// The literal first fit: element-aligned candidate bases from the bottom up,
// each checked against every reserved range (widened to whole elements).
std::optional<std::uint32_t> executable_base_by_scan(const quarn_runtime::ExecutableGraph& graph,
                                                     std::uint32_t runtime_end, std::uint32_t required_size) {
  constexpr std::uint64_t ELEMENT = quarn_runtime::MEMORY_ELEMENT_SIZE;
  const std::uint64_t memory_end =
      std::uint64_t{quarn_runtime::TILE_MEMORY_BASE} + quarn_runtime::TILE_MEMORY_SIZE;
  std::vector<AddressRange> reserved{quarn_runtime::RESERVED_HEAD,
                                     quarn_runtime::RESERVED_LOW_BLOCK,
                                     quarn_runtime::INTERLEAVED_BLOCK,
                                     {quarn_runtime::RUNTIME_BASE, runtime_end}};
  for (const auto& allocation : graph.schedule.allocations) {
    const auto range = quarn_runtime::allocation_range(allocation);
    if (!range) return std::nullopt;
    reserved.push_back(*range);
  }
  const std::uint64_t required = (std::uint64_t{required_size} + ELEMENT - 1) / ELEMENT * ELEMENT;
  for (std::uint64_t base = (quarn_runtime::RESERVED_HEAD.end + ELEMENT - 1) / ELEMENT * ELEMENT;
       base + required <= memory_end; base += ELEMENT) {
    const bool free = std::none_of(reserved.begin(), reserved.end(), [&](const AddressRange& range) {
      const std::uint64_t start = range.start / ELEMENT * ELEMENT;
      const std::uint64_t end =
          (std::uint64_t{std::max(range.start, range.end)} + ELEMENT - 1) / ELEMENT * ELEMENT;
      return start < base + required && base < end;
    });
    if (free) return static_cast<std::uint32_t>(base);
  }
  return std::nullopt;
}

void executable_base_scan(benchmark::State& state) {
  const auto& graph = sample(DEFAULT_LAYERS).graph;
  std::optional<std::uint32_t> base;
  for (auto _ : state) {
    base = executable_base_by_scan(graph, RUNTIME_END, CODE_SIZE);
    benchmark::DoNotOptimize(base);
  }
  const auto expected = quarn_runtime::executable_region_base(graph, RUNTIME_END, CODE_SIZE);
  if (!expected || base != *expected) state.SkipWithError("the scan and executable_region_base disagree");
}

// ---- static data placement with 10,000 gaps ----

constexpr std::uint16_t TILE = 17;
constexpr std::uint32_t PACKING_RUNTIME_END = quarn_runtime::RUNTIME_BASE;  // no runtime image
constexpr std::size_t RESERVED_RANGES = 9998;
constexpr std::size_t OBJECTS = 50000;

// 9,998 reserved 8-byte ranges from the runtime base up, between gaps of 16 to
// 72 bytes; with the gap below the low block and the one above the last range,
// 10,000 free gaps. 50,000 objects of 1 to 8 bytes (keys 16 bytes apart).
struct PlacementInputs {
  std::vector<AddressRange> allocations;
  std::vector<AddressRange> objects;
  std::size_t gaps = 0;
};

const PlacementInputs& placement_inputs() {
  static const PlacementInputs inputs = [] {
    PlacementInputs result;
    std::mt19937 random(2024);
    std::uniform_int_distribution<std::uint32_t> gap(2, 9);
    std::uniform_int_distribution<std::uint32_t> size(1, 8);
    std::uint32_t cursor = PACKING_RUNTIME_END;
    for (std::size_t i = 0; i < RESERVED_RANGES; ++i) {
      cursor += 8 * gap(random);
      result.allocations.push_back({cursor, cursor + 8});
      cursor += 8;
    }
    // The gap below the low block, the gaps between the ranges and the last.
    result.gaps = 1 + RESERVED_RANGES + (cursor < 0xE8000 ? 1 : 0);
    for (std::size_t i = 0; i < OBJECTS; ++i) {
      const auto start = static_cast<std::uint32_t>(0x100000 + 16 * i);
      result.objects.push_back({start, start + size(random)});
    }
    return result;
  }();
  return inputs;
}

// A region of 20 KiB fits neither below the low block nor in any gap between
// the reserved ranges: first fit passes all of them to the top gap.
constexpr std::uint32_t REGION_SIZE = 0x5000;
constexpr std::uint32_t REGION_ALIGNMENT = 64;

// The literal first fit: aligned candidates from the bottom of tile memory,
// each checked against every reserved range; a candidate that overlaps a range
// moves past it.
std::optional<std::uint32_t> data_region_base_by_scan(const std::vector<AddressRange>& allocation_ranges,
                                                      std::uint32_t runtime_end, std::uint32_t required_size,
                                                      std::uint32_t alignment) {
  const std::uint64_t memory_end =
      std::uint64_t{quarn_runtime::TILE_MEMORY_BASE} + quarn_runtime::TILE_MEMORY_SIZE;
  std::vector<AddressRange> reserved{quarn_runtime::RESERVED_HEAD,
                                     quarn_runtime::RESERVED_LOW_BLOCK,
                                     {quarn_runtime::RUNTIME_BASE, runtime_end}};
  reserved.insert(reserved.end(), allocation_ranges.begin(), allocation_ranges.end());
  const auto align = [alignment](std::uint64_t value) {
    return (value + alignment - 1) / alignment * alignment;
  };
  std::uint64_t cursor = align(quarn_runtime::TILE_MEMORY_BASE);
  while (cursor + required_size <= memory_end) {
    const auto blocking = std::find_if(reserved.begin(), reserved.end(), [&](const AddressRange& range) {
      return cursor < range.end && range.start < cursor + required_size;
    });
    if (blocking == reserved.end()) return static_cast<std::uint32_t>(cursor);
    cursor = align(blocking->end);
  }
  return std::nullopt;
}

void data_region(benchmark::State& state) {
  const PlacementInputs& inputs = placement_inputs();
  std::uint32_t base = 0;
  for (auto _ : state) {
    const auto result = quarn_runtime::data_region_base_for_tile(
        inputs.allocations, TILE, PACKING_RUNTIME_END, REGION_SIZE, REGION_ALIGNMENT, {});
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    base = *result;
    benchmark::DoNotOptimize(base);
  }
  state.counters["gaps"] = static_cast<double>(inputs.gaps);
  if (base !=
      data_region_base_by_scan(inputs.allocations, PACKING_RUNTIME_END, REGION_SIZE, REGION_ALIGNMENT)) {
    state.SkipWithError("the scan and data_region_base_for_tile disagree");
  }
}

void data_region_scan(benchmark::State& state) {
  const PlacementInputs& inputs = placement_inputs();
  for (auto _ : state) {
    auto base =
        data_region_base_by_scan(inputs.allocations, PACKING_RUNTIME_END, REGION_SIZE, REGION_ALIGNMENT);
    benchmark::DoNotOptimize(base);
  }
  state.counters["gaps"] = static_cast<double>(inputs.gaps);
}

void packing(benchmark::State& state) {
  const PlacementInputs& inputs = placement_inputs();
  for (auto _ : state) {
    auto packed = quarn_runtime::pack_data_objects_for_tile(inputs.allocations, TILE, PACKING_RUNTIME_END,
                                                            inputs.objects, true, {});
    if (!packed) {
      state.SkipWithError(packed.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(packed);
  }
  state.counters["objects"] = static_cast<double>(inputs.objects.size());
  state.counters["gaps"] = static_cast<double>(inputs.gaps);
}

void packing_scan(benchmark::State& state) {
  const PlacementInputs& inputs = placement_inputs();
  quarn_runtime::Result<quarn_runtime::PackedDataObjects> packed;
  for (auto _ : state) {
    packed = quarn_test::pack_data_objects_by_scan(inputs.allocations, TILE, PACKING_RUNTIME_END,
                                                   inputs.objects, true, {});
    benchmark::DoNotOptimize(packed);
  }
  state.counters["objects"] = static_cast<double>(inputs.objects.size());
  state.counters["gaps"] = static_cast<double>(inputs.gaps);
  const auto expected = quarn_runtime::pack_data_objects_for_tile(
      inputs.allocations, TILE, PACKING_RUNTIME_END, inputs.objects, true, {});
  if (!packed || !expected || *packed != *expected) {
    state.SkipWithError("the scan and pack_data_objects_for_tile disagree");
  }
}

}  // namespace

void register_placement_benchmarks() {
  // The memory profile's result is a whole-chip value (some 60 MB for the
  // default sample); whether a warm call faults it in again depends on what
  // the process freed before (the default allocator returns the top of its
  // heap to the system past a threshold that earlier frees raise), so both
  // samples are also measured by a first call in a fresh process, where the
  // two start alike.
  chip_scale(benchmark::RegisterBenchmark("memory_profile/default_layers", memory_profile, DEFAULT_LAYERS)
                 ->Unit(benchmark::kMillisecond),
             "memory_profile/default_layers");
  chip_scale(benchmark::RegisterBenchmark("memory_profile/doubled_layers", memory_profile, DOUBLED_LAYERS)
                 ->Unit(benchmark::kMillisecond),
             "memory_profile/doubled_layers");
  benchmark::RegisterBenchmark("executable_base/common", executable_base)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("executable_base/scan", executable_base_scan)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("data_region/first_fit", data_region)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("data_region/scan", data_region_scan)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("packing/best_fit", packing)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("packing/scan", packing_scan)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(SLOW_REPETITIONS);

  add_comparison({"allocator_memory_profile: doubled vs default layers", "memory_profile/doubled_layers",
                  "memory_profile/default_layers", Direction::Cost, 2.5});
  add_comparison({"executable_region_base vs candidate scan",
                  "executable_base/common",
                  "executable_base/scan",
                  Direction::Speedup,
                  {}});
  add_comparison({"data_region_base_for_tile vs candidate scan",
                  "data_region/first_fit",
                  "data_region/scan",
                  Direction::Speedup,
                  {}});
  add_comparison({"pack_data_objects_for_tile vs scan over all gaps", "packing/best_fit", "packing/scan",
                  Direction::Speedup, 50.0});
}

}  // namespace quarn_bench
