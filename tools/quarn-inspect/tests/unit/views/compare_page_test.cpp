// Two runs compared: what changed, and when runs cannot be compared.
#include "views/compare_page.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "errors.hpp"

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
  return CycleSample{.step = ProfileStep{.local_index = 0,
                                         .phase = phase,
                                         .epoch = 0,
                                         .operation = "op",
                                         .kind = kind,
                                         .kernel = "",
                                         .metadata = {}},
                     .start_cycle = start,
                     .end_cycle = end};
}

RunRecords run(const std::string& folder, std::uint32_t slow_end, const std::string& region_name) {
  RunRecords records;
  records.folder = folder;
  records.report = ProfileReport{
      .clock_hz = 1000,
      .tiles = {TileProfile{.physical_tile = 0,
                            .samples = {sample(0, ProfileStepKind::Compute, 0, 100),
                                        sample(1, ProfileStepKind::Exchange, 100, slow_end)}},
                TileProfile{.physical_tile = 2, .samples = {sample(0, ProfileStepKind::Compute, 0, 100)}}}};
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

TEST(Compare, ReportsWhatChanged) {
  const RunRecords before = run("old", 300, "b");
  const RunRecords after = run("new", 250, "c");
  ASSERT_FALSE(incomparable(before, after));
  const std::string text = compare_text(before, after, 5);
  EXPECT_NE(text.find("span in cycles: 300 -> 250 (-50, -16.67%)"), std::string::npos) << text;
  EXPECT_NE(text.find("Exchange            200           150  -50\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      1                  200    150     -50  phase 1 exchange"), std::string::npos)
      << text;
  EXPECT_NE(text.find("no tile changed its peak"), std::string::npos) << text;
  EXPECT_NE(text.find("1 region names added, 1 removed"), std::string::npos) << text;
  EXPECT_NE(text.find("    added       c  1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  removed       b  1\n"), std::string::npos) << text;
  const std::string html = compare_html(before, after, 5);
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<td class=\"less\">-50</td>"), std::string::npos);
  EXPECT_NE(html.find("<h2>Regions added and removed</h2>"), std::string::npos);
}

TEST(Compare, DifferentTilesAreNotComparable) {
  const RunRecords before = run("old", 300, "b");
  RunRecords after = run("new", 300, "b");
  after.report->tiles.pop_back();
  EXPECT_EQ(incomparable(before, after), "cannot compare old and new: their reports have 2 and 1 tiles");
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

}  // namespace
}  // namespace quarn_inspect
