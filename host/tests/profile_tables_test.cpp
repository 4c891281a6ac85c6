// The whole-chip tables: the timeline's rows, the operations across tiles and
// what fills the memory peaks, on small fixtures with known answers and on
// the sample graph against straightforward recomputations.
#include "quarn/host/profile_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quarn/exchange/topology.hpp"
#include "quarn/host/host_flow.hpp"
#include "quarn/host/memory_peak.hpp"
#include "quarn/host/result_buffer.hpp"
#include "quarn/host/tile_memory.hpp"
#include "quarn/sample/sample_graph.hpp"

namespace quarn_host {
namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;
using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;

// Feeds hand-built and generated profiles through the whole-chip tables. A ProfileReport becomes a
// Timeline through timeline_rows, and operation_table then summarises that timeline, so the
// operation tests depend on both steps; memory_peaks works separately from a MemoryProfile and a
// Schedule. Small builders keep the fixtures short enough to work out by hand. The larger tests
// share one generated run and recompute each figure with plain loops, independent of the code
// under test.
CycleSample sample(const std::string& operation, ProfileStepKind kind, std::uint32_t phase,
                   std::uint32_t start, std::uint32_t end) {
  CycleSample result;
  result.step.operation = operation;
  result.step.kind = kind;
  result.step.phase = phase;
  result.start_cycle = start;
  result.end_cycle = end;
  return result;
}

// Three tiles: "matmul" is imbalanced (300 cycles in two samples on the
// first tile, 900 on the second, 300 on the third); the third tile's physical
// number is not on the device; one exchange sample wraps its 32-bit counter.
ProfileReport imbalanced_report() {
  using enum ProfileStepKind;
  ProfileReport report{.clock_hz = 1000, .tiles = {}};
  report.tiles.push_back(TileProfile{
      .physical_tile = 0,
      .samples = {sample("matmul", Compute, 0, 1000, 1100), sample("exchange", Exchange, 1, 1100, 1200),
                  sample("matmul", Compute, 2, 1200, 1400)}});
  report.tiles.push_back(TileProfile{
      .physical_tile = 2,
      .samples = {sample("matmul", Compute, 0, 1000, 1900), sample("exchange", Exchange, 1, 1900, 2000)}});
  // A tile without samples adds no rows but still takes its place in the timeline's tile index.
  report.tiles.push_back(TileProfile{.physical_tile = 5000, .samples = {}});
  // The exchange runs 16 cycles up to the wrap and 16 after it, so it lasts 0x20 cycles although
  // its end is numerically below its start.
  report.tiles.push_back(TileProfile{.physical_tile = 5001,
                                     .samples = {sample("matmul", Compute, 0, 1000, 1300),
                                                 sample("exchange", Exchange, 1, 0xFFFFFFF0u, 0x10u)}});
  return report;
}

TEST(TimelineRows, EverySampleWithLogicalTileAndWrappedEnd) {
  const auto timeline = timeline_rows(imbalanced_report());
  // Names are listed once, in order of first appearance, and rows refer to them by index.
  EXPECT_EQ(timeline.operations, (std::vector<std::string>{"matmul", "exchange"}));
  ASSERT_EQ(timeline.rows.size(), 7u);
  // The rows of tile i run from entry i up to, but not including, entry i + 1. The repeated 5 is
  // the tile without samples, and the final 7 closes the last tile, which is why four tiles need
  // five entries.
  EXPECT_EQ(timeline.tile_rows, (std::vector<std::size_t>{0, 3, 5, 5, 7}));
  // The expected row below relies on this mapping, so a different topology stops the test here
  // instead of showing up as a puzzling row mismatch.
  ASSERT_EQ(quarn_exchange::carrow_logical_to_physical(1), 2u);
  EXPECT_EQ(timeline.rows[3], (TimelineRow{.logical_tile = 1,
                                           .physical_tile = 2,
                                           .phase = 0,
                                           .kind = ProfileStepKind::Compute,
                                           .operation = 0,
                                           .start_cycle = 1000,
                                           .end_cycle = 1900}));
  EXPECT_EQ(timeline.rows[0].logical_tile, 0);
  // Row 5 is the first row of physical tile 5001, which has no logical number and is marked -1.
  EXPECT_EQ(timeline.rows[5].logical_tile, -1);
  EXPECT_EQ(timeline.rows[6].operation, 1u);
  EXPECT_EQ(timeline.rows[6].end_cycle, std::uint64_t{0xFFFFFFF0u} + 0x20u);  // past 2^32, not wrapped back
  EXPECT_EQ(timeline.first_cycle, 1000u);
  EXPECT_EQ(timeline.end_cycle, std::uint64_t{0xFFFFFFF0u} + 0x20u);
  // Even with no tiles the index keeps its closing entry, 0.
  EXPECT_EQ(timeline_rows(ProfileReport{}), (Timeline{.operations = {}, .rows = {}, .tile_rows = {0}}));
}

TEST(OperationTable, ImbalancedOperation) {
  const auto timeline = timeline_rows(imbalanced_report());
  const auto rows = operation_table(timeline);
  ASSERT_EQ(rows.size(), 2u);
  // The operation with the larger per-tile maximum comes first: 900 cycles for matmul against 100
  // for exchange.
  const auto& matmul = rows[0];
  EXPECT_EQ(matmul.operation, "matmul");
  EXPECT_EQ(matmul.kind, ProfileStepKind::Compute);
  EXPECT_EQ(matmul.samples, 4u);
  EXPECT_EQ(matmul.tiles, 3u);
  // Samples are summed per tile before they are compared: 100 + 200 = 300 on the first tile, then
  // 900 and 300, making 1500. The minimum is therefore 300, not the shortest single sample of 100.
  EXPECT_EQ(matmul.total_cycles, 1500u);
  EXPECT_EQ(matmul.min_cycles, 300u);
  EXPECT_EQ(matmul.max_cycles, 900u);
  // The mean is over the three tiles that run the operation, 1500 / 3 = 500, leaving out the tile
  // without samples. Imbalance is the maximum over the mean, 900 / 500 = 1.8.
  EXPECT_DOUBLE_EQ(matmul.mean_cycles, 500.0);
  EXPECT_DOUBLE_EQ(matmul.imbalance, 1.8);
  EXPECT_EQ(matmul.longest_physical_tile, 2u);
  EXPECT_EQ(matmul.longest_logical_tile, 1);
  const double span = static_cast<double>(timeline.end_cycle - timeline.first_cycle);
  // The share compares the slowest tile's cycles with the whole timeline. The wrapped sample
  // stretches that span to 4294966312 cycles, so the share is tiny here.
  EXPECT_DOUBLE_EQ(matmul.span_share, 900.0 / span);
  // The wrapped exchange takes 0x20 cycles; ties of 100 go to the lower
  // physical tile.
  EXPECT_EQ(rows[1].operation, "exchange");
  EXPECT_EQ(rows[1].min_cycles, 32u);
  EXPECT_EQ(rows[1].max_cycles, 100u);
  EXPECT_EQ(rows[1].longest_physical_tile, 0u);
  EXPECT_TRUE(operation_table(Timeline{}).empty());
}

// Zero-cycle samples only: balanced (imbalance 1), and an empty span.
TEST(OperationTable, ZeroCycles) {
  ProfileReport report{
      .clock_hz = 1,
      .tiles = {{.physical_tile = 4, .samples = {sample("idle", ProfileStepKind::Idle, 0, 7, 7)}}}};
  const auto rows = operation_table(timeline_rows(report));
  ASSERT_EQ(rows.size(), 1u);
  // Mean and span are both zero, so dividing would give 0 / 0; the table must hold these fixed
  // values instead.
  EXPECT_DOUBLE_EQ(rows[0].imbalance, 1.0);
  EXPECT_DOUBLE_EQ(rows[0].span_share, 0.0);
}

// Keeps the graph beside the report and memory profile derived from it, so that the peaks are
// checked against the schedule they belong to.
struct Sample {
  quarn_runtime::ExecutableGraph graph;
  ProfileReport report;
  MemoryProfile memory;
};

// The run is built on the first call and then shared as a constant by the tests that need it.
// Failures throw because a function returning a value cannot use googletest's ASSERT macros; an
// exception leaves the static uninitialised, so the next caller tries again.
const Sample& sample_run() {
  static const Sample run = [] {
    auto sample = quarn_sample::make_sample_graph({.tiles = 12, .layers = 2, .seed = 3});
    std::vector<TileInput> tiles;
    // This empties the per-tile inputs of the generated sample but leaves its graph intact for the
    // planning and memory steps below.
    for (auto& tile : sample.tiles) {
      tiles.push_back(TileInput{.program = std::move(tile.program),
                                .plan_addresses = std::move(tile.plan_addresses),
                                .plan_patches = {},
                                .template_regions = std::move(tile.template_regions)});
    }
    HostOptions options;
    options.runtime_end = 0x5A000;
    options.code_size = 0x8000;
    options.granularity = quarn_runtime::ProfileGranularity::Step;
    auto plan = plan_host(sample.graph, tiles, options);
    if (!plan) throw std::runtime_error(plan.error().message());
    // One layout both produces and decodes the buffer, so the two must not come from different
    // plans.
    auto report =
        decode_result_buffer(plan->layout, simulate_result_buffer(plan->layout), {.clock_hz = 1000000});
    if (!report) throw std::runtime_error(report.error().message());
    auto memory = describe_tile_memory(sample.graph);
    if (!memory) throw std::runtime_error(memory.error().message());
    // The graph is moved out last, since plan_host and describe_tile_memory both read it before
    // this point.
    return Sample{
        .graph = std::move(sample.graph), .report = std::move(*report), .memory = std::move(*memory)};
  }();
  return run;
}

// Each operation recomputed by scanning every tile's samples for it.
TEST(OperationTable, SampleGraphAgainstRecomputation) {
  const auto& report = sample_run().report;
  const auto rows = operation_table(timeline_rows(report));
  std::set<std::string> labels;
  for (const auto& tile : report.tiles)
    for (const auto& s : tile.samples) labels.insert(s.step.operation);
  // One row per distinct name: samples sharing an operation name must not be split over several
  // rows.
  ASSERT_EQ(rows.size(), labels.size());
  for (const auto& row : rows) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> per_tile;  // cycles, physical tile
    for (const auto& tile : report.tiles) {
      std::uint64_t cycles = 0;
      // Tells a tile whose samples add up to zero cycles from one that does not run the operation.
      // The former counts towards the tile number and can set the minimum; the latter must do
      // neither.
      bool runs = false;
      for (const auto& s : tile.samples) {
        if (s.step.operation != row.operation) continue;
        runs = true;
        // Truncating the difference to 32 bits gives the right length across one counter wrap:
        // 0x10 - 0xFFFFFFF0 becomes 0x20.
        cycles += static_cast<std::uint32_t>(s.end_cycle - s.start_cycle);
      }
      if (runs) per_tile.emplace_back(cycles, tile.physical_tile);
    }
    ASSERT_FALSE(per_tile.empty()) << row.operation;
    std::uint64_t total = 0;
    for (const auto& entry : per_tile) total += entry.first;
    // On equal cycles the higher physical tile is ordered as the smaller entry, so max_element
    // ends on the lowest physical tile, the same tie rule the table follows.
    const auto longest = std::max_element(per_tile.begin(), per_tile.end(), [](const auto& l, const auto& r) {
      return l.first != r.first ? l.first < r.first : l.second > r.second;
    });
    EXPECT_EQ(row.tiles, per_tile.size()) << row.operation;
    EXPECT_EQ(row.total_cycles, total) << row.operation;
    EXPECT_EQ(row.min_cycles, std::min_element(per_tile.begin(), per_tile.end())->first) << row.operation;
    EXPECT_EQ(row.max_cycles, longest->first) << row.operation;
    EXPECT_EQ(row.longest_physical_tile, longest->second) << row.operation;
  }
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](const auto& l, const auto& r) { return l.max_cycles > r.max_cycles; }));
}

// ---- memory peaks ----------------------------------------------------------

quarn_compiler::Phase compute_phase(const std::string& label) {
  quarn_compiler::KernelCommand command;
  // The operation name differs from the label on purpose: expecting "mix" rather than "op_mix"
  // shows that the peaks take their name from the label.
  command.specialization.operation = "op_" + label;
  if (!label.empty()) command.metadata["label"] = label;
  return quarn_compiler::Phase::Compute{.op = {}, .commands = {command}};
}

// Both phase bounds are inclusive, so from 1 until 1 means live during phase 1. The address is
// fixed at 0, as the peak tests look at sizes and lifetimes and let regions overlap.
MemoryRegion region(std::string name, std::uint32_t size, std::optional<std::uint64_t> tensor,
                    std::uint64_t from, std::uint64_t until, std::string category = "home") {
  return MemoryRegion{.address = 0,
                      .size = size,
                      .category = std::move(category),
                      .name = std::move(name),
                      .tensor = tensor,
                      .live_from = from,
                      .live_until = until};
}

// Phases: 0 compute "load", 1 exchange, 2 compute "mix". Tile 0 has 100,
// 400, 150 bytes live; tile 1 100, 350, 600 (a region live to the end of
// time is cut at the last phase); the chip 200, 750, 750.
TEST(MemoryPeaks, KnownAllocations) {
  quarn_compiler::Schedule schedule;
  schedule.phases = {compute_phase("load"), quarn_compiler::Phase::Exchange{}, compute_phase("mix")};
  MemoryProfile memory;
  // Phase 1 holds 100 + 300 = 400 bytes and phase 2 holds 100 + 50 = 150. The 999-byte region
  // starts at phase 5, past the three phases of the schedule, and must not count anywhere.
  memory.tiles.push_back(
      {.logical_tile = 0,
       .physical_tile = 0,
       .regions = {region("weights", 100, 1, 0, 2), region("staging", 300, 2, 1, 1, "exchange_staging"),
                   region("late", 50, 3, 2, 2), region("never", 999, 9, 5, 7)}});
  // In phase 2 weights and result make 600 bytes, the largest figure of either tile. In phase 1
  // weights and scratch make 350, which with tile 0's 400 gives the chip its 750.
  memory.tiles.push_back(
      {.logical_tile = 1,
       .physical_tile = 2,
       .regions = {region("weights", 100, 1, 0, 2), region("scratch", 250, std::nullopt, 1, 1),
                   region("result", 500, 4, 2, std::numeric_limits<std::uint64_t>::max())}});
  const auto peaks = memory_peaks(memory, schedule);
  ASSERT_TRUE(peaks.tile && peaks.chip);
  // Allocations are listed largest first, each with its share of the peak. In the chip's peak
  // below, the weights of both tiles merge into one 200-byte entry whose two counts are 2, and the
  // tile fields hold -1 and 0 because no single tile is meant.
  EXPECT_EQ(*peaks.tile, (MemoryPeak{.logical_tile = 1,
                                     .physical_tile = 2,
                                     .phase = 2,
                                     .bytes = 600,
                                     .phase_kind = "compute",
                                     .operation = "mix",
                                     .allocations = {{"result", "home", 4, 500, 1, 1, 500.0 / 600},
                                                     {"weights", "home", 1, 100, 1, 1, 100.0 / 600}}}));
  // The first of the two phases with 750 bytes: the exchange, named after
  // the operation it feeds.
  EXPECT_EQ(*peaks.chip,
            (MemoryPeak{.logical_tile = -1,
                        .physical_tile = 0,
                        .phase = 1,
                        .bytes = 750,
                        .phase_kind = "exchange",
                        .operation = "mix",
                        .allocations = {{"staging", "exchange_staging", 2, 300, 1, 1, 300.0 / 750},
                                        {"scratch", "home", std::nullopt, 250, 1, 1, 250.0 / 750},
                                        {"weights", "home", 1, 200, 2, 2, 200.0 / 750}}}));
  // Without phases, or without tiles, there is no peak to report, so both results stay empty
  // rather than holding a peak of zero bytes.
  EXPECT_EQ(memory_peaks(memory, quarn_compiler::Schedule{}), MemoryPeaks{});
  EXPECT_EQ(memory_peaks(MemoryProfile{}, schedule), MemoryPeaks{});
}

// The peaks recomputed phase by phase over every region of every tile.
TEST(MemoryPeaks, SampleGraphAgainstRecomputation) {
  const auto& run = sample_run();
  const auto phases = run.graph.schedule.phases.size();
  const auto live = [&](const MemoryRegion& r, std::uint64_t phase) {
    return r.live_from <= phase && phase <= r.live_until;
  };
  std::uint64_t tile_best = 0, chip_best = 0, chip_phase = 0;
  std::size_t best_tile = 0;
  for (std::uint64_t phase = 0; phase < phases; ++phase) {
    std::uint64_t chip = 0;
    for (std::size_t t = 0; t < run.memory.tiles.size(); ++t) {
      std::uint64_t bytes = 0;
      for (const auto& r : run.memory.tiles[t].regions)
        if (live(r, phase)) bytes += r.size;
      chip += bytes;
      // Phases form the outer loop, so a lower tile may reach the same figure in a later phase. If
      // tile 3 has 600 bytes in phase 1 and tile 1 has 600 in phase 4, the second condition moves
      // the choice to tile 1.
      if (bytes > tile_best || (bytes == tile_best && bytes > 0 && t < best_tile)) {
        tile_best = bytes;
        best_tile = t;
      }
    }
    // The strict comparison keeps the earliest phase when several share the chip's maximum.
    if (chip > chip_best) {
      chip_best = chip;
      chip_phase = phase;
    }
  }
  const auto peaks = memory_peaks(run.memory, run.graph.schedule);
  ASSERT_TRUE(peaks.tile && peaks.chip);
  EXPECT_EQ(peaks.tile->bytes, tile_best);
  // best_tile is a position in the profile's tile list, so it is translated to that entry's
  // logical number before comparing.
  EXPECT_EQ(peaks.tile->logical_tile, run.memory.tiles[best_tile].logical_tile);
  EXPECT_EQ(peaks.chip->bytes, chip_best);
  EXPECT_EQ(peaks.chip->phase, chip_phase);
  for (const auto* peak : {&*peaks.tile, &*peaks.chip}) {
    std::uint64_t sum = 0;
    for (const auto& allocation : peak->allocations) sum += allocation.bytes;
    // The allocations must account for the peak exactly: a region left out or counted twice
    // changes the sum.
    EXPECT_EQ(sum, peak->bytes);
    EXPECT_TRUE(std::is_sorted(peak->allocations.begin(), peak->allocations.end(),
                               [](const auto& l, const auto& r) { return l.bytes > r.bytes; }));
  }
  // The tile's own peak phase: the first with its most bytes.
  std::uint64_t first_phase = phases;
  // first_phase equal to phases means not found yet, which also ends the loop at the first match.
  // The scan is separate because the first pass settles the best tile only once it has seen the
  // last phase.
  for (std::uint64_t phase = 0; phase < phases && first_phase == phases; ++phase) {
    std::uint64_t bytes = 0;
    for (const auto& r : run.memory.tiles[best_tile].regions)
      if (live(r, phase)) bytes += r.size;
    if (bytes == tile_best) first_phase = phase;
  }
  EXPECT_EQ(peaks.tile->phase, first_phase);
}

}  // namespace
}  // namespace quarn_host
