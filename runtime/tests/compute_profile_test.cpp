/*
 * Checks how compute work is turned into profile steps, from three sources: one lowered command,
 * one tile's share of a compute phase, and a tile that has nothing to run in a phase. The first
 * group of tests starts from the same GEMM command and changes the part under test; the second
 * starts from a small schedule that SetUp rebuilds for each test. The summary of a phase hands
 * over to the idle step when the tile has no command there, so the two must agree. Metadata is
 * compared as an ordered list of name and value pairs, which makes row order and repeated names
 * part of what is checked.
 */
#include "quarn/runtime/compute_profile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "profile_fixtures.hpp"
#include "quarn/runtime/error.hpp"

namespace {

using namespace profile_fixtures;
using quarn_runtime::compute_profile_step;
using quarn_runtime::idle_compute_profile_step;
using quarn_runtime::InternalError;
using quarn_runtime::phase_compute_profile_step;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The baseline command yields 13 metadata rows: role, shape, worker count and alignment, two for
// the output, two for each of the two inputs, one argument, then the two metadata entries. Tests
// below index into that layout, so adding an input or argument here shifts the rows they read.
LoweredComputeCommand gemm_command() {
  return LoweredComputeCommand{
      .op = OpId{3},
      .phase = 7,
      .output = TensorId{11},
      .inputs = {TensorId{9}, TensorId{10}},
      .output_address = 0x80000,
      .input_addresses = {0x50000, 0x54000},
      .arguments = {64},
      .specialization = key("gemm_f32_accumulate", "inner-block-3", {64, 64, 64}, 6, 32),
      .metadata = {{"label", "GEMM block (2, 5) inner block 3"}, {"output_block_row", "2"}}};
}

// The label shows up twice, as the operation and again as a metadata row, because a single
// command's metadata is copied whole. The phase comes from the command, while local_index is the
// first argument, 8 here.
TEST(ComputeProfileStep, ReportsEveryFieldOfTheCommandInOrder) {
  const ProfileStep step = compute_profile_step(8, gemm_command());
  EXPECT_EQ(step.kind, ProfileStepKind::Compute);
  EXPECT_EQ(step.kernel, "gemm_f32_accumulate");
  EXPECT_EQ(step.operation, "GEMM block (2, 5) inner block 3");
  EXPECT_EQ(step.phase, 7u);
  EXPECT_EQ(step.epoch, 0u);
  EXPECT_EQ(step.local_index, 8u);
  // Addresses are written in hexadecimal, while tensor ids, counts and arguments are decimal. The
  // command's own metadata comes last, after the arguments.
  EXPECT_EQ(entries(step), (Entries{{"role", "inner-block-3"},
                                    {"shape", "64x64x64"},
                                    {"worker_count", "6"},
                                    {"alignment", "32"},
                                    {"output_tensor", "11"},
                                    {"output_address", "0x80000"},
                                    {"input_0_tensor", "9"},
                                    {"input_0_address", "0x50000"},
                                    {"input_1_tensor", "10"},
                                    {"input_1_address", "0x54000"},
                                    {"argument_0", "64"},
                                    {"label", "GEMM block (2, 5) inner block 3"},
                                    {"output_block_row", "2"}}));
}

// Whether a label exists decides the name, not whether it has text. Without one, the name is the
// kernel followed by the role in parentheses, and an empty role drops the parentheses as well.
TEST(ComputeProfileStep, NamesTheStepByLabelElseKernelAndRole) {
  struct Case {
    std::optional<std::string> label;
    std::string role;
    std::string operation;
  };
  const Case cases[] = {
      {"layer 3 GeLU", "inner-block-3", "layer 3 GeLU"},
      {"", "inner-block-3", ""},  // an empty label still names the step
      {std::nullopt, "inner-block-3", "gemm_f32_accumulate (inner-block-3)"},
      {std::nullopt, "", "gemm_f32_accumulate"},
  };
  for (const Case& c : cases) {
    LoweredComputeCommand command = gemm_command();
    // The baseline already has a label, so it is erased first; otherwise the cases with no label
    // would be named by the old one.
    command.metadata.erase("label");
    if (c.label) command.metadata["label"] = *c.label;
    command.specialization.role = c.role;
    const ProfileStep step = compute_profile_step(0, command);
    EXPECT_EQ(step.operation, c.operation) << "role '" << c.role << "'";
    // The role row stays first and is written even when the role is empty, so later rows keep
    // their positions.
    EXPECT_EQ(step.metadata.front().name, "role");
    EXPECT_EQ(step.metadata.front().value, c.role);
  }
}

// Input rows are written in pairs, so an input without an address, or an address without an input,
// yields no row at all.
TEST(ComputeProfileStep, PairsInputsWithAddressesUpToTheShorterList) {
  LoweredComputeCommand command = gemm_command();
  // With metadata and arguments gone, the input rows are the last ones, which lets the end of the
  // list show where pairing stopped.
  command.metadata.clear();
  command.arguments.clear();
  command.inputs = {TensorId{9}, TensorId{10}, TensorId{12}};
  command.input_addresses = {0x50000};
  EXPECT_EQ(entries(compute_profile_step(0, command)), (Entries{{"role", "inner-block-3"},
                                                                {"shape", "64x64x64"},
                                                                {"worker_count", "6"},
                                                                {"alignment", "32"},
                                                                {"output_tensor", "11"},
                                                                {"output_address", "0x80000"},
                                                                {"input_0_tensor", "9"},
                                                                {"input_0_address", "0x50000"}}));

  // Now the address list is the longer one: six leading rows plus one pair give 8, and the second
  // address 0x54000 is dropped.
  command.inputs = {TensorId{9}};
  command.input_addresses = {0x50000, 0x54000};
  const ProfileStep step = compute_profile_step(0, command);
  ASSERT_EQ(step.metadata.size(), 8u);
  EXPECT_EQ(step.metadata.back().name, "input_0_address");
}

// Covers the text form of numbers at both ends of their ranges: dimensions are decimal and joined
// by x, addresses are lowercase hexadecimal without leading zeros, and arguments are decimal.
TEST(ComputeProfileStep, RendersShapesAddressesAndArguments) {
  struct Case {
    std::vector<std::uint64_t> shape;
    std::string shape_text;
    std::uint32_t address;
    std::string address_text;
  };
  // An empty shape gives an empty text, not a missing row. In the fourth case
  // 0x18446744073709551615 is no hexadecimal number but dimension 0, the separator and the largest
  // 64-bit value. The last two cases give long texts, with four and two dimensions of 20 digits,
  // which must not be cut short.
  const Case cases[] = {
      {{}, "", 0, "0x0"},
      {{64}, "64", 0xABCDE, "0xabcde"},
      {{12, 64, 64}, "12x64x64", 0x4C000, "0x4c000"},
      {{0, 18446744073709551615u}, "0x18446744073709551615", 0xFFFFFFFF, "0xffffffff"},
      {{18446744073709551615u, 18446744073709551615u, 18446744073709551615u, 18446744073709551615u},
       "18446744073709551615x18446744073709551615x18446744073709551615x18446744073709551615",
       1,
       "0x1"},
      {{18446744073709551615u, 1, 2, 3, 18446744073709551615u},
       "18446744073709551615x1x2x3x18446744073709551615",
       0x10,
       "0x10"},
  };
  for (const Case& c : cases) {
    LoweredComputeCommand command = gemm_command();
    command.specialization.shape = c.shape;
    command.output_address = c.address;
    // The two inputs of the baseline fill rows 6 to 9, so these three arguments land in rows 10 to
    // 12. The middle one is the largest unsigned 32-bit value and must not come out negative.
    command.arguments = {0, 4294967295u, 7};
    const Entries got = entries(compute_profile_step(0, command));
    EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"shape", c.shape_text}));
    EXPECT_EQ(got[5], (std::pair<std::string, std::string>{"output_address", c.address_text}));
    EXPECT_EQ(got[10], (std::pair<std::string, std::string>{"argument_0", "0"}));
    EXPECT_EQ(got[11], (std::pair<std::string, std::string>{"argument_1", "4294967295"}));
    EXPECT_EQ(got[12], (std::pair<std::string, std::string>{"argument_2", "7"}));
  }
}

// Metadata names may repeat the names of built-in rows. Both rows are then kept, so a reader that
// looks a name up has to expect duplicates, with the built-in one first.
TEST(ComputeProfileStep, CopiesCommandMetadataInNameOrderWithoutDeduplicating) {
  LoweredComputeCommand command = gemm_command();
  command.inputs.clear();
  command.input_addresses.clear();
  command.arguments.clear();
  // The entries are written out of order on purpose. The expected order goes by character code,
  // where capitals precede small letters, so Label comes before label.
  command.metadata = {{"zeta", "1"}, {"role", "shadow"}, {"Label", "upper"}, {"label", "x"}};
  const Entries got = entries(compute_profile_step(0, command));
  // Skips role, shape, worker_count, alignment, output_tensor and output_address; inputs and
  // arguments were cleared, so the command's metadata starts at row 6.
  EXPECT_EQ(Entries(got.begin() + 6, got.end()),
            (Entries{{"Label", "upper"}, {"label", "x"}, {"role", "shadow"}, {"zeta", "1"}}));
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"role", "inner-block-3"}));
}

// Wide indices are cut to 32 bits without an error: 0x100000007 is 2^32 + 7 and is stored as 7,
// and 0x200000008 becomes 8.
TEST(ComputeProfileStep, KeepsTheLow32BitsOfIndices) {
  LoweredComputeCommand command = gemm_command();
  command.phase = 0x100000007u;
  const ProfileStep step = compute_profile_step(0x200000008u, command);
  EXPECT_EQ(step.phase, 7u);
  EXPECT_EQ(step.local_index, 8u);
}

// A compute phase (op 5) with two commands on tile 7 between commands of
// other tiles.
class GeluPhase : public ::testing::Test {
 protected:
  // Phase 0 is an exchange, phase 1 holds the GELU commands and phase 2 is a compute phase with an
  // empty command list. Tests address phases by these indices, and the out-of-range test relies on
  // there being three.
  Schedule schedule;
  // GoogleTest builds a new fixture object for each test, so a test can edit the schedule without
  // affecting the others.
  void SetUp() override {
    const auto gelu = key("gelu_c16_to_a8", "activation", {64, 64});
    schedule.tile_count = 16;
    schedule.phases = {
        exchange_phase(),
        compute_phase(5, {command(7, gelu, {{"label", "layer 3 GeLU"}, {"layer", "3"}}),
                          command(7, gelu, {{"label", "second command"}, {"layer", "3"}})}),
        compute_phase(6, {}),
    };
  }
  // Gives tests a reference into phase 1 so they can edit its commands in place. Phase 1 has to
  // stay a compute phase, since std::get throws on another alternative, and the reference dies if
  // the phases vector reallocates.
  std::vector<KernelCommand>& commands() {
    return std::get<Phase::Compute>(schedule.phases[1].value).commands;
  }
};

// The summary describes the first command and adds active_commands, 2 here. Unlike the step for a
// single command, it uses the label for the operation without repeating it as a row, and it has no
// rows for alignment, tensors or addresses.
TEST_F(GeluPhase, SummarisesTheTilesFirstCommandAndCountsTheRest) {
  const ProfileStep step = phase_compute_profile_step(schedule, 7, 4, 1);
  EXPECT_EQ(step.kind, ProfileStepKind::Compute);
  EXPECT_EQ(step.operation, "layer 3 GeLU");
  EXPECT_EQ(step.kernel, "gelu_c16_to_a8");
  EXPECT_EQ(step.phase, 1u);
  EXPECT_EQ(step.epoch, 0u);
  EXPECT_EQ(step.local_index, 4u);
  EXPECT_EQ(entries(step), (Entries{{"role", "activation"},
                                    {"shape", "64x64"},
                                    {"worker_count", "6"},
                                    {"active_commands", "2"},
                                    {"layer", "3"}}));
}

TEST_F(GeluPhase, SummaryTakesTheTilesFirstCommandInScheduleOrder) {
  auto& list = commands();
  // Inserting at the front moves tile 7's first command from index 0 to index 1, which is why the
  // edits below go to list[1]. The tile's first command is thus no longer the first of the phase.
  list.insert(list.begin(), command(2, key("other_kernel", "r"), {{"label", "tile 2"}}));
  list.push_back(command(2, key("other_kernel", "r")));
  list[1].metadata.erase("label");
  list[1].metadata["block"] = "9";
  const ProfileStep step = phase_compute_profile_step(schedule, 7, 0, 1);
  EXPECT_EQ(step.operation, "gelu_c16_to_a8");  // no label: the kernel, without the role
  // The count is still 2 although the phase now holds four commands, since only those of tile 7
  // are counted. The added block entry sorts before layer.
  EXPECT_EQ(entries(step), (Entries{{"role", "activation"},
                                    {"shape", "64x64"},
                                    {"worker_count", "6"},
                                    {"active_commands", "2"},
                                    {"block", "9"},
                                    {"layer", "3"}}));
  // Tile 2 owns the first and the last command of the list, so its commands are counted even
  // though they are not adjacent. Entry 3 is active_commands, after role, shape and worker_count.
  EXPECT_EQ(phase_compute_profile_step(schedule, 2, 0, 1).metadata[3].value, "2");
}

// Tile 8 has no command in phase 1, so the summary must equal the idle step built with that
// phase's op, 5. The kernel stays empty, and what the other tiles run is told in the scheduled
// rows, taken from the phase's first command.
TEST_F(GeluPhase, TileWithoutCommandsSitsThePhaseOut) {
  const ProfileStep expected = idle_compute_profile_step(schedule, 3, OpId{5}, 1);
  const ProfileStep step = phase_compute_profile_step(schedule, 8, 3, 1);
  EXPECT_EQ(step, expected);
  EXPECT_EQ(step.kind, ProfileStepKind::Idle);
  EXPECT_EQ(step.operation, "idle during gelu_c16_to_a8 (activation)");
  EXPECT_EQ(step.kernel, "");
  EXPECT_EQ(step.local_index, 3u);
  EXPECT_EQ(step.phase, 1u);
  EXPECT_EQ(entries(step), (Entries{{"active", "false"},
                                    {"scheduled_kernel", "gelu_c16_to_a8"},
                                    {"scheduled_role", "activation"},
                                    {"scheduled_shape", "64x64"},
                                    {"layer", "3"}}));
  // A phase without commands: the phase's own op.
  const ProfileStep empty = phase_compute_profile_step(schedule, 8, 0, 2);
  EXPECT_EQ(empty.operation, "idle compute op 6");
  EXPECT_EQ(entries(empty), (Entries{{"active", "false"}}));
}

// An idle step belongs to no single command, so it reports a metadata entry only when all commands
// of the phase have the same name with the same value. Labels are left out even when they are
// equal.
TEST_F(GeluPhase, IdleKeepsOnlyMetadataEveryCommandShares) {
  struct Case {
    const char* what;
    Metadata first;
    Metadata second;
    Entries common;
  };
  // In the last case a and c agree and are kept, b differs in value, d is missing from the second
  // command and e from the first, which leaves a and c.
  const Case cases[] = {
      {"only the first has layer", {{"layer", "3"}}, {}, {}},
      {"only the second has layer", {}, {{"layer", "3"}}, {}},
      {"different layers", {{"layer", "3"}}, {{"layer", "4"}}, {}},
      {"equal labels are never common",
       {{"label", "x"}, {"layer", "3"}},
       {{"label", "x"}, {"layer", "3"}},
       {{"layer", "3"}}},
      {"several common, in name order",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
       {{"a", "1"}, {"b", "x"}, {"c", "3"}, {"e", "5"}},
       {{"a", "1"}, {"c", "3"}}},
  };
  for (const Case& c : cases) {
    commands()[0].metadata = c.first;
    commands()[1].metadata = c.second;
    // The first four rows are active and the scheduled kernel, role and shape; whatever follows is
    // the common metadata.
    const Entries got = entries(idle_compute_profile_step(schedule, 0, OpId{5}, 1));
    EXPECT_EQ(Entries(got.begin() + 4, got.end()), c.common) << c.what;
  }
}

// The new command on tile 12 shares layer but brings x, which the others lack, so layer stays the
// last row. A command without metadata on tile 13 then leaves nothing in common, and just the four
// fixed rows remain.
TEST_F(GeluPhase, IdleCommonMetadataCountsCommandsOfEveryTile) {
  commands().push_back(
      command(12, key("gelu_c16_to_a8", "activation", {64, 64}), {{"layer", "3"}, {"x", "1"}}));
  EXPECT_EQ(entries(idle_compute_profile_step(schedule, 0, OpId{5}, 1)).back(),
            (std::pair<std::string, std::string>{"layer", "3"}));
  commands().push_back(command(13, key("k", "r"), {}));
  EXPECT_EQ(entries(idle_compute_profile_step(schedule, 0, OpId{5}, 1)).size(), 4u);
}

// This differs from compute_profile_step, which drops the parentheses for an empty role. The
// second command keeps its role and shape, so the empty texts also show that the phase's first
// command is the one described.
TEST_F(GeluPhase, IdleWritesTheParenthesesEvenForAnEmptyRole) {
  commands()[0].specialization.role = "";
  commands()[0].specialization.shape = {};
  const ProfileStep step = idle_compute_profile_step(schedule, 0, OpId{5}, 1);
  EXPECT_EQ(step.operation, "idle during gelu_c16_to_a8 ()");
  EXPECT_EQ(entries(step)[2], (std::pair<std::string, std::string>{"scheduled_role", ""}));
  EXPECT_EQ(entries(step)[3], (std::pair<std::string, std::string>{"scheduled_shape", ""}));
}

TEST_F(GeluPhase, IdleForAPhaseWithoutCommandsNamesTheOp) {
  // Phase 0 is an exchange phase, phase 2 a compute phase with no commands;
  // the op is the argument's, not the phase's.
  for (const std::uint64_t phase : {0u, 2u}) {
    // An exchange phase is accepted here and treated like a compute phase without commands,
    // whereas phase_compute_profile_step throws for it.
    const ProfileStep step = idle_compute_profile_step(schedule, 9, OpId{2}, phase);
    EXPECT_EQ(step.kind, ProfileStepKind::Idle);
    EXPECT_EQ(step.operation, "idle compute op 2");
    EXPECT_EQ(step.kernel, "");
    EXPECT_EQ(step.phase, phase);
    EXPECT_EQ(step.local_index, 9u);
    EXPECT_EQ(entries(step), (Entries{{"active", "false"}}));
  }
}

// The summary insists on a compute phase. Returning an idle step for phase 0 would hide a caller
// that passed the wrong index.
TEST_F(GeluPhase, SummaryOfAnExchangePhaseIsAnInternalError) {
  EXPECT_THAT(
      [&] { phase_compute_profile_step(schedule, 7, 0, 0); },
      ThrowsMessage<InternalError>("internal error: entered unreachable code: expected a compute phase"));
}

TEST_F(GeluPhase, PhaseOutsideTheScheduleIsAnInternalError) {
  // Valid indices are 0 to 2, so 3 is the first one outside. Both functions report it with the
  // same text, which lets one matcher serve both.
  const auto message = ThrowsMessage<InternalError>("profile phase 3 is outside the schedule's 3 phases");
  EXPECT_THAT([&] { phase_compute_profile_step(schedule, 7, 0, 3); }, message);
  EXPECT_THAT([&] { idle_compute_profile_step(schedule, 0, OpId{1}, 3); }, message);
  // The largest index must fail the range check as well, so it may not be cut to 32 bits or have 1
  // added to it before the check. The match covers just the part of the message after the index.
  EXPECT_THAT([&] { idle_compute_profile_step(schedule, 0, OpId{1}, UINT64_MAX); },
              ThrowsMessage<InternalError>(HasSubstr("outside the schedule's 3 phases")));
}

}  // namespace
