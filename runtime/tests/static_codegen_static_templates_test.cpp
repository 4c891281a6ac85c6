/*
 * Checks how repeated stretches of a tile program, such as encoder layers, become one template of
 * steps plus a record of the words that differ between instances. Phase ranges are first mapped to
 * step ranges, and the steps of the instances are then matched by relative phase and by position
 * within it. A value that agrees across the instances becomes a constant, while one that varies is
 * read from a record slot. The instances share one record in memory, which a patch turns from one
 * instance's contents into the next; record and patches are laid out one behind the other from the
 * cursor.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/runtime/static_codegen/static_templates.hpp"
#include "static_codegen_test_steps.hpp"

namespace {

using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_runtime::IndexRange;
using quarn_runtime::StaticTemplateRegion;
using quarn_runtime::static_codegen::phase_range_to_step_range;
using quarn_runtime::static_codegen::plan_static_templates;
using quarn_runtime::static_codegen::StaticPlanPatch;
using quarn_runtime::static_codegen::StaticTemplatePatch;
using quarn_runtime::static_codegen::StaticTemplatePatchValue;
using quarn_runtime::static_codegen::StaticTemplatePlan;
using quarn_runtime::static_codegen::StaticTemplatePlans;
using quarn_runtime::static_codegen::StaticTemplateRecordWord;
using quarn_runtime::static_codegen::StaticTemplateStep;
using quarn_runtime::static_codegen::step_phase;
using quarn_runtime::static_codegen::TemplateValue;
using static_codegen_test::compute_step;
using static_codegen_test::exchange_step;
using Word = StaticTemplateRecordWord;
using Patches = std::vector<std::optional<StaticPlanPatch>>;

Word value(std::uint32_t v) { return Word::Value{v}; }
Word symbol(const char* name) { return Word::Symbol{name}; }

StaticTemplateStep exchange(std::optional<std::uint16_t> sender_word_offset,
                            std::optional<TemplateValue> sender_address,
                            std::optional<TemplateValue> sender_instruction, TemplateValue plan_address,
                            TemplateValue active) {
  // The sender fields are optional because an exchange for which no instance has a patch has no
  // sender word. The nested Exchange converts to StaticTemplateStep on return.
  return StaticTemplateStep::Exchange{.sender_word_offset = sender_word_offset,
                                      .sender_address = sender_address,
                                      .sender_instruction = sender_instruction,
                                      .plan_address = plan_address,
                                      .active = active};
}

StaticTemplateStep call(std::string operation, std::vector<TemplateValue> operands,
                        std::optional<TemplateValue> kernel, std::optional<TemplateValue> condition) {
  // An absent kernel means that the instances making the call agree on the operation. An absent
  // condition means that every instance makes the call.
  return StaticTemplateStep::Compute{.operation = std::move(operation),
                                     .operands = std::move(operands),
                                     .kernel = kernel,
                                     .condition = condition};
}

std::string message_of(const quarn_runtime::Result<StaticTemplatePlans>& result) {
  return result.has_value() ? "(no error)" : result.error().message();
}

// Tile 7's program of the encoder layer scenario: two layers, each an exchange
// and compute work, the second layer's exchange idle and with one call fewer.
class StaticTemplates : public testing::Test {
 protected:
  // googletest builds a new fixture for each test, so a test may change these members freely.
  // Phases 0 and 1 form the first layer and phases 2 and 3 the second, which are steps 0 to 2 and
  // steps 3 to 4.
  LoweredTileProgram program{
      .tile = 7,
      .steps =
          {
              exchange_step(0, true),
              compute_step(1, 0x54000, "gemm_f16_accumulate"),
              compute_step(1, 0x58000, "add_f16"),
              exchange_step(2, false),
              compute_step(3, 0x5C000, "add_f16"),
          },
  };
  std::vector<std::uint32_t> plan_addresses{0x52000, 0x52020};
  // Addresses and patches run parallel to the exchanges in program order, not to the steps. The
  // patched word is word 1 of the first plan, 0x52000 + 4 x 1 = 0x52004; the second exchange has
  // no patch.
  Patches plan_patches{StaticPlanPatch{.word_address = 0x52004, .word_offset = 1, .instruction = 0x78001238},
                       std::nullopt};
  // Phase ranges are half-open: {0, 2} covers phases 0 and 1.
  std::vector<StaticTemplateRegion> regions{{.name = "encoder_layer", .phase_instances = {{0, 2}, {2, 4}}}};

  // The default cursor is off a word boundary, so a successful plan also shows the rounding up to
  // 0x53004.
  quarn_runtime::Result<StaticTemplatePlans> plan(std::uint32_t cursor = 0x53002) const {
    return plan_static_templates(program, plan_addresses, plan_patches, regions, cursor);
  }

  // Replaces the regions for the rest of the test, so a later plan() sees the last list given
  // here. Changes made to the other members stay in effect as well.
  std::string error_with(std::vector<IndexRange> instances) {
    regions = {{.name = "encoder_layer", .phase_instances = std::move(instances)}};
    return message_of(plan());
  }
};

TEST_F(StaticTemplates, EncoderLayer) {
  const auto result = plan();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // Small numeric changes are stored as deltas: the plan address moves by 0x52020 - 0x52000 = 32
  // and the activity flag by 0 - 1 = -1. The instruction, the symbol and the input address, which
  // moves by 0x8000, are replaced by whole words.
  const StaticTemplatePatch patch_1 = {
      {0, StaticTemplatePatchValue::Word{value(0)}},
      {1, StaticTemplatePatchValue::Delta{32}},
      {2, StaticTemplatePatchValue::Delta{-1}},
      {3, StaticTemplatePatchValue::Word{symbol("quarn_stack_add_f16")}},
      {4, StaticTemplatePatchValue::Word{value(0x5C000)}},
  };
  // Both instances use the one record at 0x53004, hence the equal addresses. Its five words split
  // before slot 3, so the secondary address is 0x53004 + 4 x 3 = 0x53010. The patches follow at
  // 0x53004 + 4 x 5 = 0x53018; patch 0 is empty, so patch 1 has that address too.
  const StaticTemplatePlan expected{
      .name = "encoder_layer",
      .instance_steps = {{0, 3}, {3, 5}},
      .record_addresses = {0x53004, 0x53004},
      .record_secondary_addresses = {0x53010, 0x53010},
      .record_split = 3,
      .records =
          {
              {value(0x78001238), value(0x52000), value(1), symbol("quarn_stack_gemm_f16_accumulate"),
               value(0x54000)},
              {value(0), value(0x52020), value(0), symbol("quarn_stack_add_f16"), value(0x5C000)},
          },
      .patch_addresses = {0x53018, 0x53018},
      .patches = {{}, patch_1},
      .shared_address = 0,
      .shared = {},
      .steps =
          {
              exchange(1, std::nullopt, TemplateValue::Record{0}, TemplateValue::Record{1},
                       TemplateValue::Record{2}),
              call("gemm_f16_accumulate",
                   {TemplateValue::Constant{0x80000}, TemplateValue::Constant{0x50000},
                    TemplateValue::Record{4}},
                   TemplateValue::Record{3}, std::nullopt),
              call("add_f16",
                   {TemplateValue::Constant{0x80000}, TemplateValue::Constant{0x50000},
                    TemplateValue::Constant{0x58000}},
                   std::nullopt, TemplateValue::Record{2}),
          },
  };
  ASSERT_EQ(result->plans.size(), 1u);
  const auto& plan = result->plans.front();
  // Field by field first, so that a difference points at its field.
  EXPECT_EQ(plan.name, expected.name);
  EXPECT_EQ(plan.instance_steps, expected.instance_steps);
  EXPECT_EQ(plan.records, expected.records);
  EXPECT_EQ(plan.record_split, expected.record_split);
  EXPECT_EQ(plan.record_addresses, expected.record_addresses);
  EXPECT_EQ(plan.record_secondary_addresses, expected.record_secondary_addresses);
  EXPECT_EQ(plan.patches, expected.patches);
  EXPECT_EQ(plan.patch_addresses, expected.patch_addresses);
  EXPECT_EQ(plan.shared, expected.shared);
  EXPECT_EQ(plan.shared_address, 0u);
  // Calls are paired by their position in the phase, so the first layer's gemm is matched with the
  // second layer's add: the kernel becomes slot 3 and the differing input slot 4. The first
  // layer's second call has no partner and is made conditional. Its condition is 1 for instance 0
  // and 0 for instance 1, the same values as the exchange's activity, so both read slot 2.
  ASSERT_EQ(plan.steps.size(), expected.steps.size());
  for (std::size_t i = 0; i < plan.steps.size(); ++i)
    EXPECT_EQ(plan.steps[i], expected.steps[i]) << "step " << i;
  EXPECT_EQ(plan, expected);
  // The primary record address plus 4 x (5 record words + 6 words of patch 1).
  EXPECT_EQ(result->cursor, 0x53030u);
}

TEST_F(StaticTemplates, NoRegionsReturnTheCursorUnchanged) {
  regions.clear();
  const auto result = plan();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->plans.empty());
  // Rounding 0x53002 up to 0x53004 belongs to laying out a plan, so without a region the cursor
  // keeps its value.
  EXPECT_EQ(result->cursor, 0x53002u);
}

TEST_F(StaticTemplates, UnusedExchangePlansFailEvenWithoutRegions) {
  for (const bool with_regions : {true, false}) {
    if (!with_regions) regions.clear();
    plan_addresses = {0x52000, 0x52020, 0x52040};
    EXPECT_EQ(message_of(plan()), "unused exchange plan while planning static templates");
    // Both lists are now one entry too long, and the addresses are reported first. The patch
    // message appears once the addresses are back to two.
    plan_patches.push_back(std::nullopt);
    EXPECT_EQ(message_of(plan()), "unused exchange plan while planning static templates");
    plan_addresses = {0x52000, 0x52020};
    EXPECT_EQ(message_of(plan()), "unused exchange plan patch while planning static templates");
    plan_patches.pop_back();
  }
}

TEST_F(StaticTemplates, ShortPlanListsLeaveTheLastExchangesWithout) {
  // The second exchange is part of the template and has no address left, which is an error. A
  // missing patch, tried next, is not.
  plan_addresses = {0x52000};
  EXPECT_EQ(message_of(plan()), "template exchange has no plan address");

  // Without patches there is no sender word at all.
  plan_addresses = {0x52000, 0x52020};
  plan_patches.clear();
  const auto result = plan();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // With the sender fields gone no slot is spent on the instruction, so the plan address moves
  // from slot 1 to slot 0 and the activity from slot 2 to slot 1.
  EXPECT_EQ(result->plans[0].steps[0], exchange(std::nullopt, std::nullopt, std::nullopt,
                                                TemplateValue::Record{0}, TemplateValue::Record{1}));
}

TEST_F(StaticTemplates, RegionErrors) {
  EXPECT_EQ(error_with({{0, 2}}), "template encoder_layer requires at least two instances");
  EXPECT_EQ(error_with({}), "template encoder_layer requires at least two instances");
  // Step 3 lies between the instances.
  EXPECT_EQ(error_with({{0, 2}, {3, 4}}),
            "template encoder_layer instances must be ordered, contiguous, and non-overlapping");
  EXPECT_EQ(error_with({{2, 4}, {0, 2}}),
            "template encoder_layer instances must be ordered, contiguous, and non-overlapping");
  // Steps 0 to 2 and step 3 do adjoin, so the order check passes, and the differing lengths of two
  // phases and one are what fails.
  EXPECT_EQ(error_with({{0, 2}, {2, 3}}), "template encoder_layer instances have different phase counts");
  EXPECT_EQ(error_with({{0, 2}, {2, 2}}), "static template phase range is empty");
  EXPECT_EQ(error_with({{0, 2}, {5, 7}}),
            "static template phase range does not map to contiguous tile steps");
  // Instance 0 has an exchange step in relative phase 0, instance 1 compute steps.
  EXPECT_EQ(error_with({{0, 1}, {1, 2}}), "template encoder_layer changes phase kind in phase 0");
}

TEST_F(StaticTemplates, ChecksRunInOrder) {
  // The first instance's mapping error comes before the second's, and mapping
  // before the ordering and phase count checks.
  EXPECT_EQ(error_with({{3, 3}, {9, 10}}), "static template phase range is empty");
  EXPECT_EQ(error_with({{9, 10}, {3, 3}}),
            "static template phase range does not map to contiguous tile steps");
  // The first two instances already leave a gap at step 3, yet the empty third range is reported:
  // all ranges are mapped before their order is checked. Without the third range the gap shows.
  EXPECT_EQ(error_with({{0, 2}, {3, 5}, {4, 4}}), "static template phase range is empty");
  EXPECT_EQ(error_with({{0, 2}, {3, 5}}),
            "template encoder_layer instances must be ordered, contiguous, and non-overlapping");
  // Unused plans are reported before any region error.
  plan_addresses.push_back(0x52040);
  // The added address stays in the fixture, so this plan has a leftover. The single instance would
  // be an error too, but it is not reached.
  EXPECT_EQ(error_with({{0, 2}}), "unused exchange plan while planning static templates");
}

TEST_F(StaticTemplates, SecondRegionMustNotStartBeforeTheFirstEnds) {
  // The first region covers steps 0 to 4, and the second would start again at step 0. The ordering
  // rule thus holds across regions, and the message names the later one.
  regions = {{.name = "first", .phase_instances = {{0, 2}, {2, 4}}},
             {.name = "second", .phase_instances = {{0, 2}, {2, 4}}}};
  EXPECT_EQ(message_of(plan()), "template second instances must be ordered, contiguous, and non-overlapping");
}

TEST_F(StaticTemplates, LayoutErrorsArePassedOn) {
  // 0xFFFFFFFD cannot be rounded up to a multiple of 4 within 32 bits. 0xFFFFFFF0 needs no
  // rounding, but the five record words take 20 bytes and just 16 are left.
  EXPECT_EQ(message_of(plan(0xFFFFFFFD)), "static template record address overflow");
  EXPECT_EQ(message_of(plan(0xFFFFFFF0)), "static template record address overflow");
}

TEST(StaticTemplatesPhaseKind, InstanceWithoutStepsAgainstExchangeSteps) {
  // Phase 1 of instance 0 is an exchange; instance 1 has nothing in phase 4.
  const LoweredTileProgram program{.tile = 7,
                                   .steps = {compute_step(0, 0x54000), exchange_step(1, true),
                                             compute_step(3, 0x54000), compute_step(5, 0x54000)}};
  // A phase without steps can stand for compute work without calls, but it cannot be matched with
  // an exchange.
  const auto result = plan_static_templates(program, {0x52000}, {},
                                            {{.name = "t", .phase_instances = {{0, 3}, {3, 6}}}}, 0x60000);
  EXPECT_EQ(message_of(result), "template t changes phase kind in phase 1");
}

TEST(StaticTemplatesPhaseKind, MixedStepsInOnePhase) {
  // The first step of each instance is an exchange, but instance 0 also has a compute step in that
  // phase. Agreement of the first steps is not enough; the whole phase has to be of one kind.
  const LoweredTileProgram program{.tile = 7,
                                   .steps = {exchange_step(0, true), compute_step(0, 0x54000),
                                             exchange_step(1, true), exchange_step(1, false)}};
  const auto result = plan_static_templates(program, {0x52000, 0x52020, 0x52040}, {},
                                            {{.name = "t", .phase_instances = {{0, 1}, {1, 2}}}}, 0x60000);
  EXPECT_EQ(message_of(result), "template t changes phase kind in phase 0");
}

TEST(StaticTemplatesExchange, EpochCountMustAgree) {
  // Relative phase 1 holds two exchange epochs in instance 0 but one in instance 1. Unlike a
  // missing call, a missing epoch is not made conditional; it is an error.
  const LoweredTileProgram program{
      .tile = 7,
      .steps = {compute_step(0, 0x54000), exchange_step(1, true, 0), exchange_step(1, true, 1),
                compute_step(2, 0x54000), exchange_step(3, true, 0)}};
  const auto result =
      plan_static_templates(program, {0x52000, 0x52020, 0x52040}, {},
                            {{.name = "layer", .phase_instances = {{0, 2}, {2, 4}}}}, 0x60000);
  EXPECT_EQ(message_of(result), "template layer changes exchange epoch count in phase 1");
}

TEST(StaticTemplatesExchange, EpochsAreMatchedByPositionWithSlotsInOrder) {
  // Two epochs per instance; the second instance's epoch fields are 5 and 9.
  const LoweredTileProgram program{.tile = 7,
                                   .steps = {exchange_step(0, true, 0), exchange_step(0, false, 1),
                                             exchange_step(1, false, 5), exchange_step(1, true, 9)}};
  const Patches patches = {StaticPlanPatch{.word_address = 0x52004, .word_offset = 1, .instruction = 0x11},
                           std::nullopt, std::nullopt,
                           StaticPlanPatch{.word_address = 0x52068, .word_offset = 2, .instruction = 0x22}};
  const auto result = plan_static_templates(program, {0x52000, 0x52020, 0x52040, 0x52060}, patches,
                                            {{.name = "t", .phase_instances = {{0, 1}, {1, 2}}}}, 0x60000);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const auto& plan = result->plans[0];
  // Epoch 0: only instance 0 has a patch, so the offset is fixed at 1.
  // Epoch 1: only instance 1 has one, at offset 2. Plan addresses [0x52000,
  // 0x52040] and [0x52020, 0x52060] share a shape; the offset 0x20 is one
  // add-immediate, fewer than 2 instances.
  EXPECT_EQ(plan.steps, (std::vector<StaticTemplateStep>{
                            exchange(1, std::nullopt, TemplateValue::Record{0}, TemplateValue::Record{1},
                                     TemplateValue::Record{2}),
                            exchange(2, std::nullopt, TemplateValue::Record{3},
                                     TemplateValue::RecordOffset{1, 0x20}, TemplateValue::Record{4}),
                        }));
  // An instance without a patch gets 0 as its instruction word, so those columns are [0x11, 0] and
  // [0, 0x22]. The activity columns are [1, 0] and [0, 1]; they are opposites, not equal, and take
  // a slot each.
  EXPECT_EQ(plan.records, (std::vector<std::vector<Word>>{
                              {value(0x11), value(0x52000), value(1), value(0), value(0)},
                              {value(0), value(0x52040), value(0), value(0x22), value(1)},
                          }));
}

TEST(StaticTemplatesExchange, SenderAddressOnlyWhenOffsetsDisagree) {
  const LoweredTileProgram program{.tile = 7, .steps = {exchange_step(0, true), exchange_step(1, true)}};
  // The second word address is 0x52048 in both uses of this helper, so the word offset alone
  // decides whether a sender address slot appears.
  const auto plan_with = [&](std::uint16_t second_offset) {
    const Patches patches = {
        StaticPlanPatch{.word_address = 0x52004, .word_offset = 1, .instruction = 0x78001238},
        StaticPlanPatch{.word_address = 0x52048, .word_offset = second_offset, .instruction = 0x78001239}};
    return plan_static_templates(program, {0x52000, 0x52040}, patches,
                                 {{.name = "t", .phase_instances = {{0, 1}, {1, 2}}}}, 0x60000);
  };
  auto result = plan_with(2);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // sender_address, sender_instruction, plan_address, active, in that order.
  EXPECT_EQ(result->plans[0].steps[0], exchange(1, TemplateValue::Record{0}, TemplateValue::Record{1},
                                                TemplateValue::Record{2}, TemplateValue::Constant{1}));
  EXPECT_EQ(result->plans[0].records[1],
            (std::vector<Word>{value(0x52048), value(0x78001239), value(0x52040)}));

  result = plan_with(1);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->plans[0].steps[0], exchange(1, std::nullopt, TemplateValue::Record{0},
                                                TemplateValue::Record{1}, TemplateValue::Constant{1}));
}

TEST(StaticTemplatesCompute, PhasesWithoutCallsBecomeIdleSteps) {
  // Relative phase 1 has no step in either instance; relative phase 2 has
  // only idle compute steps.
  const LoweredTileProgram program{
      .tile = 7,
      .steps = {exchange_step(0, true), LoweredTileStep::IdleCompute{.op = OpId{2}, .phase = 2},
                exchange_step(3, true), LoweredTileStep::IdleCompute{.op = OpId{5}, .phase = 5}}};
  const auto result = plan_static_templates(program, {0x52000, 0x52020}, {},
                                            {{.name = "t", .phase_instances = {{0, 3}, {3, 6}}}}, 0x60000);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // Each instance spans three phases but has two steps, so its step range is shorter than the
  // template, which here has one step per relative phase.
  EXPECT_EQ(result->plans[0].instance_steps, (std::vector<IndexRange>{{0, 2}, {2, 4}}));
  EXPECT_EQ(result->plans[0].steps,
            (std::vector<StaticTemplateStep>{exchange(std::nullopt, std::nullopt, std::nullopt,
                                                      TemplateValue::Record{0}, TemplateValue::Constant{1}),
                                             StaticTemplateStep::Idle{}, StaticTemplateStep::Idle{}}));
}

TEST(StaticTemplatesCompute, IdleComputeInOneInstanceMakesTheCallConditional) {
  const LoweredTileProgram program{
      .tile = 7,
      .steps = {compute_step(0, 0x54000), LoweredTileStep::IdleCompute{.op = OpId{1}, .phase = 1}}};
  const auto result =
      plan_static_templates(program, {}, {}, {{.name = "t", .phase_instances = {{0, 1}, {1, 2}}}}, 0x60000);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The operands come from instance 0 as constants, since the idle step offers no values that
  // could differ. What varies is whether the call is made at all, and that takes slot 0.
  EXPECT_EQ(result->plans[0].steps, (std::vector<StaticTemplateStep>{call(
                                        "gemm_f16_accumulate",
                                        {TemplateValue::Constant{0x80000}, TemplateValue::Constant{0x50000},
                                         TemplateValue::Constant{0x54000}},
                                        std::nullopt, TemplateValue::Record{0})}));
}

TEST(StaticTemplatesCompute, ComputeAbiErrorsArePassedOn) {
  const LoweredTileProgram program{
      .tile = 7,
      .steps = {exchange_step(0, true), compute_step(1, 0x54000), exchange_step(2, true),
                compute_step(3, 0x54000, "add_f16", {1, 2, 3, 4, 5, 6})}};
  // A different operation alone is accepted, as the encoder layer shows with its kernel slot. Here
  // the second call also has six arguments where the first has none. The message counts phases and
  // calls from 0 within the instance.
  const auto result =
      plan_static_templates(program, {0x52000, 0x52020}, {},
                            {{.name = "encoder_layer", .phase_instances = {{0, 2}, {2, 4}}}}, 0x60000);
  EXPECT_EQ(message_of(result), "template encoder_layer changes compute ABI in phase 1 call 0");
}

TEST(StaticTemplatesRegions, PlansFollowEachOtherAndMayLeaveGaps) {
  // Region a covers phases 0..4 (two instances), a gap at phase 4, region b
  // phases 5..7.
  const LoweredTileProgram program{
      .tile = 7,
      .steps = {exchange_step(0, true), compute_step(1, 0x54000), exchange_step(2, true),
                compute_step(3, 0x58000), compute_step(4, 0x60000), compute_step(5, 0x64000),
                compute_step(6, 0x64000, "add_f16")}};
  const std::vector<StaticTemplateRegion> regions = {{.name = "a", .phase_instances = {{0, 2}, {2, 4}}},
                                                     {.name = "b", .phase_instances = {{5, 6}, {6, 7}}}};
  // Step numbers equal phases here, and step 4 belongs to neither region. That is allowed: a
  // region must not start before the previous one ends, but it may start later.
  const auto result = plan_static_templates(program, {0x52000, 0x52100}, {}, regions, 0x60001);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_EQ(result->plans.size(), 2u);
  const auto& a = result->plans[0];
  const auto& b = result->plans[1];
  EXPECT_EQ(a.instance_steps, (std::vector<IndexRange>{{0, 2}, {2, 4}}));
  EXPECT_EQ(b.instance_steps, (std::vector<IndexRange>{{5, 6}, {6, 7}}));
  // a: plan addresses and input addresses, 2 words: records 0x60004..0x6000C,
  // patch 1 with two deltas of 0x100 and 0x4000 = 2 + 1 words.
  EXPECT_EQ(a.records, (std::vector<std::vector<Word>>{{value(0x52000), value(0x54000)},
                                                       {value(0x52100), value(0x58000)}}));
  EXPECT_EQ(a.patch_addresses, (std::vector<std::uint32_t>{0x6000C, 0x6000C}));
  // b starts at a's end; its one record word is a kernel symbol.
  EXPECT_EQ(b.record_addresses, (std::vector<std::uint32_t>{0x60018, 0x60018}));
  EXPECT_EQ(b.records, (std::vector<std::vector<Word>>{{symbol("quarn_stack_gemm_f16_accumulate")},
                                                       {symbol("quarn_stack_add_f16")}}));
  EXPECT_EQ(result->cursor, 0x60018u + 4u * (1u + 3u));
}

TEST(StaticTemplatesOrder, InstancesAreAlignedByPhaseNotByStepPosition) {
  // A program whose phases step back inside each instance (not a lowered
  // program's order): the steps of each phase are still matched by phase.
  const LoweredTileProgram program{.tile = 7,
                                   .steps = {compute_step(1, 0x54000), exchange_step(0, true),
                                             compute_step(3, 0x58000), exchange_step(2, false)}};
  const auto result = plan_static_templates(program, {0x52000, 0x52020}, {},
                                            {{.name = "t", .phase_instances = {{0, 2}, {2, 4}}}}, 0x60000);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->plans[0].instance_steps, (std::vector<IndexRange>{{0, 2}, {2, 4}}));
  ASSERT_EQ(result->plans[0].steps.size(), 2u);
  // Instance 0 has phase 1 before phase 0, and instance 1 has phase 3 before phase 2. The template
  // follows the phase order, so its exchange comes first although the program puts the compute
  // step first.
  EXPECT_TRUE(std::holds_alternative<StaticTemplateStep::Exchange>(result->plans[0].steps[0].value));
  EXPECT_TRUE(std::holds_alternative<StaticTemplateStep::Compute>(result->plans[0].steps[1].value));
}

TEST(StaticTemplatesScale, ManyLayersShareOneTemplate) {
  // 48 layers of: exchange (idle every third layer), then a gemm and an add
  // whose input addresses move with the layer; every patch must reproduce the
  // next record.
  constexpr std::uint64_t layers = 48;
  LoweredTileProgram program{.tile = 7, .steps = {}};
  std::vector<std::uint32_t> plan_addresses;
  std::vector<IndexRange> instances;
  for (std::uint64_t layer = 0; layer < layers; ++layer) {
    const std::uint64_t phase = 2 * layer;
    const auto offset = static_cast<std::uint32_t>(layer * 0x40);
    program.steps.push_back(exchange_step(phase, layer % 3 != 2));
    program.steps.push_back(compute_step(phase + 1, 0x54000 + offset, "gemm_f16_accumulate"));
    // The add's address moves by 0xC0 per layer and the gemm's by 0x40. The distance between them
    // changes from layer to layer, so no fixed offset links one to the other.
    program.steps.push_back(compute_step(phase + 1, 0x60000 + 3 * offset, "add_f16"));
    plan_addresses.push_back(0x52000 + static_cast<std::uint32_t>(layer * 0x20));
    instances.push_back({phase, phase + 2});
  }
  const auto result = plan_static_templates(program, plan_addresses, {},
                                            {{.name = "layer", .phase_instances = instances}}, 0x70000);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const auto& plan = result->plans[0];
  EXPECT_EQ(plan.steps.size(), 3u);
  EXPECT_EQ(plan.records.size(), layers);
  // Patch i turns record i - 1 into record i, so the check starts at 1; there is no record before
  // the first.
  for (std::size_t i = 1; i < plan.records.size(); ++i) {
    // Starts from the planned record i - 1 rather than from the last patched copy, so a wrong
    // patch does not spoil the checks after it.
    auto record = plan.records[i - 1];
    for (const auto& [slot, change] : plan.patches[i]) {
      if (const auto* delta = std::get_if<StaticTemplatePatchValue::Delta>(&change.value)) {
        // std::get throws if the slot holds a symbol, so a delta is accepted for numeric words
        // alone.
        auto& word = std::get<Word::Value>(record[slot].value);
        // Adding the signed delta as an unsigned 32-bit number wraps as needed: for -1, 1 +
        // 0xFFFFFFFF gives 0.
        word.value = static_cast<std::uint32_t>(word.value + static_cast<std::uint32_t>(delta->delta));
      } else {
        record[slot] = std::get<StaticTemplatePatchValue::Word>(change.value).word;
      }
    }
    EXPECT_EQ(record, plan.records[i]) << "instance " << i;
  }
}

TEST(PhaseRangeToStepRange, MapsPhaseRanges) {
  // Step phases 0, 1, 1, 2, 4.
  const LoweredTileProgram program{
      .tile = 7,
      .steps = {exchange_step(0, true), compute_step(1, 0x54000), compute_step(1, 0x58000),
                exchange_step(2, false), LoweredTileStep::IdleCompute{.op = OpId{4}, .phase = 4}}};
  struct Case {
    IndexRange phases;
    std::optional<IndexRange> steps;  // absent: does not map
  };
  // A range may reach over phases that have no step: {2, 4} yields step 3 alone, and {0, 100} all
  // five steps. It fails when no step falls inside, as with {3, 4}, where the phases jump from 2
  // to 4.
  const Case cases[] = {
      {{0, 2}, IndexRange{0, 3}}, {{1, 2}, IndexRange{1, 3}},   {{2, 4}, IndexRange{3, 4}},
      {{3, 9}, IndexRange{4, 5}}, {{0, 100}, IndexRange{0, 5}}, {{3, 4}, std::nullopt},
      {{5, 7}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = phase_range_to_step_range(program, c.phases);
    if (c.steps) {
      ASSERT_TRUE(result.has_value()) << c.phases << ": " << result.error().message();
      EXPECT_EQ(*result, *c.steps) << c.phases;
    } else {
      ASSERT_FALSE(result.has_value()) << c.phases;
      EXPECT_EQ(result.error().message(),
                "static template phase range does not map to contiguous tile steps");
    }
  }
  for (const IndexRange empty : {IndexRange{2, 2}, IndexRange{3, 1}}) {
    const auto result = phase_range_to_step_range(program, empty);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "static template phase range is empty");
  }
  EXPECT_FALSE(phase_range_to_step_range(LoweredTileProgram{}, {0, 1}).has_value());
}

TEST(PhaseRangeToStepRange, StepOutsideTheRangeInBetweenDoesNotMap) {
  // Phases 1, 0, 1: steps 0..3 would be covered, but step 1 lies outside 1..2.
  const LoweredTileProgram program{
      .tile = 7, .steps = {compute_step(1, 0x54000), exchange_step(0, true), compute_step(1, 0x58000)}};
  const auto result = phase_range_to_step_range(program, {1, 2});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "static template phase range does not map to contiguous tile steps");
  // The wider range takes in step 1 as well, so the same steps now map. Their phases need not
  // ascend; they just have to lie inside the range.
  EXPECT_EQ(phase_range_to_step_range(program, {0, 2}), (IndexRange{0, 3}));
}

TEST(StepPhase, FollowsTheSharedRule) {
  EXPECT_EQ(step_phase(exchange_step(0, true)), 0u);
  EXPECT_EQ(step_phase(compute_step(1, 0x54000)), 1u);
  EXPECT_EQ(step_phase(LoweredTileStep::IdleCompute{.op = OpId{2}, .phase = 2}), 2u);
}

}  // namespace
