// The demo's trace read back as any viewer reads it: a JSON document whose
// numbers are doubles, checked against the rules of the Chrome Trace Event
// Format and the nesting rule of complete events on every track.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/demo.hpp"
#include "io/files.hpp"
#include "json_names.hpp"

namespace quarn_inspect {
namespace {

// Runs the demo once into a temporary folder, parses the trace it writes and lets the two fixture
// tests read that shared document. One test groups the complete events by process and track, turns
// each into an interval of doubles and hands every track to a sweep that returns the text of the
// first overlap, or an empty string. The other checks the fields of the events and that named and
// used tracks agree. The sweep is also tested alone on hand-made intervals.
struct Slice {
  double start;
  double end;
  std::string name;
};

// Complete events on one track must be disjoint or properly nested: sorted by
// start (longer first), each slice either starts at or after the end of every
// open slice, or ends within the innermost one still open.
std::string nesting_problem(std::vector<Slice> slices) {
  // At equal starts the longer slice must come first, so that a parent is already open when its
  // child arrives; in the other order the parent would be reported as overlapping the child.
  std::sort(slices.begin(), slices.end(), [](const Slice& l, const Slice& r) {
    if (l.start != r.start) return l.start < r.start;
    if (l.end != r.end) return l.end > r.end;
    return l.name < r.name;
  });
  // Holds pointers into the sorted vector, which must not change from here on. Ends never grow
  // towards the top, so comparing with the innermost slice is enough.
  std::vector<const Slice*> open;
  for (const auto& slice : slices) {
    while (!open.empty() && open.back()->end <= slice.start) open.pop_back();
    // What is still open ends after this start, so a later end is a partial overlap: [1, 3) after
    // [0, 2) is reported, [1, 2) is nested.
    if (!open.empty() && slice.end > open.back()->end) {
      std::ostringstream text;
      // With the default six digits, an end of 1.0000000000000002 would print as 1 and hide the
      // overlap.
      text.precision(17);
      text << slice.name << " [" << slice.start << ", " << slice.end << ") overlaps " << open.back()->name
           << " [" << open.back()->start << ", " << open.back()->end << ")";
      return text.str();
    }
    open.push_back(&slice);
  }
  return "";
}

TEST(NestingRule, FindsAnOverlapOfAFewUlps) {
  EXPECT_EQ(nesting_problem({{0, 1, "a"}, {0.25, 0.5, "b"}, {1, 2, "c"}}), "");
  // The first end is the next double above 1, so "a" is still open when "b" starts: the rule has
  // no tolerance.
  EXPECT_NE(nesting_problem({{0, 1.0000000000000002, "a"}, {1, 2, "b"}}), "");
}

class DemoTrace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("quarn_inspect_trace_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    DemoOptions options;
    options.sample = quarn_sample::SampleOptions{.tiles = 16, .layers = 2, .seed = 1};
    options.folder = folder_.string();
    std::ostringstream out, err;
    run_demo(options, CommandContext{out, err, false, 2});
    trace_ = new Json(Json::parse(read_text_file((folder_ / "trace.simulated.json").string())));
  }
  static void TearDownTestSuite() {
    delete trace_;
    std::filesystem::remove_all(folder_);
  }
  static inline std::filesystem::path folder_;
  static inline Json* trace_ = nullptr;
};

TEST_F(DemoTrace, EveryTrackNests) {
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<Slice>> tracks;
  for (const auto& event : (*trace_)["traceEvents"]) {
    if (event["ph"] != "X") continue;
    const double ts = event["ts"].get<double>();
    // The end is the rounded double sum of start and duration, so a rounding error in the written
    // numbers shows up as an overlap.
    tracks[{event["pid"].get<std::int64_t>(), event["tid"].get<std::int64_t>()}].push_back(
        {ts, ts + event["dur"].get<double>(), event["name"].get<std::string>()});
  }
  ASSERT_EQ(tracks.size(), 17u);  // 16 tiles and the phase track
  for (const auto& [track, slices] : tracks) {
    EXPECT_EQ(nesting_problem(slices), "") << "pid " << track.first << " tid " << track.second;
  }
}

TEST_F(DemoTrace, FollowsTheEventFormat) {
  const Json& trace = *trace_;
  ASSERT_TRUE(trace.is_object());
  ASSERT_TRUE(trace["traceEvents"].is_array());
  std::set<std::pair<std::int64_t, std::int64_t>> named_tracks, used_tracks;
  std::set<std::int64_t> named_processes, used_processes;
  std::size_t phases = 0;
  for (const auto& event : trace["traceEvents"]) {
    ASSERT_TRUE(event["name"].is_string()) << event.dump();
    ASSERT_TRUE(event["pid"].is_number_integer()) << event.dump();
    ASSERT_TRUE(event["tid"].is_number_integer()) << event.dump();
    const auto track = std::make_pair(event["pid"].get<std::int64_t>(), event["tid"].get<std::int64_t>());
    if (event["ph"] == "M") {
      ASSERT_TRUE(event["args"].is_object()) << event.dump();
      if (event["name"] == "thread_name") named_tracks.insert(track);
      if (event["name"] == "process_name") named_processes.insert(track.first);
      continue;
    }
    ASSERT_EQ(event["ph"], "X") << event.dump();
    ASSERT_TRUE(event["ts"].is_number()) << event.dump();
    ASSERT_TRUE(event["dur"].is_number()) << event.dump();
    EXPECT_GE(event["dur"].get<double>(), 0.0) << event.dump();
    ASSERT_TRUE(event["cat"].is_string()) << event.dump();
    ASSERT_TRUE(event["args"].is_object()) << event.dump();
    used_tracks.insert(track);
    used_processes.insert(track.first);
    if (track.first == 1) ++phases;
  }
  // Equality works both ways: a slice on an unnamed track fails, and so does a named track without
  // slices.
  EXPECT_EQ(named_tracks, used_tracks);
  EXPECT_EQ(named_processes, used_processes);
  EXPECT_GT(phases, 10u);
  EXPECT_EQ(trace["displayTimeUnit"], "ns");
  EXPECT_EQ(trace["otherData"]["simulated"], true);
}

}  // namespace
}  // namespace quarn_inspect
