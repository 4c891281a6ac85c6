/*
 * Checks how one tile's lowered program becomes a list of profiled steps plus sampling flags.
 * profile_steps walks the lowered steps, reads the schedule for names and metadata, and returns
 * one boundary entry per lowered step, each with two flags. An exchange sets both flags and yields
 * a synchronization and an exchange step; a compute or idle step sets at most after_step. The
 * flags that are set therefore equal the profiled steps in number, which ties timestamps to steps.
 * Graph granularity profiles nothing, Phase merges a compute run, and Step keeps each lowered step
 * apart.
 */
#include "quarn/runtime/profile_steps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "profile_fixtures.hpp"
#include "quarn/runtime/compute_profile.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/exchange_profile.hpp"

namespace {

using namespace profile_fixtures;
using quarn_runtime::InternalError;
using quarn_runtime::profile_steps;
using quarn_runtime::ProfileBoundary;
using quarn_runtime::ProfileGranularity;
using quarn_runtime::ProfileSteps;
using ::testing::ThrowsMessage;

using Kind = ProfileStepKind;
// No sample: used for Graph granularity and for the steps of a merged compute run before its last.
constexpr ProfileBoundary kNone{};
// One sample when the step ends, which closes a compute or idle entry.
constexpr ProfileBoundary kStep{.after_sync = false, .after_step = true};
// An exchange is split in two by the sample after its synchronization, so one lowered step
// accounts for two profiled ones.
constexpr ProfileBoundary kBoth{.after_sync = true, .after_step = true};
constexpr ProfileGranularity kAllGranularities[] = {ProfileGranularity::Graph, ProfileGranularity::Phase,
                                                    ProfileGranularity::Step};

// Phase 0: exchange without transfers; phase 1: compute for op 2 with one
// command on tile 1. Tile 0 sits the exchange out and idles in phase 1.
class IdleTile : public ::testing::Test {
 protected:
  Schedule schedule;
  LoweredTileProgram program;
  // Tile 0 is the one profiled while the only command belongs to tile 1, so the names and shape in
  // its idle entry can only come from another tile's command.
  void SetUp() override {
    schedule.tile_count = 2;
    schedule.phases = {exchange_phase(),
                       compute_phase(2, {command(1, key("add_u32", "elementwise", {64}, 6, 8))})};
    program = LoweredTileProgram{.tile = 0, .steps = {exchange_step(0, 0, idle_row()), idle_step(2, 1)}};
  }
};

TEST_F(IdleTile, PhaseGranularity) {
  const ProfileSteps profile = profile_steps(schedule, program, ProfileGranularity::Phase);
  EXPECT_EQ(kinds(profile.steps), (std::vector<Kind>{Kind::Synchronization, Kind::Exchange, Kind::Idle}));
  EXPECT_EQ(profile.boundaries, (std::vector<ProfileBoundary>{kBoth, kStep}));
  // No bytes move, yet the exchange still gets its entries with zero counts. The next_ entries
  // come from the compute phase that follows, even though this tile has no command there.
  EXPECT_EQ(entries(profile.steps[1]), (Entries{{"active", "false"},
                                                {"send_count", "0"},
                                                {"receive_count", "0"},
                                                {"send_bytes", "0"},
                                                {"receive_bytes", "0"},
                                                {"next_kernel", "add_u32"},
                                                {"next_role", "elementwise"}}));
  const ProfileStep& idle = profile.steps[2];
  EXPECT_EQ(idle.operation, "idle during add_u32 (elementwise)");
  EXPECT_EQ(idle.phase, 1u);
  EXPECT_EQ(entries(idle), (Entries{{"active", "false"},
                                    {"scheduled_kernel", "add_u32"},
                                    {"scheduled_role", "elementwise"},
                                    {"scheduled_shape", "64"}}));
  expect_profile_invariants(program, profile);
}

TEST_F(IdleTile, StepGranularityMatchesWithoutTransfers) {
  // Step granularity differs here only by per-transfer entries and unmerged compute runs. With no
  // transfers and a single idle step neither applies, so the two results are equal.
  const ProfileSteps phase = profile_steps(schedule, program, ProfileGranularity::Phase);
  const ProfileSteps step = profile_steps(schedule, program, ProfileGranularity::Step);
  EXPECT_EQ(step, phase);
  expect_profile_invariants(program, step);
}

TEST_F(IdleTile, GraphGranularityProfilesNothing) {
  const ProfileSteps profile = profile_steps(schedule, program, ProfileGranularity::Graph);
  EXPECT_TRUE(profile.steps.empty());
  // The boundary list keeps its length of one entry per lowered step even when nothing is sampled,
  // so it can still be indexed by lowered step.
  EXPECT_EQ(profile.boundaries, (std::vector<ProfileBoundary>{kNone, kNone}));
}

TEST_F(IdleTile, StepGranularityIdlesWithTheLoweredOp) {
  // The schedule says op 4 and the lowered step says op 9, a mismatch made on purpose to show
  // which source is read. The phase has no command to name, so the text falls back to the op: Step
  // takes it from the lowered step, Phase from the schedule.
  schedule.phases.push_back(compute_phase(4, {}));
  program.steps.push_back(idle_step(9, 2));
  EXPECT_EQ(profile_steps(schedule, program, ProfileGranularity::Step).steps.back().operation,
            "idle compute op 9");
  EXPECT_EQ(profile_steps(schedule, program, ProfileGranularity::Phase).steps.back().operation,
            "idle compute op 4");
}

// The schedule has no phases either, so an empty program must return before any phase is looked
// up.
TEST(ProfileSteps, EmptyProgramGivesEmptyListsAtEveryGranularity) {
  const Schedule schedule;
  for (const ProfileGranularity granularity : kAllGranularities) {
    EXPECT_EQ(profile_steps(schedule, LoweredTileProgram{.tile = 3, .steps = {}}, granularity),
              ProfileSteps{});
  }
}

TEST(ProfileSteps, EpochsKeepTheirOwnSynchronisation) {
  Schedule schedule;
  schedule.tile_count = 2;
  schedule.phases = {exchange_phase({transfer(0, 1, 1, 4)})};
  // Both lowered steps name phase 0 and differ only in epoch, so grouping by phase alone would
  // lose the second synchronization.
  const LoweredTileProgram program{.tile = 0, .steps = {exchange_step(0, 0), exchange_step(0, 1)}};
  for (const ProfileGranularity granularity : {ProfileGranularity::Phase, ProfileGranularity::Step}) {
    const ProfileSteps profile = profile_steps(schedule, program, granularity);
    EXPECT_EQ(kinds(profile.steps), (std::vector<Kind>{Kind::Synchronization, Kind::Exchange,
                                                       Kind::Synchronization, Kind::Exchange}));
    EXPECT_EQ(profile.boundaries, (std::vector<ProfileBoundary>{kBoth, kBoth}));
    // Each epoch contributes two profiled steps, so entries 0 and 1 belong to epoch 0 and entries
    // 2 and 3 to epoch 1.
    for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(profile.steps[k].epoch, k / 2);
    // Only the step granularity keeps the per-transfer entry.
    const bool full = granularity == ProfileGranularity::Step;
    // Five entries are the active flag, two counts and two byte totals; no compute phase follows,
    // so no next_ entries appear. Step granularity adds send_0 for the one transfer tile 0 sends.
    EXPECT_EQ(profile.steps[1].metadata.size(), full ? 6u : 5u);
    EXPECT_EQ(profile.steps[1].metadata.back().name, full ? "send_0" : "receive_bytes");
    expect_profile_invariants(program, profile);
  }
}

TEST(ProfileSteps, ComputeRunIsOneStepAtPhaseGranularity) {
  Schedule schedule;
  schedule.tile_count = 4;
  // The two commands share a kernel key and differ only in label, which makes it visible which of
  // them names the merged step.
  const KernelCommand first = command(3, key("gemm_f16", "inner", {12, 64, 64}), {{"label", "block 0"}});
  const KernelCommand second = command(3, key("gemm_f16", "inner", {12, 64, 64}), {{"label", "block 1"}});
  schedule.phases = {compute_phase(1, {command(0, key("other", "")), first, second})};
  const LoweredTileProgram program{.tile = 3, .steps = {compute_step(0, first), compute_step(0, second)}};

  const ProfileSteps phase = profile_steps(schedule, program, ProfileGranularity::Phase);
  ASSERT_EQ(phase.steps.size(), 1u);
  EXPECT_EQ(phase.steps[0], quarn_runtime::phase_compute_profile_step(schedule, 3, 0, 0));
  EXPECT_EQ(phase.steps[0].operation, "block 0");
  // Only tile 3's commands are counted: the phase holds three, but the first belongs to tile 0.
  EXPECT_EQ(entries(phase.steps[0])[3], (std::pair<std::string, std::string>{"active_commands", "2"}));
  // The merged step ends with its last command, so the flag sits on the second lowered step and
  // the first one takes no sample.
  EXPECT_EQ(phase.boundaries, (std::vector<ProfileBoundary>{kNone, kStep}));

  const ProfileSteps step = profile_steps(schedule, program, ProfileGranularity::Step);
  ASSERT_EQ(step.steps.size(), 2u);
  // The first argument is the position in the profile, here 0 and 1, since each command becomes a
  // step of its own.
  EXPECT_EQ(step.steps[0], quarn_runtime::compute_profile_step(
                               0, std::get<LoweredTileStep::Compute>(program.steps[0].value).command));
  EXPECT_EQ(step.steps[1], quarn_runtime::compute_profile_step(
                               1, std::get<LoweredTileStep::Compute>(program.steps[1].value).command));
  EXPECT_EQ(step.boundaries, (std::vector<ProfileBoundary>{kStep, kStep}));
}

TEST(ProfileSteps, ComputeRunReadsOnlyItsFirstLoweredStep) {
  // Steps after the first of a compute run are not inspected: a compute run
  // that also holds an exchange step of its phase still gives one step.
  Schedule schedule;
  schedule.phases = {compute_phase(1, {command(0, key("k", "r"))})};
  // The kind follows the schedule, not the lowered step: the run opens with an idle step, but the
  // phase has a command for tile 0, so the result is Compute.
  const LoweredTileProgram program{.tile = 0, .steps = {idle_step(1, 0), exchange_step(0, 0)}};
  const ProfileSteps profile = profile_steps(schedule, program, ProfileGranularity::Phase);
  EXPECT_EQ(kinds(profile.steps), std::vector<Kind>{Kind::Compute});
  EXPECT_EQ(profile.boundaries, (std::vector<ProfileBoundary>{kNone, kStep}));
}

TEST(ProfileSteps, MixedKindsInAnExchangeRunIsAnInternalError) {
  Schedule schedule;
  // Three phases are needed so that phase 2 exists; with fewer, the range check would fail first
  // with another message.
  schedule.phases = {exchange_phase(), exchange_phase(), exchange_phase()};
  // Opening with the exchange matters. An exchange run checks the kind of each step in it, whereas
  // a run opened by a compute or idle step takes the rest unchecked.
  const LoweredTileProgram program{.tile = 0,
                                   .steps = {exchange_step(2, 0), compute_step(2, command(0, key("k", "")))}};
  EXPECT_THAT([&] { profile_steps(schedule, program, ProfileGranularity::Phase); },
              ThrowsMessage<InternalError>(
                  "internal error: entered unreachable code: one phase lowered to mixed step kinds"));
}

TEST(ProfileSteps, ComputeRunOnAnExchangePhaseIsAnInternalError) {
  Schedule schedule;
  schedule.phases = {exchange_phase()};
  // Phase 0 is in range, so the error comes from the idle step asking the schedule for compute
  // data that an exchange phase does not have.
  const LoweredTileProgram program{.tile = 0, .steps = {idle_step(0, 0)}};
  EXPECT_THAT(
      [&] { profile_steps(schedule, program, ProfileGranularity::Phase); },
      ThrowsMessage<InternalError>("internal error: entered unreachable code: expected a compute phase"));
}

TEST(ProfileSteps, PhaseOutsideTheScheduleIsAnInternalError) {
  Schedule schedule;
  schedule.phases = {compute_phase(0, {command(0, key("k", ""))})};
  struct Case {
    LoweredTileStep bad;
    std::uint64_t phase;
  };
  // The step kinds are covered one by one because each uses its phase differently. UINT64_MAX
  // would wrap to 0 if the check added one to the phase before comparing.
  const Case cases[] = {
      {compute_step(4, command(0, key("k", ""))), 4},  // not read from the schedule, still checked
      {idle_step(0, 7), 7},
      {exchange_step(UINT64_MAX, 0), UINT64_MAX},
  };
  for (const Case& c : cases) {
    // The valid step in front puts the bad one at index 1, so the message shows that the index of
    // the lowered step is reported and not the phase.
    const LoweredTileProgram program{.tile = 0, .steps = {idle_step(0, 0), c.bad}};
    for (const ProfileGranularity granularity : {ProfileGranularity::Phase, ProfileGranularity::Step}) {
      EXPECT_THAT([&] { profile_steps(schedule, program, granularity); },
                  ThrowsMessage<InternalError>("lowered step 1 names phase " + std::to_string(c.phase) +
                                               ", but the schedule has 1 phases"));
    }
    // Graph granularity returns its two boundaries for the same bad program, as it has no need to
    // look at the phases.
    EXPECT_EQ(profile_steps(schedule, program, ProfileGranularity::Graph).boundaries.size(), 2u);
  }
}

TEST(ProfileSteps, UnknownGranularityIsAnInternalError) {
  // The named granularities take the values 0 to 2, so 3 is the first outside them. The program is
  // empty, which shows that the value is rejected even with no step to profile.
  EXPECT_THAT([] { profile_steps(Schedule{}, LoweredTileProgram{}, static_cast<ProfileGranularity>(3)); },
              ThrowsMessage<InternalError>("unknown profile granularity 3"));
}

// A program over several phases: an exchange in two epochs, compute runs of
// one and two commands, idle phases with and without commands, a phase the
// tile only receives in, and an exchange that ends the schedule.
class MixedProgram : public ::testing::Test {
 protected:
  Schedule schedule;
  LoweredTileProgram program;
  // The program is written for tile 1. Commands and transfers of tiles 0 and 2 are there to show
  // what is filtered out and what is borrowed for names.
  void SetUp() override {
    const auto gemm = key("gemm_f16", "inner", {12, 64, 64});
    // a and b form one compute run in phase 1: Phase granularity merges them under the label of a,
    // Step keeps both.
    const KernelCommand a = command(1, gemm, {{"label", "a"}, {"layer", "0"}});
    const KernelCommand b = command(1, gemm, {{"label", "b"}, {"layer", "0"}});
    const KernelCommand c = command(1, key("gelu", "activation"), {{"layer", "1"}});
    schedule.tile_count = 3;
    schedule.phases = {
        exchange_phase({transfer(1, 2, 5, 64), transfer(0, 1, 6, 32)}),      // 0
        compute_phase(10, {command(0, gemm, {{"layer", "0"}}), a, b}),       // 1
        compute_phase(11, {command(2, key("add", "e"), {{"layer", "0"}})}),  // 2: tile 1 idles
        exchange_phase({transfer(2, 1, 7, 16)}),                             // 3
        compute_phase(12, {c}),                                              // 4
        compute_phase(13, {}),                                               // 5: no commands
        exchange_phase({transfer(1, 1, 8, 8)}),                              // 6: last
    };
    // Ten lowered steps cover seven phases: phases 0 and 6 take two epochs each and phase 1 takes
    // two commands. Steps of one phase have to stay adjacent and in phase order, as the expected
    // lists below follow this order.
    program = LoweredTileProgram{.tile = 1,
                                 .steps = {
                                     exchange_step(0, 0),
                                     exchange_step(0, 1, idle_row()),
                                     compute_step(1, a),
                                     compute_step(1, b),
                                     idle_step(11, 2),
                                     exchange_step(3, 0),
                                     compute_step(4, c),
                                     idle_step(13, 5),
                                     exchange_step(6, 0),
                                     exchange_step(6, 1),
                                 }};
  }
};

TEST_F(MixedProgram, FlagsMatchStepsAtEveryGranularity) {
  for (const ProfileGranularity granularity : kAllGranularities) {
    SCOPED_TRACE(quarn_runtime::to_string(granularity));
    expect_profile_invariants(program, profile_steps(schedule, program, granularity));
  }
}

TEST_F(MixedProgram, PhaseGranularityShape) {
  const ProfileSteps profile = profile_steps(schedule, program, ProfileGranularity::Phase);
  // Five exchanges give ten entries and four compute or idle runs give four more, 14 in all, which
  // matches the flags set in the boundaries below.
  EXPECT_EQ(kinds(profile.steps),
            (std::vector<Kind>{Kind::Synchronization, Kind::Exchange, Kind::Synchronization, Kind::Exchange,
                               Kind::Compute, Kind::Idle, Kind::Synchronization, Kind::Exchange,
                               Kind::Compute, Kind::Idle, Kind::Synchronization, Kind::Exchange,
                               Kind::Synchronization, Kind::Exchange}));
  // The single kNone is the lowered step of a; the sample for the merged run is taken after b.
  EXPECT_EQ(profile.boundaries, (std::vector<ProfileBoundary>{kBoth, kBoth, kNone, kStep, kStep, kBoth, kStep,
                                                              kStep, kBoth, kBoth}));
  EXPECT_EQ(profile.steps[4].operation, "a");
  EXPECT_EQ(profile.steps[5].operation, "idle during add (e)");
  // Idle steps also carry the metadata of the scheduled command, here the layer of the command on
  // tile 2.
  EXPECT_EQ(entries(profile.steps[5]).back(), (std::pair<std::string, std::string>{"layer", "0"}));
  // An exchange is named after the compute phase behind it. Phase 6 ends the schedule, so its
  // exchange falls back to the phase number, and idle phase 5 has no command and falls back to its
  // op.
  EXPECT_EQ(profile.steps[7].operation, "exchange for gelu (activation)");
  EXPECT_EQ(profile.steps[9].operation, "idle compute op 13");
  EXPECT_EQ(profile.steps[11].operation, "exchange phase 6");
  EXPECT_EQ(profile.steps[2].metadata[0].value, "false");  // epoch 1's row starts with sans(0)
}

TEST_F(MixedProgram, StepGranularityShape) {
  const ProfileSteps profile = profile_steps(schedule, program, ProfileGranularity::Step);
  // One entry more than at Phase granularity, because a and b are no longer merged; later
  // positions shift by one.
  EXPECT_EQ(kinds(profile.steps),
            (std::vector<Kind>{Kind::Synchronization, Kind::Exchange, Kind::Synchronization, Kind::Exchange,
                               Kind::Compute, Kind::Compute, Kind::Idle, Kind::Synchronization,
                               Kind::Exchange, Kind::Compute, Kind::Idle, Kind::Synchronization,
                               Kind::Exchange, Kind::Synchronization, Kind::Exchange}));
  EXPECT_EQ(profile.boundaries, (std::vector<ProfileBoundary>{kBoth, kBoth, kStep, kStep, kStep, kBoth, kStep,
                                                              kStep, kBoth, kBoth}));
  EXPECT_EQ(profile.steps[4].operation, "a");
  EXPECT_EQ(profile.steps[5].operation, "b");
  // The transfer goes from tile 1 to itself, so the same 8 bytes count once as sent and once as
  // received, with an entry on each side.
  EXPECT_EQ(entries(profile.steps[14]), (Entries{{"active", "true"},
                                                 {"send_count", "1"},
                                                 {"receive_count", "1"},
                                                 {"send_bytes", "8"},
                                                 {"receive_bytes", "8"},
                                                 {"send_0", "tensor=8,destination_tile=1,bytes=8"},
                                                 {"receive_0", "tensor=8,source_tile=1,bytes=8"}}));
}

TEST_F(MixedProgram, StepsAreThoseOfTheBuilders) {
  // Every step of the sequence is what the public builder gives for it.
  const ProfileSteps profile = profile_steps(schedule, program, ProfileGranularity::Step);
  std::vector<ProfileStep> expected;
  // Sized in advance, since append_exchange_profile is given the index of the lowered step along
  // with this list. Only the steps are compared at the end, as the other branches do not set
  // flags.
  std::vector<ProfileBoundary> boundaries(program.steps.size());
  for (std::size_t i = 0; i < program.steps.size(); ++i) {
    const auto& value = program.steps[i].value;
    if (std::holds_alternative<LoweredTileStep::Exchange>(value)) {
      quarn_runtime::append_exchange_profile(schedule, program, expected, boundaries, i, false);
    } else if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&value)) {
      // The index is the number of entries so far, not i: command a is lowered step 2 but profile
      // entry 4, after two exchanges of two entries each.
      expected.push_back(quarn_runtime::compute_profile_step(expected.size(), compute->command));
    } else {
      const auto& idle = std::get<LoweredTileStep::IdleCompute>(value);
      expected.push_back(
          quarn_runtime::idle_compute_profile_step(schedule, expected.size(), idle.op, idle.phase));
    }
  }
  EXPECT_EQ(profile.steps, expected);
}

}  // namespace
