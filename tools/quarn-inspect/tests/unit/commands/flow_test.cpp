// The tool's side of the host flow on the sample graph: the JSON round trip
// of the sample and of every result, and the checks of tile programs named by
// their file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands/sample.hpp"
#include "commands/shared.hpp"
#include "errors.hpp"
#include "json_names.hpp"
#include "quarn/host/result_buffer.hpp"
#include "quarn/host/tile_memory.hpp"
#include "quarn/host/tile_profiles.hpp"
#include "quarn/host/tile_templates.hpp"

namespace quarn_inspect {
namespace {

// Built once, on first use, and shared by the tests as a constant; a test that changes the sample
// has to make its own.
const SampleDocuments& small_sample() {
  static const SampleDocuments sample =
      make_sample_documents(quarn_sample::SampleOptions{.tiles = 24, .layers = 3, .seed = 7});
  return sample;
}

// A failed read is recorded with its message and then yields a default value, so the caller's
// comparison still runs instead of reading a missing result.
template <class T>
T round_trip(const T& value) {
  auto read = quarn_json::read_document<T>(quarn_json::write_document(value));
  EXPECT_TRUE(read) << read.error().message();
  return read.value_or(T{});
}

// The document written straight from a record is the text of its JSON value.
template <class T>
void expect_same_text(const T& value) {
  // The two writers are compared at several depths, since they could agree on the layout at one
  // and differ at another.
  for (std::size_t depth : {std::size_t{2}, std::size_t{4}, quarn_json::ALL_LEVELS}) {
    EXPECT_EQ(quarn_json::write_document(value, depth), format_json(write_json(value), depth))
        << "inline depth " << depth;
  }
}

TEST(SampleJson, GraphAndProgramsReadBackEqual) {
  const SampleDocuments& sample = small_sample();
  EXPECT_EQ(round_trip(sample.graph), sample.graph);
  EXPECT_EQ(round_trip(sample.programs), sample.programs);
}

// Each result feeds the next, as in the real flow: programs give profile steps, these give the
// layout, and the layout gives a simulated buffer that is decoded into the report. Every result is
// read back, then its text is compared for both writers.
TEST(ResultJson, TemplatesProfileLayoutAndReportReadBackEqual) {
  const SampleDocuments& sample = small_sample();
  TemplatesDocument templates;
  templates.tiles =
      quarn_host::plan_templates(sample.programs.tiles, 0x4C018, true, {.threads = 2, .progress = {}})
          .value();
  // Without plans and runs the round trip would compare empty lists and say nothing about their
  // fields.
  ASSERT_FALSE(templates.tiles.front().plans.empty());
  ASSERT_FALSE(templates.tiles.front().runs.empty());
  EXPECT_EQ(round_trip(templates), templates);

  ProfileDocument profile;
  profile.tiles =
      quarn_host::build_profile_steps(sample.graph.schedule, sample.programs.tiles,
                                      quarn_runtime::ProfileGranularity::Step, {.threads = 2, .progress = {}})
          .value();
  EXPECT_EQ(round_trip(profile), profile);
  const auto layout = quarn_host::profile_layout(profile.tiles, 16, false);
  EXPECT_EQ(round_trip(layout), layout);
  const auto report = quarn_host::decode_result_buffer(layout, quarn_host::simulate_result_buffer(layout),
                                                       {.clock_hz = 1500000000})
                          .value();
  EXPECT_EQ(round_trip(report), report);

  expect_same_text(sample.graph);
  expect_same_text(sample.programs);
  expect_same_text(templates);
  expect_same_text(profile);
  expect_same_text(layout);
  expect_same_text(report);
  // Compared as text only; this description is not read back here.
  expect_same_text(unwrap(quarn_host::describe_tile_memory(sample.graph)));
}

TEST(CheckTileInputs, NamesTheFileAndThePath) {
  // A sample of its own, because the test edits the programs.
  SampleDocuments sample =
      make_sample_documents(quarn_sample::SampleOptions{.tiles = 2, .layers = 1, .seed = 1});
  EXPECT_NO_THROW(check_tile_inputs(&sample.graph, sample.programs, "programs.json"));
  // Tile 1's program now claims tile 0, which tiles[0] already has. The check below passes no
  // graph, so a duplicate must be found from the programs alone.
  sample.programs.tiles[1].program.tile = 0;
  try {
    // Reached only if nothing was thrown. FAIL also returns from the test, so the second case is
    // then not run.
    check_tile_inputs(nullptr, sample.programs, "programs.json");
    FAIL() << "accepted";
  } catch (const LibraryError& error) {
    EXPECT_STREQ(error.what(),
                 "programs.json: tiles[1].program.tile: tile 0 already has a program (tiles[0])");
    EXPECT_EQ(error.kind(), quarn_runtime::ErrorKind::InvalidInput);
    EXPECT_EQ(error.exit_status(), 2);
  }
  // Programs of a graph of more tiles: a mismatch, bad input all the same.
  sample.programs.tiles[1].program.tile = 5;
  // This case needs the graph, as the limit is its tile count: with 2 tiles only 0 and 1 are
  // valid, so 5 is refused. The error kind differs from the duplicate's, but the exit status is 2
  // for both.
  try {
    check_tile_inputs(&sample.graph, sample.programs, "programs.json");
    FAIL() << "accepted";
  } catch (const LibraryError& error) {
    EXPECT_STREQ(error.what(),
                 "programs.json: tiles[1].program.tile: tile 5 is not below the schedule's tile_count 2");
    EXPECT_EQ(error.kind(), quarn_runtime::ErrorKind::Mismatch);
    EXPECT_EQ(error.exit_status(), 2);
  }
}

}  // namespace
}  // namespace quarn_inspect

namespace quarn_inspect {
namespace {

// Without --out a command only prints: run in an empty folder, the commands
// that write documents leave it empty.
TEST(Commands, WithoutOutWriteNothing) {
  const auto folder = std::filesystem::temp_directory_path() / "quarn_inspect_without_out";
  // Clears what an interrupted earlier run may have left, which would otherwise count as output of
  // the first command.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The working folder belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const std::string graph = std::string(QUARN_INSPECT_FIXTURES) + "/small/graph.json";
  const std::string programs = std::string(QUARN_INSPECT_FIXTURES) + "/small/programs.json";
  const std::string layout = std::string(QUARN_INSPECT_FIXTURES) + "/expected/layout.json";
  const std::string profile = std::string(QUARN_INSPECT_FIXTURES) + "/expected/profile.json";
  const std::vector<std::vector<std::string>> commands{
      {"sample", "--tiles", "2"}, {"place", graph, "--code-size", "0x8000", "--programs", programs},
      {"templates", programs},    {"simulate", layout, profile, programs},
      {"memory", graph},
  };
  for (const auto& command : commands) {
    // The first element stands for the program name. The other pointers borrow from the strings in
    // `commands`, which outlive the call.
    std::vector<const char*> argv{"quarn-inspect"};
    for (const auto& argument : command) argv.push_back(argument.c_str());
    std::ostringstream out, err;
    // EXPECT rather than ASSERT, so that a failing command does not leave the test before the
    // working folder is restored.
    EXPECT_EQ(run(static_cast<int>(argv.size()), argv.data(), out, err), 0)
        << command[0] << ": " << err.str();
    // The folder is not emptied between commands, so a file written by one also fails the check
    // for those after it; the first failure names the command at fault.
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << command[0] << " wrote into the working folder";
  }
  // Leaves the folder before deleting it, since some platforms refuse to remove the current one.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quarn_inspect
