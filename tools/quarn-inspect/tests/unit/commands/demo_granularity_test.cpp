// The demo at every granularity: one seed gives one simulated run, so the
// span, the cycles of every phase and of every tile in it, and the ranking of
// the phases agree at phase and at step granularity; at graph granularity,
// which has no profile steps, the demo says so and writes no trace or report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/demo.hpp"
#include "io/files.hpp"
#include "json_names.hpp"
#include "views/phase_table.hpp"

namespace quarn_inspect {
namespace {

using quarn_runtime::ProfileGranularity;

struct DemoRun {
  std::string printed;
  std::filesystem::path folder;
};

DemoRun run_at(ProfileGranularity granularity, const std::string& name) {
  DemoRun run;
  run.folder = std::filesystem::temp_directory_path() /
               ("quarn_inspect_granularity_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(run.folder);
  DemoOptions options;
  options.sample = quarn_sample::SampleOptions{.tiles = 8, .layers = 2, .seed = 3};
  options.folder = run.folder.string();
  options.granularity = granularity;
  std::ostringstream out, err;
  run_demo(options, CommandContext{out, err, false, 2});
  run.printed = out.str();
  return run;
}

// Cycles per (physical tile, phase), and the span.
struct Timing {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> cycles;
  std::uint64_t first = UINT64_MAX;
  std::uint64_t last = 0;
};

Timing timing(const quarn_package::ProfileReport& report) {
  Timing result;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      result.cycles[{tile.physical_tile, sample.step.phase}] += sample.end_cycle - sample.start_cycle;
      result.first = std::min<std::uint64_t>(result.first, sample.start_cycle);
      result.last = std::max<std::uint64_t>(result.last, sample.end_cycle);
    }
  }
  return result;
}

TEST(DemoGranularity, PhaseAndStepShareOneTimeBaseAndGraphWritesNoTrace) {
  std::map<ProfileGranularity, quarn_package::ProfileReport> reports;
  for (const auto& [granularity, name] :
       {std::pair{ProfileGranularity::Phase, "phase"}, std::pair{ProfileGranularity::Step, "step"}}) {
    const DemoRun run = run_at(granularity, name);
    reports[granularity] =
        read_json_file<quarn_package::ProfileReport>((run.folder / "report.simulated.json").string());
    std::filesystem::remove_all(run.folder);
  }
  const auto phase = timing(reports[ProfileGranularity::Phase]);
  const auto step = timing(reports[ProfileGranularity::Step]);
  ASSERT_FALSE(phase.cycles.empty());
  EXPECT_EQ(phase.first, step.first);
  EXPECT_EQ(phase.last, step.last);
  EXPECT_EQ(phase.cycles, step.cycles);

  // The same phases, with the same cycles, in the same order of length.
  const auto phase_rows_of = [&](ProfileGranularity granularity) {
    const auto rows = phase_rows(reports[granularity]);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranked;
    for (std::size_t index : longest_phases(rows, rows.size()))
      ranked.emplace_back(rows[index].phase, rows[index].longest_tile_cycles);
    return ranked;
  };
  EXPECT_EQ(phase_rows_of(ProfileGranularity::Phase), phase_rows_of(ProfileGranularity::Step));

  const DemoRun graph = run_at(ProfileGranularity::Graph, "graph");
  EXPECT_NE(graph.printed.find("profile: none at graph granularity, which has no profile steps: no layout, "
                               "result buffer, report or trace\n"),
            std::string::npos)
      << graph.printed;
  for (const char* file : {"trace.simulated.json", "report.simulated.json", "result.simulated.bin",
                           "layout.json", "profile.json"}) {
    EXPECT_FALSE(std::filesystem::exists(graph.folder / file)) << file;
  }
  EXPECT_TRUE(std::filesystem::exists(graph.folder / "memory.html"));
  std::filesystem::remove_all(graph.folder);
}

}  // namespace
}  // namespace quarn_inspect
