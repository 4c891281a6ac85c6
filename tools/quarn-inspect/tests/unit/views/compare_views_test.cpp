// Two runs compared, as text, page and compare.json.
#include <gtest/gtest.h>

#include "compare/small_runs.hpp"
#include "views/compare_json.hpp"
#include "views/compare_page.hpp"
#include "views/compare_text.hpp"

namespace quarn_inspect {
namespace {

using test::sample_run;
using test::small_run;

// Builds pairs of runs, aligns them with compare_runs() and looks for exact pieces of the text,
// the HTML page and the JSON made from the result. The views take the finished Comparison, not the
// runs, and the number passed to the text and page views limits how many entries a list shows. The
// needles include column spacing and line ends, so a change of column width or row ending fails
// here even when the figures are right.
TEST(CompareViews, ReportsWhatChanged) {
  const RunRecords before = small_run("old", 300, "b");
  const RunRecords after = small_run("new", 250, "c");
  // Stops the test here if the two runs cannot be compared, as the checks below would then say
  // nothing about the views.
  ASSERT_FALSE(incomparable(before, after));
  const std::string text = compare_text(compare_runs(before, after), 5);
  // The change is relative to the first run: 250 - 300 = -50, and -50 / 300 = -16.67%.
  EXPECT_NE(text.find("span in cycles: 300 -> 250 (-50, -16.67%)"), std::string::npos) << text;
  EXPECT_NE(text.find("Exchange            200           150  -50\n"), std::string::npos) << text;
  EXPECT_NE(text.find("2 phases before, 2 after: 2 matched by kind and label, 0 only before, 0 only after"),
            std::string::npos)
      << text;
  // The two phase columns hold the number in each run. The two spaces before the line end separate
  // the last figure from an empty label.
  EXPECT_NE(
      text.find(
          "             1            1  exchange                                200    150     -50  \n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("no tile changed its peak"), std::string::npos) << text;
  EXPECT_NE(text.find("1 region names added, 1 removed"), std::string::npos) << text;
  EXPECT_NE(text.find("    added       c  1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  removed       b  1\n"), std::string::npos) << text;
  const std::string html = compare_html(compare_runs(before, after), 5);
  // rfind() with position 0 can match only at the start, so this asks whether the page begins with
  // the doctype.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<td class=\"less\">-50</td>"), std::string::npos);
  EXPECT_NE(html.find("<h2>Regions added and removed</h2>"), std::string::npos);
}

// Two layers against three: the text counts the phases of one run only and
// lists the first of them; compare.json holds every aligned phase.
TEST(CompareViews, ShowsPhasesMatchedByKindAndLabel) {
  // Matching follows kind and label, not position: 72 - 49 = 23 phases are left over in the second
  // run and none in the first.
  const Comparison comparison = compare_runs(sample_run("two", 2), sample_run("three", 3));
  const std::string text = compare_text(comparison, 3);
  EXPECT_NE(
      text.find("49 phases before, 72 after: 49 matched by kind and label, 0 only before, 23 only after"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find("  after     47  exchange                           -           -  layer 2 q projection\n"),
      std::string::npos)
      << text;
  // With a limit of 3, three of the 23 unmatched phases are listed and 23 - 3 = 20 are only
  // counted.
  EXPECT_NE(text.find("  and 20 more phases in one run only\n"), std::string::npos) << text;
  const Json json = compare_json(comparison);
  // Phases count from 0, so 48 and 71 are the last ones of 49 and 72. They still pair up, although
  // the added layer shifts their numbers by 23.
  EXPECT_EQ(json["phases"].back()["before"]["phase"], 48u);
  EXPECT_EQ(json["phases"].back()["after"]["phase"], 71u);
  EXPECT_TRUE(json["time"].is_null());
}

// Regions named after their tensor number are counted, not listed; every
// list says how many it leaves out.
TEST(CompareViews, CountsUnnamedRegionsAndSaysWhatItLeavesOut) {
  RunRecords before = small_run("old", 300, "b");
  RunRecords after = small_run("new", 300, "c");
  // Adds a copy of the first region of tile 0 that differs only in name and tensor, so that tile
  // must already hold a region.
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
  const std::string text = compare_text(compare_runs(before, after), 1);
  // Added are "c", "d" and "tensor 3 home", whose tensor is 9; removed is "b". The other three new
  // regions carry their own tensor number and go into the separate count below.
  EXPECT_NE(text.find("3 region names added, 1 removed"), std::string::npos) << text;
  EXPECT_NE(text.find("(named after their tensor number, not matched): 2 before, 1 after"),
            std::string::npos);
  // The limit of 1 applies to each list by itself: one of three added names is shown and two are
  // left out, while the single removed name fits and gets no such line.
  EXPECT_NE(text.find("  and 2 more added\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("more removed"), std::string::npos) << text;
  EXPECT_EQ(text.find("tensor 15"), std::string::npos) << text;
}

}  // namespace
}  // namespace quarn_inspect
