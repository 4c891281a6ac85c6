// The tool's host flow on the sample graph: the JSON round trip of the sample
// and of every result, the checks of tile programs, and the simulated result
// buffer.
#include "flow/flow.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "flow/demo.hpp"
#include "json.hpp"

namespace quarn_inspect {
namespace {

using quarn_package::ProfileStepKind;

// Built on first use and then shared by the tests of this program, which is why it is handed out
// as const. Tests that edit a sample make their own.
const SampleInputs& small_sample() {
  static const SampleInputs sample =
      make_sample_inputs(quarn_sample::SampleOptions{.tiles = 24, .layers = 3, .seed = 7});
  return sample;
}

// Needs a T that can be default constructed and compared. A failed read is recorded with its
// message and gives an empty T, so the test goes on instead of reading a value that is not there.
template <class T>
T round_trip(const T& value) {
  auto read = quarn_json::read_document<T>(quarn_json::write_document(value));
  EXPECT_TRUE(read) << read.error().message();
  return read.value_or(T{});
}

TEST(SampleJson, GraphAndProgramsReadBackEqual) {
  const SampleInputs& sample = small_sample();
  EXPECT_EQ(round_trip(sample.graph), sample.graph);
  EXPECT_EQ(round_trip(sample.programs), sample.programs);
}

// The results are made in the order of the tool's flow, each from the one before: profile, layout,
// buffer, report. Each is compared after its own round trip, so a failure points to one document
// type.
TEST(ResultJson, TemplatesProfileLayoutAndReportReadBackEqual) {
  const SampleInputs& sample = small_sample();
  TemplatesDocument templates;
  for (const auto& tile : sample.programs.tiles)
    templates.tiles.push_back(plan_tile_templates(tile, 0x4C018, true));
  // Empty lists would read back equal without testing the plans and runs at all. These checks stop
  // the test in that case.
  ASSERT_FALSE(templates.tiles.front().plans.empty());
  ASSERT_FALSE(templates.tiles.front().runs.empty());
  EXPECT_EQ(round_trip(templates), templates);

  std::ostringstream out, err;
  const CommandContext context{out, err, false, 2};
  const auto profile =
      profile_all(sample.graph.schedule, sample.programs, quarn_runtime::ProfileGranularity::Step, context);
  EXPECT_EQ(round_trip(profile), profile);
  const auto layout = profile_layout(profile, 16, false);
  EXPECT_EQ(round_trip(layout), layout);
  const auto buffer = simulate_result_buffer(layout);
  // The report is decoded from the layout made above, not from its copy read back, so a fault in
  // the layout's JSON does not spread to this check.
  const auto report = decode_result_buffer(layout, buffer, 1500000000, "buffer");
  EXPECT_EQ(round_trip(report), report);
}

// One profile is laid out in two encodings, and both must decode to the same report. The cycles
// are then checked on one of them, which covers the other because they are equal.
TEST(SimulatedBuffer, SynchronisationsEndTogetherAndEncodingsAgree) {
  const SampleInputs& sample = small_sample();
  std::ostringstream out, err;
  const CommandContext context{out, err, false, 2};
  const auto profile =
      profile_all(sample.graph.schedule, sample.programs, quarn_runtime::ProfileGranularity::Phase, context);

  const auto shared = profile_layout(profile, 0, true);
  const auto pairs = profile_layout(profile, 8, false);
  // With shared boundaries, n steps take n + 1 samples of 4 bytes, since the end of a step is the
  // start of the next. Three steps would take 16 bytes, against 24 as pairs of 8 bytes each, and
  // the second tile starts where the first one ends.
  EXPECT_EQ(shared.tiles[1].file_offset, 4 * (profile.tiles[0].steps.size() + 1));
  EXPECT_EQ(pairs.tiles[1].file_offset, 8 * profile.tiles[0].steps.size());
  const auto from_shared = decode_result_buffer(shared, simulate_result_buffer(shared), 1000, "a");
  const auto from_pairs = decode_result_buffer(pairs, simulate_result_buffer(pairs), 1000, "b");
  EXPECT_EQ(from_shared, from_pairs);
  // The simulation must give the same bytes for the same layout each time. Otherwise the two
  // reports above could differ for reasons other than the encoding.
  EXPECT_EQ(simulate_result_buffer(shared), simulate_result_buffer(shared));

  // Maps phase and epoch to the end cycle of the first tile that has this synchronisation.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> sync_ends;
  for (const auto& tile : from_shared.tiles) {
    std::uint32_t previous_end = 0;
    for (const auto& sample_ : tile.samples) {
      EXPECT_LE(sample_.start_cycle, sample_.end_cycle);
      // Steps of one tile may leave gaps but must not overlap. The previous end starts at 0 again
      // for each tile.
      EXPECT_GE(sample_.start_cycle, previous_end);
      previous_end = sample_.end_cycle;
      if (sample_.step.kind != ProfileStepKind::Synchronization) continue;
      // `emplace` leaves an existing entry alone, so the first tile sets the end cycle and later
      // tiles are compared with it. For the first tile the comparison is with its own value.
      const auto [entry, inserted] =
          sync_ends.emplace(std::pair{sample_.step.phase, sample_.step.epoch}, sample_.end_cycle);
      EXPECT_EQ(entry->second, sample_.end_cycle) << "phase " << sample_.step.phase;
    }
  }
  // Without a synchronisation step in the sample, the loop would have compared nothing and still
  // passed.
  EXPECT_FALSE(sync_ends.empty());
}

TEST(DecodeResultBuffer, TooShortNamesTheFileAndTheBytesNeeded) {
  // Two steps with boundary samples need 3 samples of 4 bytes, 12 in all. They start at output
  // offset 4 plus file offset 0, so the buffer must reach 16 bytes.
  quarn_runtime::ProfileLayout layout{
      .output_offset = 4,
      .tiles = {{.physical_tile = 64, .file_offset = 0, .steps = {{}, {}}, .boundary_samples = true}}};
  // One byte short of the 16 needed.
  const std::vector<std::uint8_t> buffer(15, 0);
  try {
    decode_result_buffer(layout, buffer, 1, "result.bin");
    FAIL() << "decoded";
  } catch (const InputError& error) {
    EXPECT_STREQ(
        error.what(),
        "result.bin: 15 bytes are too few for the layout: tiles[0] (physical tile 64) needs 16 bytes");
  }
  // Exactly 16 bytes are enough, and the three boundaries give one sample for each of the two
  // steps.
  EXPECT_EQ(decode_result_buffer(layout, std::vector<std::uint8_t>(16, 0), 1, "r").tiles[0].samples.size(),
            2u);
}

using quarn_compiler::LoweredTileStep;
using quarn_runtime::ExecutableGraph;

// One way to spoil valid programs. The edit is a plain function pointer, so the lambdas below
// cannot capture and take all they need from their arguments.
struct BrokenProgram {
  const char* name;
  // Breaks the programs and returns the message expected for them.
  std::string (*edit)(ProgramsDocument&, ExecutableGraph&);
};

class CheckPrograms : public ::testing::TestWithParam<BrokenProgram> {};

TEST_P(CheckPrograms, NamesTheStep) {
  // Made anew for each case because the edit changes it in place.
  SampleInputs sample = make_sample_inputs(quarn_sample::SampleOptions{.tiles = 2, .layers = 1, .seed = 1});
  // The sample must pass before the edit, so that the error afterwards can only come from the
  // edit.
  EXPECT_NO_THROW(check_programs(&sample.graph, sample.programs, "programs.json"));
  const std::string expected = GetParam().edit(sample.programs, sample.graph);
  try {
    check_programs(&sample.graph, sample.programs, "programs.json");
    FAIL() << "accepted";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()), expected);
  }
}

// Names the last step as it is at the time of the call, so an edit calls it after appending: with
// 5 steps after the append it gives steps[4].
std::string last_step(const ProgramsDocument& programs) {
  return "programs.json: tiles[0].program.steps[" +
         std::to_string(programs.tiles[0].program.steps.size() - 1) + "]";
}

// The sample's programs begin with a step of compute phase 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckPrograms,
    ::testing::Values(
        BrokenProgram{
            "TileBeyondCount",
            [](ProgramsDocument& p, ExecutableGraph&) -> std::string {
              // With a tile_count of 2 the valid tiles are 0 and 1, so 2 is the smallest value
              // refused.
              p.tiles[1].program.tile = 2;
              return "programs.json: tiles[1].program.tile: tile 2 is not below the schedule's tile_count 2";
            }},
        BrokenProgram{
            "TwoProgramsForOneTile",
            [](ProgramsDocument& p, ExecutableGraph&) -> std::string {
              p.tiles[1].program.tile = 0;
              return "programs.json: tiles[1].program.tile: tile 0 already has a program (tiles[0])";
            }},
        BrokenProgram{"PhaseBeyondSchedule",
                      [](ProgramsDocument& p, ExecutableGraph& g) -> std::string {
                        // Phases count from 0, so their number is itself the first index beyond
                        // the schedule. This is why both numbers in the message are equal.
                        const auto phases = std::to_string(g.schedule.phases.size());
                        p.tiles[0].program.steps.emplace_back(
                            LoweredTileStep::IdleCompute{.op = {}, .phase = g.schedule.phases.size()});
                        return last_step(p) + ".phase: phase " + phases + " is beyond the schedule's " +
                               phases + " phases";
                      }},
        BrokenProgram{
            "ExchangeStepInComputePhase",
            [](ProgramsDocument& p, ExecutableGraph&) -> std::string {
              // Replaces the first step and keeps its phase, so only the kind of the step
              // disagrees with the schedule.
              p.tiles[0].program.steps[0] = LoweredTileStep::Exchange{.phase = 0, .epoch = 0, .row = {}};
              return "programs.json: tiles[0].program.steps[0].phase: phase 0 is a compute phase, but the "
                     "step is an exchange step";
            }},
        BrokenProgram{
            "PhasesDecrease",
            [](ProgramsDocument& p, ExecutableGraph&) -> std::string {
              // Read before the append, since `back()` would then give the new step. Phase 0 is a
              // compute phase and suits an idle compute step, which leaves the order as the only
              // thing wrong.
              const auto previous = quarn_runtime::lowered_step_phase(p.tiles[0].program.steps.back());
              p.tiles[0].program.steps.emplace_back(LoweredTileStep::IdleCompute{.op = {}, .phase = 0});
              return last_step(p) + ".phase: phase 0 follows phase " + std::to_string(previous) +
                     "; phases must not decrease along a program";
            }},
        BrokenProgram{"InputsWithoutAddresses",
                      [](ProgramsDocument& p, ExecutableGraph&) -> std::string {
                        // Looks for the first compute step of tile 0 and gives it one address more
                        // than before. The counts in the message are taken after this change, as
                        // the check sees them.
                        for (std::size_t k = 0; k < p.tiles[0].program.steps.size(); ++k) {
                          auto* compute =
                              std::get_if<LoweredTileStep::Compute>(&p.tiles[0].program.steps[k].value);
                          if (compute == nullptr) continue;
                          compute->command.input_addresses.push_back(0x60000);
                          return "programs.json: tiles[0].program.steps[" + std::to_string(k) +
                                 "].command.input_addresses: " +
                                 std::to_string(compute->command.input_addresses.size()) + " addresses for " +
                                 std::to_string(compute->command.inputs.size()) + " inputs";
                        }
                        // Not a message of the check: a sample without a compute step stays
                        // unedited, is accepted, and fails the test.
                        return "no compute step";
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn_inspect
