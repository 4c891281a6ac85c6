/*
 * Checks how the nth compute call of several template instances is folded into one step. The
 * planner receives one command list per instance, a call position and a shared record table. It
 * returns a step whose operands, kernel and condition are each either the same for the instances
 * or a reference to a table column with one word per instance. Planning also changes the table:
 * differing values add columns, and an equal column already there is reused, so the expected slot
 * numbers depend on what was planned or stored before. The remaining tests cover returned errors,
 * which are compared by message, and misuse, which throws InternalError.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/runtime/static_codegen/template_compute_step.hpp"
#include "static_codegen_test_steps.hpp"

namespace {

using quarn_compiler::LoweredComputeCommand;
using quarn_runtime::InternalError;
using quarn_runtime::static_codegen::kernel_symbol;
using quarn_runtime::static_codegen::plan_template_compute_step;
using quarn_runtime::static_codegen::StaticTemplateRecordWord;
using quarn_runtime::static_codegen::StaticTemplateStep;
using quarn_runtime::static_codegen::TemplateRecords;
using quarn_runtime::static_codegen::TemplateValue;
using static_codegen_test::compute_command;
using Word = StaticTemplateRecordWord;
using Commands = std::vector<std::vector<const LoweredComputeCommand*>>;

Word value(std::uint32_t v) { return Word::Value{v}; }
Word symbol(const std::string& name) { return Word::Symbol{name}; }

// The expected step in short form. Operands come in the order output address, two input addresses,
// then the arguments, and kernel and condition are left as nullopt when the step needs none.
StaticTemplateStep call(std::string operation, std::vector<TemplateValue> operands,
                        std::optional<TemplateValue> kernel, std::optional<TemplateValue> condition) {
  return StaticTemplateStep::Compute{.operation = std::move(operation),
                                     .operands = std::move(operands),
                                     .kernel = kernel,
                                     .condition = condition};
}

// Collects one slot from each row, giving the per-instance words of a column. at() throws when a
// row has no such slot, so a column that was never added fails the test instead of reading out of
// bounds.
std::vector<Word> column(const TemplateRecords& records, std::uint16_t slot) {
  std::vector<Word> words;
  for (const auto& row : records.rows) words.push_back(row.at(slot));
  return words;
}

// A two-instance table that already holds three columns, [1, 0] at slot 2.
class TemplateComputeStep : public testing::Test {
 protected:
  // The assertions also do the filling. They pin the three columns to slots 0 to 2, so the first
  // column a test adds lands at slot 3. A fatal failure here keeps the test body from running with
  // shifted slots.
  void SetUp() override {
    ASSERT_EQ(records.values({7, 8}), TemplateValue::Record{0});
    ASSERT_EQ(records.words({symbol("a"), symbol("b")}), TemplateValue::Record{1});
    ASSERT_EQ(records.values({1, 0}), TemplateValue::Record{2});
  }

  // Plans against the fixture's own table, so a second call in the same test sees the columns the
  // first one added.
  quarn_runtime::Result<StaticTemplateStep> plan(const Commands& commands, std::uint64_t index,
                                                 std::uint64_t relative_phase = 1) {
    return plan_template_compute_step(commands, index, records, "encoder_layer", relative_phase);
  }

  TemplateRecords records{2};
};

// Position 0 is called by both instances with different kernels, position 1 by instance 0 alone.
// The two plans run in order on one table, and the second must find all it needs without adding a
// column.
TEST_F(TemplateComputeStep, DifferentKernelsAndSkippedCall) {
  const auto gemm = compute_command(1, 0x54000, "gemm_f16_accumulate");
  const auto add = compute_command(1, 0x58000, "add_f16");
  const auto other_add = compute_command(3, 0x5C000, "add_f16");
  const Commands commands = {{&gemm, &add}, {&other_add}};

  // Output 0x80000 and first input 0x50000 agree, so they stay constants. The kernels differ and
  // take slot 3, then the second input differs and takes slot 4. Both instances make this call, so
  // there is no condition.
  EXPECT_EQ(plan(commands, 0), call("gemm_f16_accumulate",
                                    {TemplateValue::Constant{0x80000}, TemplateValue::Constant{0x50000},
                                     TemplateValue::Record{4}},
                                    TemplateValue::Record{3}, std::nullopt));
  EXPECT_EQ(column(records, 3),
            (std::vector<Word>{symbol("quarn_stack_gemm_f16_accumulate"), symbol("quarn_stack_add_f16")}));
  EXPECT_EQ(column(records, 4), (std::vector<Word>{value(0x54000), value(0x5C000)}));

  // Instance 1 repeats instance 0's operands; the condition reuses [1, 0].
  EXPECT_EQ(plan(commands, 1), call("add_f16",
                                    {TemplateValue::Constant{0x80000}, TemplateValue::Constant{0x50000},
                                     TemplateValue::Constant{0x58000}},
                                    std::nullopt, TemplateValue::Record{2}));
  // Still the three columns from SetUp plus the two from position 0, which shows that planning
  // position 1 added none.
  EXPECT_EQ(records.rows[0].size(), 5u);
}

// Only the operation, the addresses and the arguments count for the step. The specialization shape
// and the metadata differ here too, yet they lead to no kernel column and no error.
TEST_F(TemplateComputeStep, SameKernelEverywhereNeedsNoKernelOrCondition) {
  auto left = compute_command(1, 0x54000, "add_f16", {4, 9});
  auto right = compute_command(5, 0x54000, "add_f16", {4, 1000});
  right.specialization.shape = {1};
  right.metadata = {{"label", "other"}};
  right.output_address = 0x90000;
  const Commands commands = {{&left}, {&right}};
  // The outputs 0x80000 and 0x90000 differ and take slot 3. Of the arguments, 4 is shared and
  // stays a constant, while 9 and 1000 take slot 4.
  EXPECT_EQ(plan(commands, 0),
            call("add_f16",
                 {TemplateValue::Record{3}, TemplateValue::Constant{0x50000},
                  TemplateValue::Constant{0x54000}, TemplateValue::Constant{4}, TemplateValue::Record{4}},
                 std::nullopt, std::nullopt));
  EXPECT_EQ(column(records, 3), (std::vector<Word>{value(0x80000), value(0x90000)}));
  EXPECT_EQ(column(records, 4), (std::vector<Word>{value(9), value(1000)}));
}

// Instance 1 has an empty list, so it is skipped at position 0 as well as at position 1. Both
// steps need the condition [1, 0] and share the column already at slot 2.
TEST_F(TemplateComputeStep, InstanceWithoutCallsGetsConditionZeroAtEveryPosition) {
  const auto first = compute_command(1, 0x54000);
  const auto second = compute_command(1, 0x58000);
  const Commands commands = {{&first, &second}, {}};
  for (std::uint64_t index = 0; index < 2; ++index) {
    const auto step = plan(commands, index);
    ASSERT_TRUE(step.has_value()) << step.error().message();
    const auto& compute = std::get<StaticTemplateStep::Compute>(step->value);
    EXPECT_EQ(compute.condition, TemplateValue{TemplateValue::Record{2}});
    EXPECT_EQ(compute.kernel, std::nullopt);
  }
}

// Starts from an empty table, so the slot numbers show the order in which columns are added:
// condition 0, kernel 1, operand 2. Instance 0 makes no call, so the operation name add_f16 comes
// from instance 1.
TEST(TemplateComputeStepSlots, ConditionThenKernelThenOperandsAndFirstCallerNamesTheOperation) {
  TemplateRecords records(3);
  const auto add = compute_command(1, 0x54000, "add_f16");
  const auto gemm = compute_command(1, 0x58000, "gemm_f16_accumulate");
  const Commands commands = {{}, {&add}, {&gemm}};
  EXPECT_EQ(
      plan_template_compute_step(commands, 0, records, "t", 0),
      call("add_f16",
           {TemplateValue::Constant{0x80000}, TemplateValue::Constant{0x50000}, TemplateValue::Record{2}},
           TemplateValue::Record{1}, TemplateValue::Record{0}));
  // The skipped instance 0 still needs a word in each column. It gets condition 0 and kernel word
  // 0, and its operand repeats 0x54000 from instance 1.
  EXPECT_EQ(records.rows, (std::vector<std::vector<Word>>{
                              {value(0), value(0), value(0x54000)},
                              {value(1), symbol("quarn_stack_add_f16"), value(0x54000)},
                              {value(1), symbol("quarn_stack_gemm_f16_accumulate"), value(0x58000)},
                          }));
}

// One output, two inputs and five arguments make eight operands, the largest shape accepted here;
// six arguments are rejected in the cases below.
TEST_F(TemplateComputeStep, FiveArgumentsGiveEightOperands) {
  const auto left = compute_command(1, 0x54000, "add_f16", {1, 2, 3, 4, 5});
  const auto right = compute_command(1, 0x54000, "add_f16", {1, 2, 3, 4, 5});
  const auto step = plan({{&left}, {&right}}, 0);
  ASSERT_TRUE(step.has_value()) << step.error().message();
  EXPECT_EQ(std::get<StaticTemplateStep::Compute>(step->value).operands.size(), 8u);
}

// Changes to one instance's command, and the message they cause.
struct AbiCase {
  const char* name;
  std::size_t left_inputs;
  std::size_t left_arguments;
  std::size_t right_inputs;
  std::size_t right_arguments;
  std::string message;
};

class TemplateComputeAbi : public testing::TestWithParam<AbiCase> {};

// Builds a command with exact input and argument counts. resize cuts a longer list or pads a
// shorter one, and addresses and tensor ids are resized together so that they stay the same
// length. Two shaped commands therefore differ in their counts alone.
LoweredComputeCommand shaped(std::size_t inputs, std::size_t arguments) {
  auto command = compute_command(1, 0x54000);
  command.input_addresses.resize(inputs, 0x60000);
  command.inputs.resize(inputs, quarn_compiler::TensorId{9});
  command.arguments.resize(arguments, 64);
  return command;
}

// A rejected call must leave the table as it was, so the counts have to be checked before any
// column is added. The copy taken beforehand is compared after the failure.
TEST_P(TemplateComputeAbi, IsRejected) {
  const auto& c = GetParam();
  TemplateRecords records(2);
  const auto before = records;
  const auto left = shaped(c.left_inputs, c.left_arguments);
  const auto right = shaped(c.right_inputs, c.right_arguments);
  const auto step = plan_template_compute_step({{&left}, {&right}}, 0, records, "encoder_layer", 1);
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error().message(), c.message);
  EXPECT_EQ(records, before);
}

// The phase and call numbers in both messages match the relative phase 1 and index 0 that
// IsRejected passes.
const std::string kChanges = "template encoder_layer changes compute ABI in phase 1 call 0";
const std::string kUnsupported = "template encoder_layer has unsupported compute ABI in phase 1 call 0";

// Accepted calls have exactly two inputs and at most five arguments. Unequal counts between the
// instances give the first message, equal but unaccepted counts the second. The lambda turns each
// name into a test name suffix, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TemplateComputeAbi,
                         testing::Values(AbiCase{"TwoAndThreeInputs", 2, 0, 3, 0, kChanges},
                                         AbiCase{"DifferentArgumentCounts", 2, 0, 2, 1, kChanges},
                                         // The change check comes before the support check.
                                         AbiCase{"OneAndTwoInputs", 1, 0, 2, 0, kChanges},
                                         AbiCase{"OneInput", 1, 0, 1, 0, kUnsupported},
                                         AbiCase{"ThreeInputs", 3, 0, 3, 0, kUnsupported},
                                         AbiCase{"NoInputs", 0, 0, 0, 0, kUnsupported},
                                         AbiCase{"SixArguments", 2, 6, 2, 6, kUnsupported}),
                         [](const testing::TestParamInfo<AbiCase>& info) { return info.param.name; });

// Uses a phase and a position that differ from each other and from zero, so swapped or fixed
// numbers would show in the message. The instances agree at positions 0 and 1 and differ only at
// position 2, where one has three inputs.
TEST(TemplateComputeStepMessages, NameThePhaseAndCall) {
  TemplateRecords records(2);
  const auto good = compute_command(4, 0x54000);
  const auto bad = shaped(3, 0);
  const Commands commands = {{&good, &good, &good}, {&good, &good, &bad}};
  const auto step = plan_template_compute_step(commands, 2, records, "layer", 12);
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error().message(), "template layer changes compute ABI in phase 12 call 2");
}

// Slots are 16 bits wide, so 65536 columns use up 0 to 65535. The second inputs differ and need a
// column of their own. Each stored column holds one value twice, so none equals [0x54000, 0x58000]
// and the planner has to ask for slot 65536, which fails.
TEST(TemplateComputeStepErrors, RecordTableErrorsArePassedOn) {
  TemplateRecords records(2);
  for (std::uint32_t slot = 0; slot < 65536; ++slot) {
    ASSERT_TRUE(records.push_column({value(slot), value(slot)}).has_value());
  }
  const auto left = compute_command(1, 0x54000);
  const auto right = compute_command(1, 0x58000);
  const auto step = plan_template_compute_step({{&left}, {&right}}, 0, records, "t", 0);
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error().message(), "out of range integral type conversion attempted");
}

// At least one instance must have a command at the planned position, and that pointer must not be
// null. Breaking either rule throws, unlike an ABI mismatch, which comes back as an error result.
TEST(TemplateComputeStepErrors, CallPositionWithoutCommandsIsACallerBug) {
  TemplateRecords records(2);
  const auto command = compute_command(1, 0x54000);
  EXPECT_THROW((void)plan_template_compute_step({{&command}, {}}, 1, records, "t", 0), InternalError);
  EXPECT_THROW((void)plan_template_compute_step({{nullptr}, {}}, 0, records, "t", 0), InternalError);
}

TEST(KernelSymbol, PrefixesTheOperation) {
  EXPECT_EQ(kernel_symbol("gemm_f16_accumulate"), "quarn_stack_gemm_f16_accumulate");
  EXPECT_EQ(kernel_symbol(""), "quarn_stack_");
}

}  // namespace
