// The record verifiers: a sound small graph and the sample graphs verify; each
// broken record is reported with its path and values.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <quarn/quarn.hpp>
#include <quarn/sample/sample_graph.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace quarn_compiler;
using quarn_runtime::ErrorKind;
using quarn_runtime::ExecutableGraph;
using quarn_runtime::IndexRange;
using quarn_runtime::StaticTemplateRegion;

// Takes the words by value and moves them into a shared, const vector, so copied steps point to
// one row.
ExchangeRow row(std::vector<std::uint32_t> words) {
  return std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
}

// The schedule places this command in phase 1 and `lowered` copies its specialization, so program
// and schedule agree until a case changes one of them.
KernelCommand command(std::uint16_t tile) {
  return KernelCommand{.tile = tile,
                       .output = TensorId{5},
                       .inputs = {TensorId{3}},
                       .specialization = {.operation = "add_u32", .shape = {64}, .worker_count = 6}};
}

// The program's side of a command. Op and phase are parameters because each compute phase belongs
// to one op; the kernel is that of `command`, which the verifier compares with the schedule.
LoweredComputeCommand lowered(std::uint64_t phase, std::uint64_t op) {
  return LoweredComputeCommand{.op = OpId{op},
                               .phase = phase,
                               .output = TensorId{5},
                               .inputs = {TensorId{3}},
                               .output_address = 0x61000,
                               .input_addresses = {0x60000},
                               .arguments = {},
                               .specialization = command(0).specialization};
}

// Phases: 0 exchange (tile 0 to tile 1), 1 compute of op 2 (a command on each
// tile), 2 exchange, 3 compute of op 4. Two tiles; a staging and a home
// allocation, an initial buffer and a host input on physical tile 2
// (logical tile 1).
ExecutableGraph sound_graph() {
  ExecutableGraph graph;
  Schedule& schedule = graph.schedule;
  // Tiles 0 and 1 exist, so 2 is the first tile number out of range.
  schedule.tile_count = 2;
  schedule.layouts.push_back(Layout{.tensor = TensorId{3}, .tiles = {0, 1}});
  schedule.phases.push_back(Phase::Exchange{{Transfer{0, 1, TensorId{3}, 256}}});
  // commands[1] is the one on tile 1, the tile of sound_program, and appears under that path in
  // the expected messages.
  schedule.phases.push_back(Phase::Compute{OpId{2}, {command(0), command(1)}});
  schedule.phases.push_back(Phase::Exchange{});
  // Without commands, so tile 1 has nothing to run here and sound_program ends in an idle step of
  // op 4.
  schedule.phases.push_back(Phase::Compute{OpId{4}, {}});
  // Receives in phase 0, the exchange that sends tensor 3 to tile 1, and lives through phase 1,
  // where the command there takes that tensor as its input.
  schedule.allocations.push_back(Allocation{.tensor = TensorId{3},
                                            .tile = 1,
                                            .address = 0x60000,
                                            .size = 256,
                                            .live_from = 0,
                                            .live_until = 1,
                                            .kind = AllocationKind::ExchangeStaging{0}});
  // Lives until phase 3, the last of the four; live_until names a phase and so must itself be
  // below the phase count.
  schedule.allocations.push_back(Allocation{
      .tensor = TensorId{5}, .tile = 0, .address = 0x61000, .size = 16, .live_from = 1, .live_until = 3});
  // Keyed by logical tile; the keys are checked against tile_count too.
  schedule.peak_sram = {{0, 0x15010}, {1, 0x14100}};
  // Three words, so 12 bytes, on logical tile 1; the address cases below count on this size.
  graph.initial_buffers.push_back(quarn_runtime::InitialBuffer{1, 0x62000, {1, 2, 3}});
  // Slices name physical tiles, unlike the schedule and the initial buffers, so 2 here stands for
  // logical tile 1.
  graph.host_inputs.push_back(
      quarn_package::Binding{.name = "left",
                             .dtype = "f32",
                             .shape = {64},
                             .slices = {{.tile = 2, .tile_address = 0x60000, .size = 256}}});
  return graph;
}

// Tile 1's program: exchange in phase 0 (two epochs), its command in phase 1,
// exchange in phase 2, idle in phase 3.
LoweredTileProgram sound_program() {
  // Phases run 0, 0, 1, 2, 3 over steps 0 to 4. The cases below address steps by these indices: 2
  // is the compute step, 4 the idle one, and an appended step becomes 5.
  LoweredTileProgram program{.tile = 1};
  program.steps.push_back(LoweredTileStep::Exchange{.phase = 0, .epoch = 0, .row = row({0x40C00001})});
  program.steps.push_back(LoweredTileStep::Exchange{.phase = 0, .epoch = 1, .row = row({0x40C00000})});
  program.steps.push_back(LoweredTileStep::Compute{lowered(1, 2)});
  // A null row is accepted: SoundRecordsVerify passes this program.
  program.steps.push_back(LoweredTileStep::Exchange{.phase = 2, .epoch = 0, .row = nullptr});
  program.steps.push_back(LoweredTileStep::IdleCompute{.op = OpId{4}, .phase = 3});
  return program;
}

// Turns success into text too, so one string comparison covers both outcomes and a failed test
// prints the reported message.
std::string message(const quarn_runtime::Result<void>& result) {
  return result ? std::string("(verified)") : result.error().message();
}

TEST(Verify, SoundRecordsVerify) {
  const ExecutableGraph graph = sound_graph();
  EXPECT_EQ(message(quarn_runtime::verify_schedule(graph.schedule)), "(verified)");
  EXPECT_EQ(message(quarn_runtime::verify_executable_graph(graph)), "(verified)");
  EXPECT_EQ(message(quarn_runtime::verify_lowered_program(graph.schedule, sound_program())), "(verified)");
  // Ranges are half-open: {0, 2} covers phases 0 and 1, {2, 4} starts right at its end, and 4 is
  // one past the last phase 3.
  const std::vector<StaticTemplateRegion> regions{{"a", {{0, 2}, {2, 4}}}};
  EXPECT_EQ(message(quarn_runtime::verify_template_regions(sound_program(), regions)), "(verified)");
  // No steps and no regions verify; RegionsOfAnEmptyProgram shows that a region without steps does
  // not.
  EXPECT_EQ(message(quarn_runtime::verify_template_regions(LoweredTileProgram{}, {})), "(verified)");
}

TEST(Verify, LiveToTheEndAndTheDeviceTileCountAreSound) {
  ExecutableGraph graph = sound_graph();
  // The largest value means live to the end and is exempt from the phase bound, which would
  // otherwise reject it against 4 phases.
  graph.schedule.allocations[1].live_until = std::numeric_limits<std::uint64_t>::max();
  // The full tile count of the device, under which its highest physical tile, 1471, is a valid
  // place for a slice.
  graph.schedule.tile_count = 1472;
  graph.host_inputs[0].slices[0].tile = 1471;
  EXPECT_EQ(message(quarn_runtime::verify_executable_graph(graph)), "(verified)");
}

struct GraphCase {
  const char* name;
  // Changes a sound graph in place. The verifier reports one violation, so a case with several
  // also pins the order of the checks.
  std::function<void(ExecutableGraph&)> breaks;
  // The whole text, path and values included; a leading `schedule.` also selects which check of
  // the schedule alone the test makes.
  const char* message;
};

class VerifyGraph : public testing::TestWithParam<GraphCase> {};

TEST_P(VerifyGraph, ReportsTheFirstViolation) {
  ExecutableGraph graph = sound_graph();
  GetParam().breaks(graph);
  const auto verified = quarn_runtime::verify_executable_graph(graph);
  // Compared before the assertion below, so a graph that wrongly passes shows up as `(verified)`
  // in the output.
  EXPECT_EQ(message(verified), GetParam().message);
  // A graph breaks rules of its own: invalid input, never a mismatch.
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().kind(), ErrorKind::InvalidInput);
  // Violations inside the schedule are the schedule verifier's own.
  const std::string expected = GetParam().message;
  // For a violation within the schedule, verify_schedule must give the same message, path prefix
  // included. For one outside it, the schedule alone must still verify, which shows that the case
  // broke nothing there.
  if (expected.starts_with("schedule.")) {
    EXPECT_EQ(message(quarn_runtime::verify_schedule(graph.schedule)), expected);
  } else {
    EXPECT_EQ(message(quarn_runtime::verify_schedule(graph.schedule)), "(verified)");
  }
}

// Returns a reference into the graph, so a change made through it takes effect there. std::get
// throws if the phase is of the other kind; in sound_graph, 1 and 3 are compute phases.
Phase::Compute& compute_phase(ExecutableGraph& graph, std::size_t phase) {
  return std::get<Phase::Compute>(graph.schedule.phases[phase].value);
}
// The same for exchange phases, 0 and 2 in sound_graph; just phase 0 has a transfer to break.
Phase::Exchange& exchange_phase(ExecutableGraph& graph, std::size_t phase) {
  return std::get<Phase::Exchange>(graph.schedule.phases[phase].value);
}

// A schedule of 49 phases, all compute phases of op 2 but phase 0.
void grow_to_49_phases(ExecutableGraph& graph) {
  graph.schedule.phases.resize(4);
  while (graph.schedule.phases.size() < 49) graph.schedule.phases.push_back(Phase::Compute{OpId{2}, {}});
}

// Numbers in the messages come from the graph as changed, so a case that alters tile_count or the
// phases expects the new bound. Several cases use the first bad value, such as destination tile 2
// with two tiles or live_until 4 with four phases.
INSTANTIATE_TEST_SUITE_P(
    Broken, VerifyGraph,
    testing::Values(
        GraphCase{"CommandBeyondTileCount",
                  [](ExecutableGraph& g) { compute_phase(g, 1).commands[1].tile = 2 + 3; },
                  "schedule.phases[1].commands[1].tile: tile 5 is not below the schedule's tile_count 2"},
        GraphCase{
            "CommandBeyondDevice",
            [](ExecutableGraph& g) {
              // Raises the bound to its maximum, so that the tile is beyond the device and not
              // merely beyond a small schedule.
              g.schedule.tile_count = 1472;
              compute_phase(g, 1).commands[0].tile = 2000;
            },
            "schedule.phases[1].commands[0].tile: tile 2000 is not below the schedule's tile_count 1472"},
        GraphCase{"AllocationBeyondTileCount",
                  [](ExecutableGraph& g) { g.schedule.allocations[1].tile = 2 + 5; },
                  "schedule.allocations[1].tile: tile 7 is not below the schedule's tile_count 2"},
        GraphCase{
            "TransferSourceBeyondTileCount",
            [](ExecutableGraph& g) { exchange_phase(g, 0).transfers[0].source_tile = 2 + 7; },
            "schedule.phases[0].transfers[0].source_tile: tile 9 is not below the schedule's tile_count 2"},
        GraphCase{"TransferDestinationBeyondTileCount",
                  [](ExecutableGraph& g) { exchange_phase(g, 0).transfers[0].destination_tile = 2; },
                  "schedule.phases[0].transfers[0].destination_tile: tile 2 is not below the schedule's "
                  "tile_count 2"},
        GraphCase{"SliceOnPhysicalTile60000",
                  [](ExecutableGraph& g) { g.host_inputs[0].slices[0].tile = 60000; },
                  "host_inputs[0].slices[0].tile: physical tile 60000 is not below the device's 1472 tiles"},
        GraphCase{
            "SliceOnAnUnusedPhysicalTile",
            [](ExecutableGraph& g) {
              // Copied from the sound host input, so slice 0 passes and the appended slice is the
              // one reported.
              g.outputs = g.host_inputs;
              // Tile 64 is below the device's 1472, so the range check passes; it fails because
              // neither logical tile 0 nor 1 is placed there.
              g.outputs[0].slices.push_back({.tile = 64, .tile_address = 0x60000, .size = 4});
            },
            "outputs[0].slices[1].tile: physical tile 64 belongs to none of the schedule's logical tiles "
            "0..1"},
        GraphCase{"LiveFromBeyondThePhases",
                  [](ExecutableGraph& g) {
                    // Raises the phase count from 4 to 49, which the message must then quote.
                    grow_to_49_phases(g);
                    g.schedule.allocations[1].live_from = 1000000;
                  },
                  "schedule.allocations[1].live_from: phase 1000000 is not below the schedule's 49 phases"},
        GraphCase{"LiveUntilBeyondThePhases",
                  [](ExecutableGraph& g) { g.schedule.allocations[1].live_until = 4; },
                  "schedule.allocations[1].live_until: phase 4 is not below the schedule's 4 phases"},
        GraphCase{"LiveWithoutPhases",
                  [](ExecutableGraph& g) {
                    // With no phases there is no valid phase number at all, not even 0.
                    g.schedule.phases.clear();
                    g.schedule.allocations.resize(1);
                    // A staging kind would name phase 0, which no longer exists, so the kind is
                    // changed to keep the lifetime as the subject.
                    g.schedule.allocations[0].kind = AllocationKind::Home{};
                    // Out of range too, yet the message names live_from: that field is checked
                    // first, and 0 is not below 0.
                    g.schedule.allocations[0].live_until = std::uint64_t{1} << 20;
                  },
                  "schedule.allocations[0].live_from: phase 0 is not below the schedule's 0 phases"},
        GraphCase{"LiveFromAfterLiveUntil",
                  [](ExecutableGraph& g) {
                    // Both 3 and 2 are valid phases of the four, so just their order is wrong.
                    g.schedule.allocations[1].live_from = 3;
                    g.schedule.allocations[1].live_until = 2;
                  },
                  "schedule.allocations[1].live_until: phase 2 is before live_from 3"},
        GraphCase{
            "StagingPhaseFarBeyond",
            [](ExecutableGraph& g) {
              // 2^40 does not fit 32 bits; the full number in the message shows that the phase is
              // not cut on the way to the check.
              g.schedule.allocations[0].kind = AllocationKind::ExchangeStaging{std::uint64_t{1} << 40};
            },
            "schedule.allocations[0].kind.phase: phase 1099511627776 is not below the schedule's 4 phases"},
        GraphCase{
            "StagingInAComputePhase",
            [](ExecutableGraph& g) { g.schedule.allocations[0].kind = AllocationKind::ExchangeStaging{1}; },
            "schedule.allocations[0].kind.phase: phase 1 is a compute phase; a staging buffer receives in "
            "an exchange phase"},
        GraphCase{"TileCountZero", [](ExecutableGraph& g) { g.schedule.tile_count = 0; },
                  "schedule.tile_count: tile_count 0 is not within 1..1472, the tiles of the device"},
        GraphCase{"TileCountBeyondDevice", [](ExecutableGraph& g) { g.schedule.tile_count = 65535; },
                  "schedule.tile_count: tile_count 65535 is not within 1..1472, the tiles of the device"},
        GraphCase{
            "AllocationEndsBeyond32Bits",
            [](ExecutableGraph& g) {
              // The end is the address plus the size: 0xFFFFFFF0 + 16 = 0x100000000, one more than
              // the largest end accepted here, 0xFFFFFFFF. In 32 bits the sum would wrap to 0 and
              // look small enough.
              g.schedule.allocations[1].address = 0xFFFFFFF0;
              g.schedule.allocations[1].size = 16;
            },
            "schedule.allocations[1].size: allocation at 0xfffffff0 of 16 bytes ends beyond 0xffffffff"},
        GraphCase{"LayoutTileBeyondTileCount", [](ExecutableGraph& g) { g.schedule.layouts[0].tiles[1] = 3; },
                  "schedule.layouts[0].tiles[1]: tile 3 is not below the schedule's tile_count 2"},
        GraphCase{"PeakSramTileBeyondTileCount", [](ExecutableGraph& g) { g.schedule.peak_sram[12] = 4; },
                  "schedule.peak_sram.12: tile 12 is not below the schedule's tile_count 2"},
        GraphCase{"InitialBufferBeyondTileCount", [](ExecutableGraph& g) { g.initial_buffers[0].tile = 2; },
                  "initial_buffers[0].tile: tile 2 is not below the schedule's tile_count 2"},
        GraphCase{"InitialBufferEndsBeyond32Bits",
                  [](ExecutableGraph& g) { g.initial_buffers[0].address = 0xFFFFFFF8; },
                  "initial_buffers[0].words: 3 words at 0xfffffff8 end beyond 0xffffffff"},
        GraphCase{"FirstViolationInDocumentOrder",
                  [](ExecutableGraph& g) {
                    // Three violations, of which one is reported. Phases are checked before
                    // allocations and host inputs, whatever the order of the changes made here.
                    g.schedule.allocations[0].tile = 9;
                    compute_phase(g, 1).commands[0].tile = 8;
                    g.host_inputs[0].slices[0].tile = 60000;
                  },
                  "schedule.phases[1].commands[0].tile: tile 8 is not below the schedule's tile_count 2"}),
    [](const testing::TestParamInfo<GraphCase>& info) { return std::string(info.param.name); });

TEST(Verify, InitialBufferEndingAtTheTopOfTheAddressSpaceIsSound) {
  ExecutableGraph graph = sound_graph();
  // Three words are 12 bytes, so the buffer ends at 0x100000000 with its last byte at 0xFFFFFFFF,
  // and that passes. Four bytes higher, at 0xFFFFFFF8, InitialBufferEndsBeyond32Bits expects a
  // failure.
  graph.initial_buffers[0].address = 0xFFFFFFF4;
  EXPECT_EQ(message(quarn_runtime::verify_executable_graph(graph)), "(verified)");
  graph.schedule.allocations[1].address = 0xFFFFFFF0;
  // One byte less than in AllocationEndsBeyond32Bits, so the end is 0xFFFFFFFF, the highest an
  // allocation may have. The buffer above may end one higher, at 0x100000000.
  graph.schedule.allocations[1].size = 15;
  EXPECT_EQ(message(quarn_runtime::verify_executable_graph(graph)), "(verified)");
}

struct ProgramCase {
  const char* name;
  std::function<void(LoweredTileProgram&)> breaks;
  // A std::string, where GraphCase has a plain pointer, because LongKernelNameIsCut joins its text
  // at run time and the case must own the result.
  std::string message;
  // Most violations are disagreements with the schedule; those of the
  // program alone say InvalidInput.
  ErrorKind kind = ErrorKind::Mismatch;
};

class VerifyProgram : public testing::TestWithParam<ProgramCase> {};

TEST_P(VerifyProgram, ReportsTheFirstViolation) {
  LoweredTileProgram program = sound_program();
  GetParam().breaks(program);
  // The schedule is the unchanged one from sound_graph, so the violation comes from the program.
  const auto verified = quarn_runtime::verify_lowered_program(sound_graph().schedule, program);
  EXPECT_EQ(message(verified), GetParam().message);
  ASSERT_FALSE(verified.has_value());
  // The kind tells a program that disagrees with its schedule from one that breaks a rule by
  // itself, such as decreasing phases.
  EXPECT_EQ(verified.error().kind(), GetParam().kind);
}

// Gives access to the command for a change in place. The step must be a compute step, or std::get
// throws; in sound_program that is step 2.
LoweredComputeCommand& command_of(LoweredTileProgram& program, std::size_t step) {
  return std::get<LoweredTileStep::Compute>(program.steps[step].value).command;
}

// Steps are checked in order: CommandPhaseBeyondSchedule puts step 2 in phase 2^30, after which
// step 3 in phase 2 would be a decrease, but step 2 is the one reported. EpochsOutOfOrder swaps
// the first two steps, so the epochs read 1, 0 and the second of them fails. A long kernel name is
// quoted up to 200 bytes, followed by its full length of 300.
INSTANTIATE_TEST_SUITE_P(
    Broken, VerifyProgram,
    testing::Values(
        ProgramCase{"TileBeyondTileCount", [](LoweredTileProgram& p) { p.tile = 2; },
                    "program.tile: tile 2 is not below the schedule's tile_count 2"},
        ProgramCase{"ExchangePhaseBeyondSchedule",
                    [](LoweredTileProgram& p) {
                      // 4 is the first number past the phases 0 to 3, and it follows phase 3
                      // without a decrease, so the bound alone is broken.
                      p.steps.push_back(LoweredTileStep::Exchange{.phase = 4, .epoch = 0, .row = nullptr});
                    },
                    "program.steps[5].phase: phase 4 is not below the schedule's 4 phases"},
        ProgramCase{"CommandPhaseBeyondSchedule",
                    [](LoweredTileProgram& p) { command_of(p, 2).phase = 1u << 30; },
                    "program.steps[2].command.phase: phase 1073741824 is not below the schedule's 4 phases"},
        ProgramCase{
            "PhasesDecrease",
            [](LoweredTileProgram& p) { p.steps.push_back(LoweredTileStep::Compute{lowered(1, 2)}); },
            "program.steps[5].command.phase: phase 1 follows phase 3; phases must not decrease along a "
            "program",
            ErrorKind::InvalidInput},
        ProgramCase{
            "ComputeStepInAnExchangePhase", [](LoweredTileProgram& p) { command_of(p, 2).phase = 2; },
            "program.steps[2].command.phase: phase 2 is an exchange phase, but the step is a compute-side "
            "step"},
        ProgramCase{"ExchangeStepInAComputePhase",
                    [](LoweredTileProgram& p) {
                      // Replaces the idle step but keeps phase 3, so the phase number is valid and
                      // the step's kind is not.
                      p.steps[4] = LoweredTileStep::Exchange{.phase = 3, .epoch = 0, .row = nullptr};
                    },
                    "program.steps[4].phase: phase 3 is a compute phase, but the step is an exchange step"},
        ProgramCase{
            "MixedStepKindsInOnePhase",
            [](LoweredTileProgram& p) {
              // Step 3 is also in phase 2, so the phases do not decrease; an idle step counts as
              // compute-side and has no place in an exchange phase.
              p.steps[4] = LoweredTileStep::IdleCompute{.op = OpId{4}, .phase = 2};
            },
            "program.steps[4].phase: phase 2 is an exchange phase, but the step is a compute-side step"},
        ProgramCase{"CommandOfAnotherOp", [](LoweredTileProgram& p) { command_of(p, 2).op = OpId{4}; },
                    "program.steps[2].command.op: op 4 is not op 2 of compute phase 1"},
        ProgramCase{"IdleStepOfAnotherOp",
                    [](LoweredTileProgram& p) {
                      // Op 2 does occur in the schedule, but phase 3 belongs to op 4.
                      p.steps[4] = LoweredTileStep::IdleCompute{.op = OpId{2}, .phase = 3};
                    },
                    "program.steps[4].op: op 2 is not op 4 of compute phase 3"},
        ProgramCase{"InputAddressCount",
                    [](LoweredTileProgram& p) { command_of(p, 2).input_addresses.push_back(0x60100); },
                    "program.steps[2].command.input_addresses: 2 addresses for 1 inputs",
                    ErrorKind::InvalidInput},
        // The program against its schedule: the commands placed on its tile,
        // in order; idle only without commands; epochs unique and increasing.
        ProgramCase{
            "KernelNotPlacedThere",
            [](LoweredTileProgram& p) {
              // Two fields differ and the message names the operation, so it is compared before
              // the role.
              command_of(p, 2).specialization.operation = "mul_f32";
              command_of(p, 2).specialization.role = "x";
            },
            "program.steps[2].command.specialization.operation: kernel \"mul_f32\" is not \"add_u32\" "
            "of schedule.phases[1].commands[1], the command the schedule places on tile 1 in compute "
            "phase 1 in this place"},
        ProgramCase{
            "LongKernelNameIsCut",
            [](LoweredTileProgram& p) { command_of(p, 2).specialization.operation = std::string(300, 'm'); },
            "program.steps[2].command.specialization.operation: kernel \"" + std::string(200, 'm') +
                "...[cut, 300 bytes]\" is not \"add_u32\" of schedule.phases[1].commands[1], the command "
                "the schedule places on tile 1 in compute phase 1 in this place"},
        ProgramCase{
            "OtherMetadata", [](LoweredTileProgram& p) { command_of(p, 2).metadata["label"] = "x"; },
            "program.steps[2].command.metadata: the metadata differs of schedule.phases[1].commands[1], "
            "the command the schedule places on tile 1 in compute phase 1 in this place"},
        ProgramCase{"MoreComputeStepsThanCommands",
                    [](LoweredTileProgram& p) {
                      // A second copy of a correct command. The schedule has one for tile 1 in
                      // phase 1, so it is the count that fails, at step 3 where the copy sits.
                      p.steps.insert(p.steps.begin() + 3, LoweredTileStep::Compute{lowered(1, 2)});
                    },
                    "program.steps[3].command: compute step 2 on tile 1 in compute phase 1, but the schedule "
                    "places 1 command there"},
        ProgramCase{"ComputeStepWhereNoCommandIs",
                    [](LoweredTileProgram& p) { p.steps[4] = LoweredTileStep::Compute{lowered(3, 4)}; },
                    "program.steps[4].command: compute step 1 on tile 1 in compute phase 3, but the schedule "
                    "places 0 commands there"},
        ProgramCase{"IdleWhereTheTileHasACommand",
                    [](LoweredTileProgram& p) {
                      // Op and phase agree with the schedule, so what remains is that tile 1 has a
                      // command in phase 1 and must not idle.
                      p.steps[2] = LoweredTileStep::IdleCompute{.op = OpId{2}, .phase = 1};
                    },
                    "program.steps[2]: an idle step, but the schedule places 1 command on tile 1 in compute "
                    "phase 1 (schedule.phases[1].commands[1])"},
        ProgramCase{
            "EpochRepeated",
            [](LoweredTileProgram& p) { std::get<LoweredTileStep::Exchange>(p.steps[1].value).epoch = 0; },
            "program.steps[1].epoch: epoch 0 follows epoch 0 in exchange phase 0; epochs must be unique "
            "and increasing within a phase",
            ErrorKind::InvalidInput},
        ProgramCase{
            "EpochsOutOfOrder", [](LoweredTileProgram& p) { std::swap(p.steps[0], p.steps[1]); },
            "program.steps[1].epoch: epoch 0 follows epoch 1 in exchange phase 0; epochs must be unique "
            "and increasing within a phase",
            ErrorKind::InvalidInput}),
    [](const testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

struct RegionCase {
  const char* name;
  // A region has a name and a list of half-open phase ranges, one for each instance.
  std::vector<StaticTemplateRegion> regions;
  const char* message;
};

class VerifyRegions : public testing::TestWithParam<RegionCase> {};

// The program is sound and runs through phases 0 to 3, so a range may end at 4 at most.
TEST_P(VerifyRegions, ReportsTheFirstViolation) {
  EXPECT_EQ(message(quarn_runtime::verify_template_regions(sound_program(), GetParam().regions)),
            GetParam().message);
}

// Ranges must hold at least one phase and must rise across the whole list, not just within a
// region: in RegionsOutOfOrder region b starts at 0 although the last range of region a ended at
// 4. Starting exactly at the previous end is allowed, as {2, 3} and {3, 4} show. A start above its
// end, as in {2, 1}, counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Broken, VerifyRegions,
    testing::Values(
        RegionCase{"FirstRangeEndsBeforeItStarts",
                   {{"layer", {{2, 1}, {2, 4}}}},
                   "template_regions[0].phase_instances[0]: phase range 2..1 is empty"},
        RegionCase{"EmptyRange",
                   {{"layer", {{0, 2}, {2, 2}}}},
                   "template_regions[0].phase_instances[1]: phase range 2..2 is empty"},
        RegionCase{
            "InstancesOverlap",
            {{"layer", {{0, 2}, {1, 3}}}},
            "template_regions[0].phase_instances[1]: phase range 1..3 starts before the end 2 of the range "
            "before it"},
        RegionCase{
            "RegionsOutOfOrder",
            {{"a", {{2, 3}, {3, 4}}}, {"b", {{0, 1}, {1, 2}}}},
            "template_regions[1].phase_instances[0]: phase range 0..1 starts before the end 4 of the range "
            "before it"},
        RegionCase{
            "BeyondTheProgram",
            {{"layer", {{0, 2}, {2, 5}}}},
            "template_regions[0].phase_instances[1]: phase range 2..5 ends beyond the program's last phase "
            "3"}),
    [](const testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

// There is no last phase to compare with, so the message differs from that of BeyondTheProgram.
TEST(Verify, RegionsOfAnEmptyProgram) {
  EXPECT_EQ(
      message(quarn_runtime::verify_template_regions(LoweredTileProgram{}, {{"layer", {{0, 1}, {1, 2}}}})),
      "template_regions[0].phase_instances[0]: phase range 0..1 lies beyond the program, which has no steps");
}

TEST(Verify, SampleGraphsVerify) {
  // A small schedule and one that fills the device; 1472 is the largest tile_count the verifier
  // accepts.
  for (const std::uint16_t tiles : {std::uint16_t{2}, std::uint16_t{1472}}) {
    const auto sample = quarn_sample::make_sample_graph({.tiles = tiles, .layers = 2});
    // Ends the test at the first failure, since the loop below checks the programs against this
    // schedule and could repeat one problem for each tile.
    ASSERT_EQ(message(quarn_runtime::verify_executable_graph(sample.graph)), "(verified)")
        << tiles << " tiles";
    for (const auto& tile : sample.tiles) {
      ASSERT_EQ(message(quarn_runtime::verify_lowered_program(sample.graph.schedule, tile.program)),
                "(verified)")
          << "tile " << tile.program.tile;
      // Regions are checked against the program just verified, whose phases are their bounds.
      ASSERT_EQ(message(quarn_runtime::verify_template_regions(tile.program, tile.template_regions)),
                "(verified)")
          << "tile " << tile.program.tile;
    }
  }
}

}  // namespace
