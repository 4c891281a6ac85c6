// Bytes live per tile: per phase from the regions, and as counter tracks of
// the trace in the Chrome Trace Event Format.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include "cycle_samples.hpp"
#include "views/live_bytes.hpp"
#include "views/trace.hpp"

namespace quarn_inspect {
namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

MemoryRegion region(std::uint32_t size, std::uint64_t from, std::uint64_t until) {
  return MemoryRegion{.address = 0x60000,
                      .size = size,
                      .category = "home",
                      .name = "r",
                      .tensor = std::nullopt,
                      .live_from = from,
                      .live_until = until};
}

TEST(TileLiveBytes, SumsRegionsOverTheirPhasesCutToTheRun) {
  const TileMemory tile{.logical_tile = 0,
                        .physical_tile = 7,
                        .regions = {region(100, 0, 1), region(10, 1, 3),
                                    region(1000, 2, std::numeric_limits<std::uint64_t>::max()),
                                    region(5, 9, 12)}};  // beyond the run: counts nowhere
  EXPECT_EQ(tile_live_bytes(tile, 4), (std::vector<std::uint64_t>{100, 110, 1010, 1010}));
  EXPECT_TRUE(tile_live_bytes(tile, 0).empty());
}

CycleSample sample(std::uint32_t phase, ProfileStepKind kind, std::uint32_t start, std::uint32_t end) {
  return test::cycle_sample(phase, kind, start, end, "op " + std::to_string(phase));
}

// Two traced tiles and one without bytes live; phase 1 has two samples on
// tile 5, and the bytes live of phases 1 and 2 are equal there.
ProfileReport report() {
  return ProfileReport{
      .clock_hz = 1000000000,
      .tiles = {
          TileProfile{.physical_tile = 5,
                      .samples = {sample(0, ProfileStepKind::Compute, 100, 200),
                                  sample(1, ProfileStepKind::Synchronization, 200, 260),
                                  sample(1, ProfileStepKind::Exchange, 260, 400),
                                  sample(2, ProfileStepKind::Compute, 400, 900),
                                  sample(3, ProfileStepKind::Idle, 900, 950)}},
          TileProfile{.physical_tile = 9,
                      .samples = {sample(0, ProfileStepKind::Compute, 100, 300),
                                  sample(2, ProfileStepKind::Compute, 300, 500),
                                  sample(7, ProfileStepKind::Compute, 500, 600)}},
          TileProfile{.physical_tile = 11, .samples = {sample(0, ProfileStepKind::Compute, 100, 150)}}}};
}

TEST(TraceMemoryCounters, FollowTheTraceEventFormatAndTheSamples) {
  TraceOptions options;
  options.full_args = true;  // the slices' own phases, to check the counters against
  options.live_bytes = {{.physical_tile = 5, .per_phase = {64, 128, 128, 32}},
                        {.physical_tile = 9, .per_phase = {0, 16, 48, 48}}};
  const Json trace = chrome_trace(report(), options);

  // Where each tile's samples start, to check that every counter value
  // stands at the first sample of a phase on its own tile.
  std::map<std::pair<std::uint64_t, double>, std::uint64_t> phase_starts;  // (tid, ts) -> phase
  std::map<std::string, std::vector<std::pair<double, std::uint64_t>>> counters;
  for (const Json& event : trace["traceEvents"]) {
    if (event["ph"] == "X" && event["pid"] == 0)
      phase_starts.try_emplace({event["tid"].get<std::uint64_t>(), event["ts"].get<double>()},
                               event["args"]["step.phase"].get<std::uint64_t>());
    if (event["ph"] != "C") continue;
    // The format's rules for a counter event: a name, a process, a numeric
    // timestamp and an object of numeric series.
    ASSERT_TRUE(event["name"].is_string()) << event.dump();
    ASSERT_TRUE(event["pid"].is_number_integer()) << event.dump();
    ASSERT_TRUE(event["ts"].is_number()) << event.dump();
    ASSERT_TRUE(event["args"].is_object()) << event.dump();
    ASSERT_EQ(event["args"].size(), 1u) << event.dump();
    ASSERT_TRUE(event["args"]["bytes"].is_number_unsigned()) << event.dump();
    EXPECT_EQ(event["cat"], "memory");
    EXPECT_EQ(event["pid"], 0);
    const std::string name = event["name"];
    EXPECT_EQ(name, "physical tile " + std::to_string(event["tid"].get<std::uint64_t>()) + " bytes live");
    counters[name].emplace_back(event["ts"].get<double>(), event["args"]["bytes"].get<std::uint64_t>());
    EXPECT_TRUE(phase_starts.contains({event["tid"].get<std::uint64_t>(), event["ts"].get<double>()}))
        << "no sample starts at " << event.dump();
  }

  // Tile 5: phases 0, 1 and 3 (phase 2 holds as many bytes as phase 1);
  // tile 9: phases 0 and 2 (phase 7 is beyond its list); tile 11 none.
  using Expected = std::vector<std::pair<double, std::uint64_t>>;
  const std::map<std::string, Expected> expected{
      {"physical tile 5 bytes live", {{0.1, 64}, {0.2, 128}, {0.9, 32}}},
      {"physical tile 9 bytes live", {{0.1, 0}, {0.3, 48}}}};
  ASSERT_EQ(counters.size(), expected.size());
  for (const auto& [name, values] : expected) {
    ASSERT_EQ(counters[name].size(), values.size()) << name;
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_NEAR(counters[name][i].first, values[i].first, 1e-3) << name << " " << i;
      EXPECT_EQ(counters[name][i].second, values[i].second) << name << " " << i;
    }
  }
  for (const auto& [name, values] : counters) {
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i - 1].first, values[i].first) << name;
  }
}

TEST(TraceMemoryCounters, NoneWithoutBytesLive) {
  const Json trace = chrome_trace(report(), TraceOptions{});
  for (const Json& event : trace["traceEvents"]) EXPECT_NE(event["ph"], "C");
}

}  // namespace
}  // namespace quarn_inspect
