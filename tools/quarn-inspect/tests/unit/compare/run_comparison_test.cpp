// What changed between two runs built in memory: time, matched phases, tiles,
// memory and regions.
#include "compare/run_comparison.hpp"

#include <gtest/gtest.h>

#include "compare/small_runs.hpp"

namespace quarn_inspect {
namespace {

using test::sample_run;
using test::small_run;

// The later run's exchange takes 50 cycles more on tile 0, and its second
// region there is twice as large and named differently.
TEST(CompareRuns, FindsRegressionsInTimeAndMemory) {
  const RunRecords before = small_run("old", 300, "b");
  RunRecords after = small_run("new", 350, "c");
  after.memory->tiles[0].regions[1].size = 0x80;
  const Comparison c = compare_runs(before, after);
  EXPECT_EQ(c.before_folder, "old");
  EXPECT_EQ(c.after_folder, "new");

  ASSERT_TRUE(c.time);
  EXPECT_EQ(c.span, (Change{300, 350}));
  ASSERT_EQ(c.cycles_by_kind.size(), 2u);
  EXPECT_EQ(c.cycles_by_kind[0], (std::pair<std::string, Change>{"Compute", {200, 200}}));
  EXPECT_EQ(c.cycles_by_kind[1], (std::pair<std::string, Change>{"Exchange", {200, 250}}));
  ASSERT_EQ(c.tiles.size(), 1u);  // physical tile 2 did not change
  EXPECT_EQ(c.tiles[0].key, 0u);
  EXPECT_EQ(c.tiles[0].value, (Change{300, 350}));

  // Phases from the reports: phase 0 (compute "op") and phase 1 (an exchange
  // that feeds no compute phase), matched one to one.
  ASSERT_EQ(c.phases.size(), 2u);
  const struct {
    std::string kind, label;
    std::uint64_t cycles_before, cycles_after, live_before, live_after;
  } phases[] = {{"compute", "op", 100, 100, 0x240, 0x280}, {"exchange", "", 200, 250, 0x240, 0x280}};
  for (std::size_t i = 0; i < 2; ++i) {
    const AlignedPhase& phase = c.phases[i];
    EXPECT_EQ(phase.kind, phases[i].kind);
    EXPECT_EQ(phase.label, phases[i].label);
    ASSERT_TRUE(phase.before && phase.after);
    EXPECT_EQ(phase.before->phase, i);
    EXPECT_EQ(phase.after->phase, i);
    EXPECT_EQ(phase.before->longest_tile_cycles, phases[i].cycles_before);
    EXPECT_EQ(phase.after->longest_tile_cycles, phases[i].cycles_after);
    EXPECT_EQ(phase.before->bytes_live, phases[i].live_before);
    EXPECT_EQ(phase.after->bytes_live, phases[i].live_after);
  }

  ASSERT_TRUE(c.memory);
  EXPECT_EQ(c.peak_one_tile, (Change{0x140, 0x180}));
  EXPECT_EQ(c.peak_all_tiles, (Change{0x240, 0x280}));
  ASSERT_EQ(c.tile_peaks.size(), 1u);  // logical tile 1 did not change
  EXPECT_EQ(c.tile_peaks[0].key, 0u);
  EXPECT_EQ(c.tile_peaks[0].value, (Change{0x140, 0x180}));
  ASSERT_EQ(c.added.size(), 1u);
  EXPECT_EQ(c.added[0].name, "c");
  EXPECT_EQ(c.added[0].regions, 1u);
  ASSERT_EQ(c.removed.size(), 1u);
  EXPECT_EQ(c.removed[0].name, "b");
  EXPECT_EQ(c.unnamed_regions, (Change{0, 0}));
}

// Lists of changes run from the largest change to the smallest, equal ones
// by key.
TEST(CompareRuns, ListsTheLargestChangeFirst) {
  RunRecords before = small_run("old", 300, "b");
  RunRecords after = small_run("new", 300, "b");
  const auto tile = [](std::uint16_t physical, std::uint32_t cycles) {
    return quarn_package::TileProfile{
        .physical_tile = physical,
        .samples = {test::cycle_sample(0, quarn_package::ProfileStepKind::Compute, 0, cycles)}};
  };
  before.report->tiles = {tile(0, 100), tile(2, 100), tile(4, 100), tile(6, 100)};
  after.report->tiles = {tile(0, 110), tile(2, 150), tile(4, 100), tile(6, 90)};
  const Comparison c = compare_runs(before, after);
  std::vector<std::uint64_t> keys;
  for (const auto& change : c.tiles) keys.push_back(change.key);
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{2, 0, 6}));
  EXPECT_EQ(difference(c.tiles[2].value), -10);
  EXPECT_EQ(magnitude(c.tiles[2].value), 10u);
}

// The phases of the sample graph with more or fewer layers: those of the
// extra layer are in one run only, and the final phase meets the final phase.
TEST(CompareRuns, MatchesPhasesByKindAndLabel) {
  const Comparison comparison = compare_runs(sample_run("two", 2), sample_run("three", 3));
  ASSERT_FALSE(comparison.phases.empty());
  const AlignedPhase& last = comparison.phases.back();
  EXPECT_EQ(last.label, "final norm");
  ASSERT_TRUE(last.before && last.after);
  EXPECT_EQ(last.before->phase, 48u);
  EXPECT_EQ(last.after->phase, 71u);
  std::size_t matched = 0, after_only = 0;
  for (const auto& phase : comparison.phases) {
    if (phase.before && phase.after) {
      ++matched;
      EXPECT_EQ(phase_key_name({phase.before->phase, phase.kind, phase.label})
                    .substr(std::to_string(phase.before->phase).size() + 6),
                phase_key_name({phase.after->phase, phase.kind, phase.label})
                    .substr(std::to_string(phase.after->phase).size() + 6));
    }
    if (!phase.before) {
      ++after_only;
      EXPECT_NE(phase.label.find("layer 2"), std::string::npos) << phase.label;
    }
  }
  EXPECT_EQ(matched, 49u);
  EXPECT_EQ(after_only, 23u);
}

TEST(CompareRuns, CountsPhasesInOneRunOnly) {
  const struct {
    std::uint32_t before, after;
    std::size_t matched, only_before, only_after;
  } cases[] = {{2, 2, 49, 0, 0}, {2, 3, 49, 0, 23}, {3, 2, 49, 23, 0}, {1, 3, 26, 0, 46}};
  for (const auto& test : cases) {
    const Comparison c = compare_runs(sample_run("before", test.before), sample_run("after", test.after));
    std::size_t matched = 0, only_before = 0, only_after = 0;
    for (const auto& phase : c.phases) {
      matched += phase.before && phase.after;
      only_before += phase.before && !phase.after;
      only_after += !phase.before && phase.after;
      EXPECT_FALSE(phase.before && phase.before->longest_tile_cycles);  // no reports
    }
    EXPECT_EQ(matched, test.matched) << test.before << " against " << test.after;
    EXPECT_EQ(only_before, test.only_before) << test.before << " against " << test.after;
    EXPECT_EQ(only_after, test.only_after) << test.before << " against " << test.after;
    EXPECT_FALSE(c.time);
    EXPECT_FALSE(c.memory);
  }
}

// Without a graph or report, the phases are numbered from the memory
// profile's timeline and matched by position.
TEST(CompareRuns, NumbersPhasesFromTheMemoryProfileAlone) {
  RunRecords before = small_run("old", 300, "b");
  RunRecords after = small_run("new", 300, "b");
  before.report.reset();
  after.report.reset();
  after.memory->tiles[1].regions[0].live_until = 0;
  const Comparison c = compare_runs(before, after);
  EXPECT_FALSE(c.time);
  EXPECT_TRUE(c.tiles.empty());
  ASSERT_EQ(c.phases.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(c.phases[i].kind, "");
    ASSERT_TRUE(c.phases[i].before && c.phases[i].after);
    EXPECT_EQ(c.phases[i].before->phase, i);
    EXPECT_FALSE(c.phases[i].before->longest_tile_cycles);
  }
  EXPECT_EQ(c.phases[0].after->bytes_live, 0x240u);
  EXPECT_EQ(c.phases[1].after->bytes_live, 0x140u);
  EXPECT_EQ(c.peak_all_tiles, (Change{0x240, 0x240}));
}

// Regions named after their tensor number are counted, not matched by name.
TEST(CompareRuns, CountsUnnamedRegions) {
  RunRecords before = small_run("old", 300, "b");
  RunRecords after = small_run("new", 300, "c");
  const auto add = [](RunRecords& records, std::string name, std::optional<std::uint64_t> tensor) {
    auto region = records.memory->tiles[0].regions[0];
    region.name = std::move(name);
    region.tensor = tensor;
    records.memory->tiles[0].regions.push_back(region);
  };
  add(before, "tensor 15 home", 15);
  add(before, "tensor 4 staging for phase 1", 4);
  add(after, "tensor 16 home", 16);
  add(after, "d", std::nullopt);
  add(after, "tensor 3 home", 9);  // not its own tensor's number: a name like any other
  const Comparison comparison = compare_runs(before, after);
  EXPECT_EQ(comparison.unnamed_regions, (Change{2, 1}));
  ASSERT_EQ(comparison.added.size(), 3u);
  EXPECT_EQ(comparison.added[0].name, "c");
  EXPECT_EQ(comparison.added[2].name, "tensor 3 home");
  ASSERT_EQ(comparison.removed.size(), 1u);
  EXPECT_EQ(comparison.removed[0].name, "b");
}

}  // namespace
}  // namespace quarn_inspect
