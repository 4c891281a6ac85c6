/*
 * Checks how an exchange phase is turned into profile steps for one tile. An exchange step counts
 * and lists the tile's transfers and then describes the compute command that follows; the
 * synchronization step carries the same description in reduced form, and compaction removes the
 * rows for single transfers. Appending ties these together: for one lowered exchange step it adds
 * the synchronization step, then the compacted exchange step, and marks the boundary entry of that
 * lowered step. Most failures tested here are internal errors, and the append tests also require
 * the caller's lists to be left as they were.
 */
#include "quarn/runtime/exchange_profile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>

#include "profile_fixtures.hpp"
#include "quarn/runtime/error.hpp"

namespace {

using namespace profile_fixtures;
using quarn_runtime::append_exchange_profile;
using quarn_runtime::compact_exchange_profile;
using quarn_runtime::exchange_profile_step;
using quarn_runtime::InternalError;
using quarn_runtime::ProfileBoundary;
using quarn_runtime::synchronization_profile_step;
using ::testing::ThrowsMessage;

// The command that follows the exchange in the small schedules. Its kernel and role are where the
// next_kernel and next_role rows in the append tests come from.
const auto add_u32 = key("add_u32", "elementwise");

// Phase 0: exchange without transfers; phase 1: compute with one command on
// tile 1.
Schedule one_exchange_then_add() {
  // The add runs on tile 1 only. Programs for tile 0 therefore get their next_ rows from the
  // phase's first command and not from one of their own.
  Schedule schedule;
  schedule.tile_count = 2;
  schedule.phases = {exchange_phase(), compute_phase(2, {command(1, add_u32)})};
  return schedule;
}

// The synchronisation step as literally described: the exchange step renamed,
// its metadata filtered.
ProfileStep literal_synchronization(const Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
                                    std::uint64_t phase, std::uint64_t epoch, bool active) {
  // Serves as a second way to reach the same result: it starts from the full exchange step, so the
  // synchronization step is held to the same indices, epoch and activity.
  ProfileStep step = exchange_profile_step(schedule, tile, local_index, phase, epoch, active);
  step.kind = ProfileStepKind::Synchronization;
  step.operation = "sync before " + step.operation;
  // Kernel, role and activity need exact names, while layer entries match by prefix, so
  // next_layers and next_layer_norm stay too. Erasing keeps the order of the remaining rows.
  std::erase_if(step.metadata, [](const quarn_package::ProfileMetadata& entry) {
    const std::string_view name = entry.name;
    return !(name == "active" || name == "next_kernel" || name == "next_role" ||
             name.starts_with("next_layer"));
  });
  return step;
}

// One lowered step becomes two profile steps with consecutive local indices, taken from the length
// of the list: 0 and 1 when it starts empty. Phase and epoch are the same for both.
TEST(AppendExchangeProfile, AppendsSynchronisationThenCompactExchange) {
  const Schedule schedule = one_exchange_then_add();
  const LoweredTileProgram program{.tile = 0, .steps = {exchange_step(0, 0, idle_row())}};
  std::vector<ProfileStep> steps;
  // There is one boundary entry for each lowered step, not for each profile step, so a program
  // with a single step needs one.
  std::vector<ProfileBoundary> boundaries(1);
  append_exchange_profile(schedule, program, steps, boundaries, 0, true);

  ASSERT_EQ(steps.size(), 2u);
  const ProfileStep& sync = steps[0];
  EXPECT_EQ(sync.kind, ProfileStepKind::Synchronization);
  EXPECT_EQ(sync.operation, "sync before exchange for add_u32 (elementwise)");
  EXPECT_EQ(sync.kernel, "");
  EXPECT_EQ(sync.local_index, 0u);
  EXPECT_EQ(sync.phase, 0u);
  EXPECT_EQ(sync.epoch, 0u);
  EXPECT_EQ(entries(sync),
            (Entries{{"active", "false"}, {"next_kernel", "add_u32"}, {"next_role", "elementwise"}}));

  const ProfileStep& exchange = steps[1];
  EXPECT_EQ(exchange.kind, ProfileStepKind::Exchange);
  EXPECT_EQ(exchange.operation, "exchange for add_u32 (elementwise)");
  EXPECT_EQ(exchange.kernel, "");
  EXPECT_EQ(exchange.local_index, 1u);
  EXPECT_EQ(exchange.phase, 0u);
  EXPECT_EQ(exchange.epoch, 0u);
  // The counts and byte totals are written even when they are zero, so an idle tile still has the
  // five leading rows.
  EXPECT_EQ(entries(exchange), (Entries{{"active", "false"},
                                        {"send_count", "0"},
                                        {"receive_count", "0"},
                                        {"send_bytes", "0"},
                                        {"receive_bytes", "0"},
                                        {"next_kernel", "add_u32"},
                                        {"next_role", "elementwise"}}));
  // The one call sets both flags of the entry that belongs to the lowered step.
  EXPECT_EQ(boundaries[0], (ProfileBoundary{.after_sync = true, .after_step = true}));
}

// The row counts as idle when its first word is sans(0), whatever comes after it. A null row
// counts as active, so the code has to test the pointer before it reads the first word.
TEST(AppendExchangeProfile, ActivityFollowsOnlyTheRowsFirstWord) {
  const Schedule schedule = one_exchange_then_add();
  struct Case {
    ExchangeRow words;
    const char* active;
  };
  const Case cases[] = {
      {row({quarn_exchange::sans(0)}), "false"},
      {row({quarn_exchange::sans(0), quarn_exchange::sans(1)}), "false"},
      {row({quarn_exchange::sans(1)}), "true"},
      {row({quarn_exchange::sans(1), quarn_exchange::sans(0)}), "true"},
      {row({}), "true"},
      {nullptr, "true"},
  };
  for (const Case& c : cases) {
    const LoweredTileProgram program{.tile = 0, .steps = {exchange_step(0, 0, c.words)}};
    std::vector<ProfileStep> steps;
    std::vector<ProfileBoundary> boundaries(1);
    append_exchange_profile(schedule, program, steps, boundaries, 0, false);
    ASSERT_EQ(steps.size(), 2u);
    // Entry 0 is the active row in both steps, and the two must agree because they describe the
    // same row.
    EXPECT_EQ(steps[0].metadata[0].value, c.active);
    EXPECT_EQ(steps[1].metadata[0].value, c.active);
  }
}

// Appending to a list already in use must neither restart the numbering nor touch the flags of
// other lowered steps.
TEST(AppendExchangeProfile, ContinuesTheListAndKeepsFlagsSetElsewhere) {
  Schedule schedule = one_exchange_then_add();
  schedule.phases.push_back(exchange_phase());
  // The exchange is lowered step 1, for phase 2 with epoch 3. The step index picks the program
  // step and the boundary entry; the phase is read from the step itself.
  const LoweredTileProgram program{.tile = 1, .steps = {idle_step(2, 1), exchange_step(2, 3)}};
  // Three steps are already there, so the two new ones get local indices 3 and 4.
  std::vector<ProfileStep> steps(3);
  std::vector<ProfileBoundary> boundaries{{.after_sync = true, .after_step = true}, {}};
  append_exchange_profile(schedule, program, steps, boundaries, 1, true);
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[3].local_index, 3u);
  EXPECT_EQ(steps[4].local_index, 4u);
  EXPECT_EQ(steps[3].epoch, 3u);
  EXPECT_EQ(steps[4].phase, 2u);
  // Phase 2 is the last of the schedule, so there is no command to name and the phase index is
  // used instead.
  EXPECT_EQ(steps[4].operation, "exchange phase 2");
  EXPECT_EQ(boundaries[0], (ProfileBoundary{.after_sync = true, .after_step = true}));
  EXPECT_EQ(boundaries[1], (ProfileBoundary{.after_sync = true, .after_step = true}));
}

// A compute step and an idle step are both refused. The lists are checked afterwards because a
// caller that catches the error must not find half of the pair appended.
TEST(AppendExchangeProfile, NonExchangeStepIsAnInternalError) {
  const Schedule schedule = one_exchange_then_add();
  const LoweredTileProgram program{.tile = 1,
                                   .steps = {compute_step(1, command(1, add_u32)), idle_step(2, 1)}};
  for (const std::uint64_t index : {0u, 1u}) {
    std::vector<ProfileStep> steps;
    std::vector<ProfileBoundary> boundaries(2);
    EXPECT_THAT([&] { append_exchange_profile(schedule, program, steps, boundaries, index, true); },
                ThrowsMessage<InternalError>(
                    "internal error: entered unreachable code: expected a lowered exchange step"));
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(boundaries, std::vector<ProfileBoundary>(2));
  }
}

TEST(AppendExchangeProfile, IndicesOutsideTheirListsAreInternalErrorsThatChangeNothing) {
  const Schedule schedule = one_exchange_then_add();
  // The second step names phase 5 although the schedule has two phases. It passes the checks on
  // step and boundary index and fails later, when the phase is looked up.
  const LoweredTileProgram program{.tile = 0, .steps = {exchange_step(0, 0), exchange_step(5, 0)}};
  struct Case {
    std::uint64_t step_index;
    std::size_t boundaries;
    const char* message;
  };
  // The first two cases are outside the program, the third has no boundary entry for a valid step,
  // and the last has an invalid phase. In that last case the lists stay empty as well, so the
  // phase has to be checked before anything is appended.
  const Case cases[] = {
      {2, 2, "lowered step 2 is outside the tile program's 2 steps"},
      {UINT64_MAX, 2, "lowered step 18446744073709551615 is outside the tile program's 2 steps"},
      {0, 0, "lowered step 0 has no profile boundary entry (0 entries)"},
      {1, 2, "profile phase 5 is outside the schedule's 2 phases"},
  };
  for (const Case& c : cases) {
    std::vector<ProfileStep> steps;
    std::vector<ProfileBoundary> boundaries(c.boundaries);
    EXPECT_THAT([&] { append_exchange_profile(schedule, program, steps, boundaries, c.step_index, false); },
                ThrowsMessage<InternalError>(c.message));
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(boundaries, std::vector<ProfileBoundary>(c.boundaries));
  }
}

// Phase 0 exchanges between tiles 3 and 5; phase 1 computes on tiles 2 and 3.
class TransferPhase : public ::testing::Test {
 protected:
  // Eight tiles and two phases; tests replace the transfers or append phases to reach other cases.
  Schedule schedule;
  // The first command of phase 1 sits on tile 2 and has an empty role. A tile with no command of
  // its own is described by it, while tile 3 must find its own command in second place.
  void SetUp() override {
    schedule.tile_count = 8;
    schedule.phases = {
        exchange_phase({transfer(3, 5, 4, 256), transfer(5, 3, 6, 64)}),
        compute_phase(1, {command(2, key("first_kernel", "")),
                          command(3, key("gelu", "activation"),
                                  {{"label", "layer 3 GeLU"}, {"layer", "3"}, {"output_block_row", "2"}})}),
    };
  }
  // Gives tests the transfer list for editing in place; phase 0 has to stay an exchange phase, or
  // std::get throws.
  std::vector<Transfer>& transfers() { return std::get<Phase::Exchange>(schedule.phases[0].value).transfers; }
};

// The next command's metadata is copied with next_ put before each name, so layer becomes
// next_layer. Its label is left out, both as a row and as the operation, which is built from
// kernel and role.
TEST_F(TransferPhase, ReportsSendsBeforeReceivesAndTheTilesNextCommand) {
  const ProfileStep step = exchange_profile_step(schedule, 3, 6, 0, 1, true);
  EXPECT_EQ(step.kind, ProfileStepKind::Exchange);
  EXPECT_EQ(step.operation, "exchange for gelu (activation)");
  EXPECT_EQ(step.local_index, 6u);
  EXPECT_EQ(step.epoch, 1u);
  EXPECT_EQ(entries(step), (Entries{{"active", "true"},
                                    {"send_count", "1"},
                                    {"receive_count", "1"},
                                    {"send_bytes", "256"},
                                    {"receive_bytes", "64"},
                                    {"send_0", "tensor=4,destination_tile=5,bytes=256"},
                                    {"receive_0", "tensor=6,source_tile=5,bytes=64"},
                                    {"next_kernel", "gelu"},
                                    {"next_role", "activation"},
                                    {"next_layer", "3"},
                                    {"next_output_block_row", "2"}}));

  // Compaction drops send_0 and receive_0, the rows for single transfers, but keeps the counts and
  // totals that sum them up.
  ProfileStep compacted = step;
  compact_exchange_profile(compacted);
  EXPECT_EQ(entries(compacted), (Entries{{"active", "true"},
                                         {"send_count", "1"},
                                         {"receive_count", "1"},
                                         {"send_bytes", "256"},
                                         {"receive_bytes", "64"},
                                         {"next_kernel", "gelu"},
                                         {"next_role", "activation"},
                                         {"next_layer", "3"},
                                         {"next_output_block_row", "2"}}));
  compacted.metadata = step.metadata;
  EXPECT_EQ(compacted, step);  // nothing but the metadata changed

  // Synchronization keeps less than compaction does: the transfer totals go, and so does
  // next_output_block_row.
  const ProfileStep sync = synchronization_profile_step(schedule, 3, 6, 0, 1, true);
  EXPECT_EQ(sync.operation, "sync before exchange for gelu (activation)");
  EXPECT_EQ(
      entries(sync),
      (Entries{
          {"active", "true"}, {"next_kernel", "gelu"}, {"next_role", "activation"}, {"next_layer", "3"}}));
}

// The transfer from tile 3 to itself counts once as a send and once as a receive. Sends add up to
// 4294967295 + 10 = 4294967305 and receives to 2 * 4294967295 = 8589934590; both would wrap in 32
// bits. Tensor 7 is third in the list but the second send, hence send_1, and the transfer from 4
// to 5 does not concern this tile.
TEST_F(TransferPhase, NumbersTransfersPerDirectionAndSumsBytesIn64Bits) {
  transfers() = {transfer(3, 3, 1, 0xFFFFFFFF), transfer(0, 3, 2, 0xFFFFFFFF), transfer(3, 1, 7, 10),
                 transfer(4, 5, 8, 99)};
  EXPECT_EQ(entries(exchange_profile_step(schedule, 3, 0, 0, 0, false)),
            (Entries{{"active", "false"},
                     {"send_count", "2"},
                     {"receive_count", "2"},
                     {"send_bytes", "4294967305"},
                     {"receive_bytes", "8589934590"},
                     {"send_0", "tensor=1,destination_tile=3,bytes=4294967295"},
                     {"send_1", "tensor=7,destination_tile=1,bytes=10"},
                     {"receive_0", "tensor=1,source_tile=3,bytes=4294967295"},
                     {"receive_1", "tensor=2,source_tile=0,bytes=4294967295"},
                     {"next_kernel", "gelu"},
                     {"next_role", "activation"},
                     {"next_layer", "3"},
                     {"next_output_block_row", "2"}}));
}

// Tile, tensor and byte count are at the maximum of 16, 64 and 32 bits, which gives the longest
// texts such a row can have. One transfer to itself fills both directions. Tile 65535 is beyond
// the schedule's 8 tiles, and the step is still built.
TEST_F(TransferPhase, WritesTheWidestTransferTextsInFull) {
  transfers() = {transfer(65535, 65535, 18446744073709551615u, 0xFFFFFFFF)};
  const ProfileStep step = exchange_profile_step(schedule, 65535, 0, 0, 0, true);
  // Rows 0 to 4 are the activity, the two counts and the two totals, so the transfers start at row
  // 5.
  EXPECT_EQ(entries(step)[5],
            (std::pair<std::string, std::string>{
                "send_0", "tensor=18446744073709551615,destination_tile=65535,bytes=4294967295"}));
  EXPECT_EQ(entries(step)[6],
            (std::pair<std::string, std::string>{
                "receive_0", "tensor=18446744073709551615,source_tile=65535,bytes=4294967295"}));
}

// Tile 6 has no command in phase 1, so the first command of that phase is described, although it
// belongs to tile 2. The parentheses are written even around an empty role.
TEST_F(TransferPhase, FallsBackToThePhasesFirstCommandAndWritesEmptyRoles) {
  const ProfileStep step = exchange_profile_step(schedule, 6, 0, 0, 0, true);
  EXPECT_EQ(step.operation, "exchange for first_kernel ()");
  const Entries got = entries(step);
  // Tile 6 takes part in no transfer, so the next_ rows follow directly after the five leading
  // ones.
  EXPECT_EQ(Entries(got.begin() + 5, got.end()),
            (Entries{{"next_kernel", "first_kernel"}, {"next_role", ""}}));
  EXPECT_EQ(synchronization_profile_step(schedule, 6, 0, 0, 0, true).operation,
            "sync before exchange for first_kernel ()");
}

// Only the phase directly after the exchange is considered. If it is absent, is itself an exchange
// or has no commands, the step is named by its own phase index and gets no next_ rows.
TEST_F(TransferPhase, NoNextCommandNamesTheExchangePhase) {
  struct Case {
    const char* what;
    std::vector<Phase> after;  // phases appended after phase 0
  };
  const Case cases[] = {
      {"last phase", {}},
      {"next phase exchanges", {exchange_phase()}},
      {"next compute phase has no commands", {compute_phase(1, {})}},
  };
  for (const Case& c : cases) {
    Schedule local = schedule;
    // Keeps just phase 0 in the copy, so that each case decides what comes after the exchange.
    local.phases.resize(1);
    local.phases.insert(local.phases.end(), c.after.begin(), c.after.end());
    const ProfileStep step = exchange_profile_step(local, 3, 0, 0, 0, true);
    EXPECT_EQ(step.operation, "exchange phase 0") << c.what;
    // Seven rows are the activity, two counts, two totals, one send and one receive.
    EXPECT_EQ(step.metadata.size(), 7u) << c.what;
    EXPECT_EQ(step.metadata.back().name, "receive_0") << c.what;
    const ProfileStep sync = synchronization_profile_step(local, 3, 0, 0, 0, true);
    EXPECT_EQ(sync.operation, "sync before exchange phase 0") << c.what;
    EXPECT_EQ(entries(sync), (Entries{{"active", "true"}})) << c.what;
  }
}

// Index 4 is the last of five phases, so the search for a next command must stop at the end of the
// schedule. The compute phase at index 1 lies earlier and is not used.
TEST_F(TransferPhase, LastPhaseOfTheScheduleNamesItsIndex) {
  schedule.phases.push_back(exchange_phase());
  schedule.phases.push_back(exchange_phase());
  schedule.phases.push_back(exchange_phase({transfer(1, 2, 3, 4)}));
  const ProfileStep step = exchange_profile_step(schedule, 2, 0, 4, 0, true);
  EXPECT_EQ(step.operation, "exchange phase 4");
  EXPECT_EQ(step.phase, 4u);
  EXPECT_EQ(entries(synchronization_profile_step(schedule, 2, 0, 4, 0, true)), (Entries{{"active", "true"}}));
}

// Here a compute phase is not an error: it simply has no transfers, so counts and totals are 0.
// The next command still comes from the following phase, here its first command, since tile 3 has
// none there.
TEST_F(TransferPhase, ComputePhaseIndexGivesAnExchangeWithoutTransfers) {
  schedule.phases.push_back(compute_phase(9, {command(0, key("after", "r"))}));
  const ProfileStep step = exchange_profile_step(schedule, 3, 0, 1, 0, true);
  EXPECT_EQ(step.operation, "exchange for after (r)");
  EXPECT_EQ(entries(step), (Entries{{"active", "true"},
                                    {"send_count", "0"},
                                    {"receive_count", "0"},
                                    {"send_bytes", "0"},
                                    {"receive_bytes", "0"},
                                    {"next_kernel", "after"},
                                    {"next_role", "r"}}));
}

// The names are chosen to lie close to the ones that are kept. They are judged after next_ has
// been added: lay gives next_lay and is dropped, layers gives next_layers and is kept, and
// next_layer gives next_next_layer and is dropped.
TEST_F(TransferPhase, SynchronisationKeepsKernelRoleAndLayerEntriesOnly) {
  auto& next = std::get<Phase::Compute>(schedule.phases[1].value).commands[1];
  next.metadata = {{"kernel", "shadow"}, {"label", "x"},        {"lay", "1"},
                   {"layer", "3"},       {"layer_norm", "yes"}, {"layers", "2"},
                   {"role", "r2"},       {"next_layer", "n"},   {"zeta", "z"}};
  const Entries exchange = entries(exchange_profile_step(schedule, 3, 0, 0, 0, true));
  // The command's own kernel and role entries turn into second rows named next_kernel and
  // next_role. They follow the built-in ones and do not replace them.
  EXPECT_EQ(Entries(exchange.begin() + 7, exchange.end()), (Entries{{"next_kernel", "gelu"},
                                                                    {"next_role", "activation"},
                                                                    {"next_kernel", "shadow"},
                                                                    {"next_lay", "1"},
                                                                    {"next_layer", "3"},
                                                                    {"next_layer_norm", "yes"},
                                                                    {"next_layers", "2"},
                                                                    {"next_next_layer", "n"},
                                                                    {"next_role", "r2"},
                                                                    {"next_zeta", "z"}}));
  EXPECT_EQ(entries(synchronization_profile_step(schedule, 3, 0, 0, 0, true)),
            (Entries{{"active", "true"},
                     {"next_kernel", "gelu"},
                     {"next_role", "activation"},
                     {"next_kernel", "shadow"},
                     {"next_layer", "3"},
                     {"next_layer_norm", "yes"},
                     {"next_layers", "2"},
                     {"next_role", "r2"}}));
  // Tiles 2 and 3 have commands of their own, while 0 and 5 fall back to the first one; tiles 3
  // and 5 also have transfers. Whole steps are compared, so a difference in an index or the kind
  // fails too.
  for (const std::uint16_t tile : {0, 2, 3, 5}) {
    for (const bool active : {false, true}) {
      EXPECT_EQ(synchronization_profile_step(schedule, tile, 4, 0, 2, active),
                literal_synchronization(schedule, tile, 4, 0, 2, active))
          << "tile " << tile;
    }
  }
}

// Local index and epoch are cut to 32 bits without an error: 0x100000002 is stored as 2 and
// 0x300000004 as 4. Both kinds of step must do the same, or the pair would no longer match.
TEST_F(TransferPhase, KeepsTheLow32BitsOfIndices) {
  const ProfileStep step = exchange_profile_step(schedule, 3, 0x100000002u, 0, 0x300000004u, true);
  EXPECT_EQ(step.local_index, 2u);
  EXPECT_EQ(step.epoch, 4u);
  const ProfileStep sync = synchronization_profile_step(schedule, 3, 0x100000002u, 0, 0x300000004u, true);
  EXPECT_EQ(sync.local_index, 2u);
  EXPECT_EQ(sync.epoch, 4u);
}

// With two phases, index 2 is the first one outside, and both functions report it with the same
// message.
TEST_F(TransferPhase, PhaseOutsideTheScheduleIsAnInternalError) {
  const auto message = ThrowsMessage<InternalError>("profile phase 2 is outside the schedule's 2 phases");
  EXPECT_THAT([&] { exchange_profile_step(schedule, 3, 0, 2, 0, true); }, message);
  EXPECT_THAT([&] { synchronization_profile_step(schedule, 3, 0, 2, 0, true); }, message);
}

// The summary names must match exactly, so actives and send_counts are dropped. Entries for the
// next command match by the prefix next_, which keeps the bare next_ itself; case matters, so
// Next_kernel goes.
TEST(CompactExchangeProfile, KeepsTheSummaryAndNextEntriesInOrder) {
  ProfileStep step{.local_index = 3,
                   .phase = 4,
                   .epoch = 1,
                   .operation = "op",
                   .kind = ProfileStepKind::Exchange,
                   .kernel = "",
                   .metadata = {}};
  for (const char* name :
       {"send_0", "active", "next_", "receive_count", "label", "send_count", "receive_7", "send_bytes",
        "actives", "next_layer", "Next_kernel", "receive_bytes", "send_counts"}) {
    // Each value is derived from its name, so a value that ended up beside the wrong name would
    // show in the comparison.
    step.metadata.push_back({name, std::string("v_") + name});
  }
  // Starting from a copy of the step means the comparison also covers the other fields, which
  // compaction must leave alone.
  ProfileStep expected = step;
  expected.metadata = {{"active", "v_active"},
                       {"next_", "v_next_"},
                       {"receive_count", "v_receive_count"},
                       {"send_count", "v_send_count"},
                       {"send_bytes", "v_send_bytes"},
                       {"next_layer", "v_next_layer"},
                       {"receive_bytes", "v_receive_bytes"}};
  compact_exchange_profile(step);
  EXPECT_EQ(step, expected);
  // A second pass finds nothing more to remove, so compacting a step that is already compact does
  // no harm.
  compact_exchange_profile(step);
  EXPECT_EQ(step, expected);
}

}  // namespace
