// Runs built in memory for the tests of the comparison and its views, with
// no folder behind them.
//
// `small_run`: two tiles (logical 0 and 1 on physical 0 and 2) and two phases.
// Its report: on physical tile 0 a compute step of 100 cycles in phase 0 and
// an exchange step in phase 1 from cycle 100 to `slow_end`; on tile 2 the
// same compute step. Its memory profile: on tile 0 a region "a" of 0x100
// bytes and one named `region_name` of 0x40 bytes, on tile 1 a region "a" of
// 0x100 bytes, all live in both phases. No graph: its phases come from the
// report.
//
// `sample_run`: the phases of the sample graph of two tiles and `layers`
// layers, as its graph gives them, and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "compare/phase_keys.hpp"
#include "compare/run_records.hpp"
#include "quarn/sample/sample_graph.hpp"
#include "views/cycle_samples.hpp"

namespace quarn_inspect::test {

inline RunRecords small_run(const std::string& folder, std::uint32_t slow_end,
                            const std::string& region_name) {
  using quarn_package::ProfileReport;
  using quarn_package::ProfileStepKind;
  using quarn_package::TileProfile;
  using quarn_package::memory_profile::MemoryProfile;
  using quarn_package::memory_profile::MemoryRegion;
  using quarn_package::memory_profile::TileMemory;
  RunRecords records;
  records.folder = folder;
  records.report = ProfileReport{
      .clock_hz = 1000,
      .tiles = {
          TileProfile{.physical_tile = 0,
                      .samples = {cycle_sample(0, ProfileStepKind::Compute, 0, 100),
                                  cycle_sample(1, ProfileStepKind::Exchange, 100, slow_end)}},
          TileProfile{.physical_tile = 2, .samples = {cycle_sample(0, ProfileStepKind::Compute, 0, 100)}}}};
  const auto region = [](std::uint32_t size, std::string name) {
    return MemoryRegion{.address = 0x60000,
                        .size = size,
                        .category = "home",
                        .name = std::move(name),
                        .tensor = {},
                        .live_from = 0,
                        .live_until = 1};
  };
  records.memory = MemoryProfile{
      .memory_base = 0x4C000,
      .memory_size = 0x9C000,
      .tiles = {TileMemory{.logical_tile = 0,
                           .physical_tile = 0,
                           .regions = {region(0x100, "a"), region(0x40, region_name)}},
                TileMemory{.logical_tile = 1, .physical_tile = 2, .regions = {region(0x100, "a")}}}};
  records.phase_count = 2;
  return records;
}

inline RunRecords sample_run(const std::string& folder, std::uint32_t layers) {
  quarn_sample::SampleOptions options;
  options.tiles = 2;
  options.layers = layers;
  const auto sample = quarn_sample::make_sample_graph(options);
  RunRecords records;
  records.folder = folder;
  records.phase_count = sample.graph.schedule.phases.size();
  records.phases = schedule_phase_keys(sample.graph);
  return records;
}

}  // namespace quarn_inspect::test
