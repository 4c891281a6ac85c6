// The trace in the Chrome Trace Event Format and the profile summary.
#include "views/trace.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace quarn_inspect {
namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;

ProfileStep step(std::uint32_t index, ProfileStepKind kind, std::string operation,
                 std::vector<quarn_package::ProfileMetadata> metadata = {}) {
  return ProfileStep{.local_index = index,
                     .phase = 3,
                     .epoch = 1,
                     .operation = std::move(operation),
                     .kind = kind,
                     .kernel = kind == ProfileStepKind::Compute ? "add_u32" : "",
                     .metadata = std::move(metadata)};
}

ProfileReport sample_report() {
  return ProfileReport{
      .clock_hz = 1000000000,
      .tiles = {TileProfile{
                    .physical_tile = 64,
                    .samples = {CycleSample{.step = step(0, ProfileStepKind::Synchronization, "sync before x",
                                                         {{"active", "true"}, {"active", "false"}}),
                                            .start_cycle = 1000,
                                            .end_cycle = 1500},
                                CycleSample{.step = step(1, ProfileStepKind::Compute, "layer 3 GeLU",
                                                         {{"role", "activation"}}),
                                            .start_cycle = 1500,
                                            .end_cycle = 4000}}},
                TileProfile{.physical_tile = 2,
                            .samples = {CycleSample{.step = step(0, ProfileStepKind::Idle, "idle"),
                                                    // The 32-bit counter wrapped during the step.
                                                    .start_cycle = 0xFFFFFF00,
                                                    .end_cycle = 0x100}}}}};
}

TEST(ChromeTrace, TracksEventsAndArguments) {
  const Json trace = chrome_trace(sample_report(), TraceOptions{.simulated = true, .source = "buffer.bin"});
  const Json& events = trace["traceEvents"];
  // Process name and order, two metadata events per tile, three samples, the
  // phase process's four metadata events (one track) and its one phase.
  ASSERT_EQ(events.size(), 2u + 2u * 2u + 3u + 4u + 1u);
  EXPECT_EQ(events[0]["args"]["name"], "carrow (simulated profile)");
  EXPECT_EQ(events[2].dump(),
            R"({"name":"thread_name","ph":"M","pid":0,"tid":64,"args":{"name":"physical tile 64"}})");
  EXPECT_EQ(events[3].dump(),
            R"({"name":"thread_sort_index","ph":"M","pid":0,"tid":64,"args":{"sort_index":64}})");

  const Json& sync = events[6];
  EXPECT_EQ(sync["name"], "sync before x");
  EXPECT_EQ(sync["cat"], "Synchronization");
  EXPECT_EQ(sync["ph"], "X");
  EXPECT_EQ(sync["tid"], 64);
  EXPECT_DOUBLE_EQ(sync["ts"].get<double>(), 1.0);   // 1000 cycles at 1 GHz
  EXPECT_DOUBLE_EQ(sync["dur"].get<double>(), 0.5);  // 500 cycles
  // What every sample of the operation shares, so viewers group them.
  EXPECT_EQ(sync["args"].dump(), R"json({"active":"true","active (2)":"false","step.epoch":1})json");
  EXPECT_EQ(events[7]["args"]["step.kernel"], "add_u32");
  EXPECT_EQ(events[8]["tid"], 2);
  EXPECT_NEAR(events[8]["dur"].get<double>(), 0.512, 1e-3);  // 0x200 cycles across the wrap

  // Every sample is in phase 3; its slice spans them all on the phase track.
  EXPECT_EQ(events[events.size() - 3]["args"]["name"], "global phases");
  const Json& phase = events.back();
  EXPECT_EQ(phase["name"], "phase 3 exchange: layer 3 GeLU");
  EXPECT_EQ(phase["pid"], 1);
  EXPECT_EQ(phase["cat"], "exchange");
  EXPECT_EQ(phase["ts"].get<double>(), 1.0);
  EXPECT_NEAR(phase["dur"].get<double>(), 4294966.552, 1e-3);
  EXPECT_EQ(phase["args"]["tiles"], 2);
  EXPECT_EQ(phase["args"]["longest_physical_tile"], 64);
  EXPECT_EQ(trace["displayTimeUnit"], "ns");
  EXPECT_EQ(trace["otherData"].dump(), R"({"clock_hz":1000000000,"simulated":true,"source":"buffer.bin"})");
}

// With full arguments a slice also carries its own phase, index and cycles;
// known logical tiles name the tracks too.
TEST(ChromeTrace, FullArgumentsAndLogicalTiles) {
  const Json trace = chrome_trace(
      sample_report(),
      TraceOptions{.simulated = false, .source = "", .full_args = true, .logical_tiles = {{64, 1}, {2, 0}}});
  const Json& events = trace["traceEvents"];
  EXPECT_EQ(events[2]["args"]["name"], "physical tile 64 (logical tile 1)");
  EXPECT_EQ(
      events[6]["args"].dump(),
      R"json({"active":"true","active (2)":"false","step.epoch":1,"step.phase":3,"step.local_index":0,)json"
      R"json("start_cycle":1000,"end_cycle":1500})json");
}

// Phases whose samples overlap in time go to separate phase tracks; each
// phase slice spans exactly its samples on all tiles, and an exchange is named
// after the compute phase it feeds.
TEST(ChromeTrace, PhaseSlicesHoldTheirSamples) {
  using K = ProfileStepKind;
  const auto at = [](std::uint32_t phase, K kind, std::string operation, std::uint32_t start,
                     std::uint32_t end) {
    auto sample =
        CycleSample{.step = step(0, kind, std::move(operation)), .start_cycle = start, .end_cycle = end};
    sample.step.phase = phase;
    return sample;
  };
  const ProfileReport report{
      .clock_hz = 1000000000,
      .tiles = {TileProfile{.physical_tile = 0,
                            .samples = {at(1, K::Exchange, "x", 100, 200), at(2, K::Compute, "mm", 200, 300),
                                        at(3, K::Compute, "add", 300, 350)}},
                TileProfile{.physical_tile = 1,
                            .samples = {at(1, K::Exchange, "x", 100, 260), at(2, K::Compute, "mm", 260, 330),
                                        at(3, K::Compute, "add", 330, 400)}}}};
  const Json trace = Json::parse(chrome_trace_text(report, TraceOptions{}));
  std::map<std::string, std::pair<double, double>> phases;
  std::map<std::string, std::int64_t> tracks;
  for (const auto& event : trace["traceEvents"]) {
    if (event["ph"] != "X" || event["pid"] != 1) continue;
    const double ts = event["ts"].get<double>();
    phases[event["name"].get<std::string>()] = {ts, ts + event["dur"].get<double>()};
    tracks[event["name"].get<std::string>()] = event["tid"].get<std::int64_t>();
  }
  const std::map<std::string, std::pair<double, double>> expected{{"phase 1 exchange \u2192 mm", {0.1, 0.26}},
                                                                  {"phase 2 compute: mm", {0.2, 0.33}},
                                                                  {"phase 3 compute: add", {0.3, 0.4}}};
  ASSERT_EQ(phases.size(), expected.size());
  for (const auto& [name, span] : expected) {
    ASSERT_TRUE(phases.contains(name)) << name;
    // Within the time grid: an eighth of a cycle at 1 GHz.
    EXPECT_NEAR(phases[name].first, span.first, 1.25e-4) << name;
    EXPECT_NEAR(phases[name].second, span.second, 1.25e-4) << name;
  }
  EXPECT_EQ(tracks["phase 1 exchange \u2192 mm"], 0);
  EXPECT_EQ(tracks["phase 2 compute: mm"], 1);
  EXPECT_EQ(tracks["phase 3 compute: add"], 0);
}

TEST(ChromeTrace, TextHasOneEventPerLine) {
  const std::string text = chrome_trace_text(sample_report(), TraceOptions{});
  EXPECT_NE(text.find("\n    {\"name\": \"layer 3 GeLU\", \"cat\": \"Compute\", \"ph\": \"X\", \"ts\": 1.5, "
                      "\"dur\": 2.5, \"pid\": 0, \"tid\": 64, \"args\": {\"role\": \"activation\", "),
            std::string::npos)
      << text;
  EXPECT_EQ(Json::parse(text), chrome_trace(sample_report(), TraceOptions{}));
}

// The text form writes sample events itself: it must be exactly the JSON
// form as format_json writes it, with shared and with full arguments, for
// repeated names, texts that need escaping and operations whose samples
// differ or agree.
TEST(ChromeTrace, TextIsTheFormattedJson) {
  ProfileReport report = sample_report();
  auto& samples = report.tiles[0].samples;
  samples.push_back(CycleSample{.step = step(2, ProfileStepKind::Compute, "layer 3 GeLU",
                                             {{"role", "activation"}, {"note", "\u00b5s \"quoted\"\n"}}),
                                .start_cycle = 4000,
                                .end_cycle = 4100});
  samples.push_back(CycleSample{.step = step(3, ProfileStepKind::Compute, "layer 3 GeLU",
                                             {{"role", "activation"}, {"note", "\u00b5s \"quoted\"\n"}}),
                                .start_cycle = 4100,
                                .end_cycle = 4133});
  samples.push_back(CycleSample{.step = step(4, ProfileStepKind::Exchange, "exchange \"a\"\t\u2192 b",
                                             {{"x", "1"}, {"x", "2"}, {"x (2)", "3"}}),
                                .start_cycle = 4133,
                                .end_cycle = 4200});
  for (const bool full : {false, true}) {
    const TraceOptions options{.simulated = true, .source = "buffer.bin", .full_args = full};
    EXPECT_EQ(chrome_trace_text(report, options), format_json(chrome_trace(report, options), 2))
        << "full_args " << full;
  }
}

// Sample boundaries at awkward cycles of a 1.5 GHz clock: each slice's
// ts + dur, parsed back as doubles, is exactly the next slice's ts, and a
// nested slice's ends lie within its parent's.
TEST(ChromeTrace, TimesMeetExactlyAfterParsing) {
  ProfileReport report{.clock_hz = 1500000000, .tiles = {TileProfile{.physical_tile = 5, .samples = {}}}};
  std::uint32_t cycle = 0x3FFFF000;
  for (std::uint32_t index = 0; index < 500; ++index) {
    const std::uint32_t length = 1 + (index * 7919u) % 4093u;
    report.tiles[0].samples.push_back(CycleSample{.step = step(index, ProfileStepKind::Compute, "op"),
                                                  .start_cycle = cycle,
                                                  .end_cycle = cycle + length});
    cycle += length;
  }
  const Json parsed = Json::parse(chrome_trace_text(report, TraceOptions{}));
  std::vector<std::pair<double, double>> slices;
  for (const auto& event : parsed["traceEvents"]) {
    if (event["ph"] == "X" && event["pid"] == 0) slices.emplace_back(event["ts"], event["dur"]);
  }
  ASSERT_EQ(slices.size(), 500u);
  for (std::size_t index = 0; index + 1 < slices.size(); ++index) {
    EXPECT_EQ(slices[index].first + slices[index].second, slices[index + 1].first) << index;
    EXPECT_GT(slices[index].second, 0.0) << index;
  }
}

TEST(ReportSummary, Text) {
  EXPECT_EQ(report_summary(sample_report(), true, 2),
            "simulated profile: 2 tiles, 3 samples, clock 1,000,000,000 Hz\n"
            "span: cycles 1,000..4,294,967,552 (4,294,966,552 cycles, 4294966.55 \u00b5s)\n"
            "cycles by kind (all 2 tiles): Compute 2,500; Idle 512; Synchronization 500\n"
            "longest samples:\n"
            "  physical tile  step index     kind  cycles  operation\n"
            "             64           1  Compute   2,500  layer 3 GeLU\n"
            "              2           0     Idle     512  idle\n");
}

}  // namespace
}  // namespace quarn_inspect
