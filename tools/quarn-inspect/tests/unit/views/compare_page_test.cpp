// Two runs compared: what changed, and when runs cannot be compared.
#include "views/compare_page.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cycle_samples.hpp"
#include "errors.hpp"
#include "quarn/sample/sample_graph.hpp"

namespace quarn_inspect {
namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;
using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

CycleSample sample(std::uint32_t phase, ProfileStepKind kind, std::uint32_t start, std::uint32_t end) {
  return test::cycle_sample(phase, kind, start, end);
}

// The two parameters are the differences the tests play with. slow_end moves the end of one
// exchange on physical tile 0, and region_name renames one region without touching its size.
// Everything else is the same in each call, so a comparison of two such runs shows changes from
// these two alone.
RunRecords run(const std::string& folder, std::uint32_t slow_end, const std::string& region_name) {
  RunRecords records;
  records.folder = folder;
  // The exchange starts at cycle 100 and the second tile is done by then, so slow_end is also the
  // last cycle of the whole run. With 300 the span is 300 cycles and the exchange takes 200. It
  // must stay above 100, or the exchange would end before it starts.
  records.report = ProfileReport{
      .clock_hz = 1000,
      .tiles = {TileProfile{.physical_tile = 0,
                            .samples = {sample(0, ProfileStepKind::Compute, 0, 100),
                                        sample(1, ProfileStepKind::Exchange, 100, slow_end)}},
                TileProfile{.physical_tile = 2, .samples = {sample(0, ProfileStepKind::Compute, 0, 100)}}}};
  // Tensor is left empty, so these regions are matched by their names and not counted as unnamed
  // ones.
  const auto region = [](std::uint32_t size, std::string name) {
    return MemoryRegion{.address = 0x60000,
                        .size = size,
                        .category = "home",
                        .name = std::move(name),
                        .tensor = {},
                        .live_from = 0,
                        .live_until = 1};
  };
  // Logical tile 1 sits on physical tile 2, the same physical tiles as in the report above. Both
  // tiles hold a region "a", which therefore never shows up as added or removed.
  records.memory = MemoryProfile{
      .memory_base = 0x4C000,
      .memory_size = 0x9C000,
      .tiles = {TileMemory{.logical_tile = 0,
                           .physical_tile = 0,
                           .regions = {region(0x100, "a"), region(0x40, region_name)}},
                TileMemory{.logical_tile = 1, .physical_tile = 2, .regions = {region(0x100, "a")}}}};
  // The count covers phases 0 and 1 used by the samples. No phase keys are filled in, so the
  // phases of these runs have no labels.
  records.phase_count = 2;
  return records;
}

TEST(Compare, ReportsWhatChanged) {
  const RunRecords before = run("old", 300, "b");
  const RunRecords after = run("new", 250, "c");
  // An empty optional means the runs can be compared; otherwise it holds the reason. Stopping here
  // keeps later failures from hiding that reason.
  ASSERT_FALSE(incomparable(before, after));
  const std::string text = compare_text(compare_runs(before, after), 5);
  // The slow exchange ends at 300 before and at 250 after: 50 cycles less, and 50 / 300 is 16.67%.
  EXPECT_NE(text.find("span in cycles: 300 -> 250 (-50, -16.67%)"), std::string::npos) << text;
  // Both exchanges start at cycle 100, so 300 - 100 = 200 cycles become 250 - 100 = 150.
  EXPECT_NE(text.find("Exchange            200           150  -50\n"), std::string::npos) << text;
  EXPECT_NE(text.find("2 phases before, 2 after: 2 matched by kind and label, 0 only before, 0 only after"),
            std::string::npos)
      << text;
  // The row ends in two spaces because the label column after the change is empty here.
  EXPECT_NE(
      text.find(
          "             1            1  exchange                                200    150     -50  \n"),
      std::string::npos)
      << text;
  // Renaming "b" to "c" keeps the size 0x40, so the memory in use on each tile is the same in both
  // runs.
  EXPECT_NE(text.find("no tile changed its peak"), std::string::npos) << text;
  EXPECT_NE(text.find("1 region names added, 1 removed"), std::string::npos) << text;
  EXPECT_NE(text.find("    added       c  1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  removed       b  1\n"), std::string::npos) << text;
  const std::string html = compare_html(compare_runs(before, after), 5);
  // Searching backwards from position 0 can match at the very start alone, which makes this a
  // "starts with" check.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<td class=\"less\">-50</td>"), std::string::npos);
  EXPECT_NE(html.find("<h2>Regions added and removed</h2>"), std::string::npos);
}

TEST(Compare, DifferentTilesAreNotComparable) {
  const RunRecords before = run("old", 300, "b");
  RunRecords after = run("new", 300, "b");
  // Just the report loses a tile; the memory profile still has two, so the refusal has to come
  // from the reports.
  after.report->tiles.pop_back();
  EXPECT_EQ(incomparable(before, after), "cannot compare old and new: their reports have 2 and 1 tiles");
  // Built anew for each case, so that one difference at a time is left and the message can be tied
  // to it.
  after = run("new", 300, "b");
  after.memory->tiles[1].physical_tile = 5;
  EXPECT_EQ(incomparable(before, after),
            "cannot compare old and new: their memory profiles map tiles differently (tiles[1])");
  after = run("new", 300, "b");
  after.memory.reset();
  EXPECT_EQ(incomparable(before, after), "cannot compare old and new: only old has a memory profile");
}

TEST(Compare, LoadsAFolderAndRejectsAnEmptyOne) {
  const auto folder = std::filesystem::temp_directory_path() / "quarn_inspect_compare_empty";
  std::filesystem::create_directories(folder);
  EXPECT_THROW((void)load_run(folder.string()), InputError);
  EXPECT_THROW((void)load_run((folder / "absent").string()), InputError);
  std::filesystem::remove_all(folder);
}

// Alignments of key sequences: a longest common subsequence, the elements of
// one sequence only where they are.
TEST(Compare, AlignsSequencesAsADiff) {
  using Pairs = std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>>;
  // Stands for the side that lacks the element. Each expected pair is an index into before, then
  // an index into after.
  const auto none = std::optional<std::size_t>{};
  const struct {
    std::vector<std::string> before, after;
    Pairs expected;
  } cases[] = {
      {{"a", "b"}, {"a", "b"}, {{0, 0}, {1, 1}}},
      {{}, {"a"}, {{none, 0}}},
      {{"a"}, {}, {{0, none}}},
      // A layer added in the middle: the end still meets the end.
      {{"a", "b", "f"}, {"a", "b", "c", "d", "f"}, {{0, 0}, {1, 1}, {none, 2}, {none, 3}, {2, 4}}},
      {{"a", "b", "c"}, {"a", "c"}, {{0, 0}, {1, none}, {2, 1}}},
      {{"a", "b", "c"}, {"a", "x", "c"}, {{0, 0}, {1, none}, {none, 1}, {2, 2}}},
      {{"x", "a", "b"}, {"a", "b", "y"}, {{0, none}, {1, 0}, {2, 1}, {none, 2}}},
  };
  // The pairs are compared in order, so the place of unmatched elements is fixed too: where "b"
  // gives way to "x", the element of before comes first, as {1, none} and then {none, 1}.
  for (const auto& test : cases) EXPECT_EQ(align_sequences(test.before, test.after), test.expected);
}

// Fills in the phases and nothing else: with no report and no memory profile, a comparison of such
// runs rests on the schedule alone. Count and keys come from the same schedule and so agree.
RunRecords sample_run(const std::string& folder, std::uint32_t layers) {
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

// Two layers against three: the phases of the third layer are in the later run
// only, and the final phase meets the final phase.
TEST(Compare, MatchesPhasesByKindAndLabel) {
  const Comparison comparison = compare_runs(sample_run("two", 2), sample_run("three", 3));
  // back() on an empty list is undefined, so the test must stop here and not just record a
  // failure. The check of both optionals below guards their use in the same way.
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
      // Cuts off "phase " (6 characters) and the digits, so "phase 12 compute: x" leaves "
      // compute: x". The digits are counted for each side, since the same phase may be number 9 in
      // one run and 10 in the other.
      EXPECT_EQ(phase_key_name({phase.before->phase, phase.kind, phase.label})
                    .substr(std::to_string(phase.before->phase).size() + 6),
                phase_key_name({phase.after->phase, phase.kind, phase.label})
                    .substr(std::to_string(phase.after->phase).size() + 6));
    }
    if (!phase.before) {
      ++after_only;
      // Layers are numbered from 0, so "layer 2" is the third layer.
      EXPECT_NE(phase.label.find("layer 2"), std::string::npos) << phase.label;
    }
  }
  // The earlier run has phases 0 to 48, which makes 49, and all of them find a partner. The later
  // run has 49 + 23 = 72, numbered 0 to 71.
  EXPECT_EQ(matched, 49u);
  EXPECT_EQ(after_only, 23u);
  const std::string text = compare_text(comparison, 3);
  EXPECT_NE(
      text.find("49 phases before, 72 after: 49 matched by kind and label, 0 only before, 23 only after"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("  after     47  exchange                           -           -  layer 2 q projection\n"),
      std::string::npos)
      << text;
  // The limit passed above is 3, so of the 23 phases without a partner 3 are listed and 20 are
  // summed up in this line.
  EXPECT_NE(text.find("  and 20 more phases in one run only\n"), std::string::npos) << text;
  const Json json = compare_json(comparison);
  EXPECT_EQ(json["phases"].back()["before"]["phase"], 48u);
  EXPECT_EQ(json["phases"].back()["after"]["phase"], 71u);
  // Neither run has a report, so there are no cycles to compare.
  EXPECT_TRUE(json["time"].is_null());
}

TEST(Compare, NamesPhases) {
  EXPECT_EQ(phase_key_name({12, "compute", "layer 0 mlp up"}), "phase 12 compute: layer 0 mlp up");
  EXPECT_EQ(phase_key_name({11, "exchange", "layer 0 mlp up"}), "phase 11 exchange → layer 0 mlp up");
  EXPECT_EQ(phase_key_name({3, "exchange", ""}), "phase 3 exchange");
  EXPECT_EQ(phase_key_name({3, "", ""}), "phase 3");
}

// Regions named after their tensor number are counted, not matched by name;
// every list says how many it leaves out.
TEST(Compare, CountsUnnamedRegionsAndSaysWhatItLeavesOut) {
  RunRecords before = run("old", 300, "b");
  RunRecords after = run("new", 300, "c");
  // The region is copied by value before push_back, which may move the vector's storage and would
  // leave a reference into it dangling.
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
  // Before has tensors 15 and 4, after has 16. A region counts here when the number in its name
  // equals its tensor field; 3 against 9 does not, so that one goes through the matching by name.
  EXPECT_EQ(comparison.unnamed_regions, (Change{2, 1}));
  ASSERT_EQ(comparison.added.size(), 3u);
  EXPECT_EQ(comparison.added[0].name, "c");
  EXPECT_EQ(comparison.added[2].name, "tensor 3 home");
  ASSERT_EQ(comparison.removed.size(), 1u);
  EXPECT_EQ(comparison.removed[0].name, "b");
  const std::string text = compare_text(comparison, 1);
  EXPECT_NE(text.find("3 region names added, 1 removed"), std::string::npos) << text;
  EXPECT_NE(text.find("(named after their tensor number, not matched): 2 before, 1 after"),
            std::string::npos);
  // With a limit of 1, one of the three added names is shown and two are left out. The single
  // removed name fits, so no such line may appear for it.
  EXPECT_NE(text.find("  and 2 more added\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("more removed"), std::string::npos) << text;
  EXPECT_EQ(text.find("tensor 15"), std::string::npos) << text;
}

// Folders are refused from their small documents: which records they hold,
// and the tiles of tile_memory.json. The large documents are not read (here
// they are not even valid).
TEST(Compare, RefusesFromTheSmallDocuments) {
  const auto root = std::filesystem::temp_directory_path() / "quarn_inspect_compare_sketch";
  // Files left by an earlier run would change which records a folder holds, so the test starts
  // from nothing.
  std::filesystem::remove_all(root);
  // Writes one run folder and returns its path. An empty tile_memory or a false report leaves that
  // document out altogether. The streams are temporaries, closed at the end of their statements,
  // so the contents are on disk before a folder is read.
  const auto folder = [&](const std::string& name, const std::string& tile_memory, bool report) {
    const auto path = root / name;
    std::filesystem::create_directories(path);
    std::ofstream(path / "memory.json") << "not read";
    if (report) std::ofstream(path / "report.json") << "not read";
    if (!tile_memory.empty()) std::ofstream(path / "tile_memory.json") << tile_memory;
    return path.string();
  };
  const std::string two = R"({"memory_base": 4, "memory_size": 8, "tiles": [
      {"logical_tile": 0, "physical_tile": 0}, {"logical_tile": 1, "physical_tile": 2}]})";
  const std::string one =
      R"({"memory_base": 4, "memory_size": 8, "tiles": [{"logical_tile": 0, "physical_tile": 0}]})";
  // Differs from the first document in the physical tile of tiles[1] alone, 3 instead of 2, which
  // is the index the refusal names.
  const std::string moved = R"({"memory_base": 4, "memory_size": 8, "tiles": [
      {"logical_tile": 0, "physical_tile": 0}, {"logical_tile": 1, "physical_tile": 3}]})";
  const auto a = folder("a", two, true), b = folder("b", one, true), c = folder("c", moved, true),
             d = folder("d", two, false), e = folder("e", "", true);
  // Turns "no reason" into a word, so both outcomes can be compared as plain strings.
  const auto reason = [](const std::string& x, const std::string& y) {
    return incomparable(sketch_run(x), sketch_run(y)).value_or("comparable");
  };
  EXPECT_EQ(reason(a, b),
            "cannot compare " + a + " and " + b + ": their tile_memory.json describe 2 and 1 tiles");
  EXPECT_EQ(reason(a, c), "cannot compare " + a + " and " + c +
                              ": their tile_memory.json map tiles differently (tiles[1])");
  // Both folders have the same tile_memory.json, which leaves the absent report as the one
  // difference.
  EXPECT_EQ(reason(a, d), "cannot compare " + a + " and " + d + ": only " + a + " has a profile report");
  EXPECT_EQ(reason(a, a), "comparable");
  EXPECT_EQ(reason(a, e), "comparable");  // without tile_memory.json the records tell, once read
  const auto bad =
      folder("bad", R"({"memory_base": 4, "memory_size": 8, "tiles": [{"logical_tile": -1}]})", true);
  // Caught by hand because the text matters: it has to name the document and the place inside it.
  // ADD_FAILURE does not end the test, so the folders are still removed below.
  try {
    (void)sketch_run(bad);
    ADD_FAILURE() << "a malformed tile_memory.json was accepted";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()), (std::filesystem::path(bad) / "tile_memory.json").string() +
                                             ": tiles[0].logical_tile: expected an unsigned 16-bit integer");
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quarn_inspect
