/*
 * Checks how repeated exchange/compute pairs of a lowered tile program are folded into loops
 * driven by a table, and which calls count as equal for that. Each planner case passes a step
 * list, a list of plan addresses and a cursor to free table memory, then compares the returned
 * runs and moved cursor, or the error text. A run's table holds one word per iteration: the
 * exchange's plan address, with bit 0 set when that exchange is active. Other cases fix which
 * error is reported first and what goes unchecked outside runs or with compaction off.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "static_codegen_test_steps.hpp"

namespace {

using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_compiler::TensorId;
using quarn_runtime::static_codegen::ExchangeComputeRun;
using quarn_runtime::static_codegen::ExchangeComputeRuns;
using quarn_runtime::static_codegen::plan_exchange_compute_runs;
using quarn_runtime::static_codegen::same_compute_abi;
using static_codegen_test::compute_command;
using static_codegen_test::compute_step;
using static_codegen_test::exchange_step;

// The fixed text makes an unexpected success show up as a text mismatch, without calling error()
// on a result that holds a value.
std::string message_of(const quarn_runtime::Result<ExchangeComputeRuns>& result) {
  return result.has_value() ? "(no error)" : result.error().message();
}

// `pairs` exchange/compute pairs, exchanges active, calls with input address 0x54000.
LoweredTileProgram alternating(std::uint64_t pairs) {
  // The step at index n gets phase n, so pair i occupies steps 2i and 2i + 1. Later tests rely on
  // this when they edit a single step by its index.
  LoweredTileProgram program{.tile = 7, .steps = {}};
  for (std::uint64_t i = 0; i < pairs; ++i) {
    program.steps.push_back(exchange_step(2 * i, true));
    program.steps.push_back(compute_step(2 * i + 1, 0x54000));
  }
  return program;
}

// A count of 3 gives 0x52000, 0x52020 and 0x52040. All are multiples of 4, which leaves bit 0 free
// for the activity flag.
std::vector<std::uint32_t> plan_addresses(std::uint64_t count) {
  std::vector<std::uint32_t> addresses;
  for (std::uint64_t i = 0; i < count; ++i)
    addresses.push_back(0x52000 + static_cast<std::uint32_t>(0x20 * i));
  return addresses;
}

TEST(ExchangeComputeRuns, OneRunWithActivityBits) {
  // The three calls are identical and the middle exchange is idle. Activity does not break a run,
  // because the table stores it for each iteration.
  const LoweredTileProgram program{
      .tile = 7,
      .steps = {exchange_step(0, true), compute_step(1, 0x54000), exchange_step(2, false),
                compute_step(3, 0x54000), exchange_step(4, true), compute_step(5, 0x54000)}};
  // The cursor 0x53002 is rounded up to 0x53004, and three words of 4 bytes end at 0x53010. The
  // entries are 0x52000 | 1, 0x52020 | 0 and 0x52040 | 1.
  const auto result = plan_exchange_compute_runs(program, {0x52000, 0x52020, 0x52040}, 0x53002, true);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result, (ExchangeComputeRuns{.runs = {{.start_step = 0,
                                                    .iterations = 3,
                                                    .table_address = 0x53004,
                                                    .table_entries = {0x52001, 0x52020, 0x52041}}},
                                          .cursor = 0x53010}));
}

TEST(ExchangeComputeRuns, IrregularCallsAndArgumentsStayUnrolled) {
  // Pairs 0 and 1 differ in an input address, pairs 1 and 2 in their arguments. Pairs 2 and 3
  // match each other but carry an argument, and that is enough to keep them out of a run.
  const LoweredTileProgram program{
      .tile = 7,
      .steps = {exchange_step(0, true), compute_step(1, 0x54000), exchange_step(2, true),
                compute_step(3, 0x58000), exchange_step(4, true),
                compute_step(5, 0x58000, "gemm_f16_accumulate", {64}), exchange_step(6, true),
                compute_step(7, 0x58000, "gemm_f16_accumulate", {64})}};
  const auto result = plan_exchange_compute_runs(program, plan_addresses(4), 0x53000, true);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->runs.empty());
  EXPECT_EQ(result->cursor, 0x53000u);
}

TEST(ExchangeComputeRuns, CompactionCanBeSwitchedOff) {
  const auto program = alternating(2);
  auto result = plan_exchange_compute_runs(program, {0x52000, 0x52020}, 0x53000, false);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result, (ExchangeComputeRuns{.runs = {}, .cursor = 0x53000}));

  // The same input with the flag on does form a run, so the empty result above comes from the
  // flag. Two iterations are enough for a run.
  result = plan_exchange_compute_runs(program, {0x52000, 0x52020}, 0x53000, true);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result, (ExchangeComputeRuns{.runs = {{.start_step = 0,
                                                    .iterations = 2,
                                                    .table_address = 0x53000,
                                                    .table_entries = {0x52001, 0x52021}}},
                                          .cursor = 0x53008}));
}

TEST(ExchangeComputeRuns, SwitchedOffExaminesNothing) {
  // Unused plan addresses, unaligned ones and an unalignable cursor.
  const auto program = alternating(2);
  const auto result = plan_exchange_compute_runs(program, {0x52002, 0x52020, 0x52040}, 0xFFFFFFFF, false);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result, (ExchangeComputeRuns{.runs = {}, .cursor = 0xFFFFFFFF}));
}

TEST(ExchangeComputeRuns, WithoutRunsTheCursorIsNotAligned) {
  struct Case {
    const char* name;
    LoweredTileProgram program;
  };
  auto three_steps = alternating(2);
  three_steps.steps.pop_back();
  const Case cases[] = {
      {"empty", LoweredTileProgram{}},
      {"one pair", alternating(1)},
      {"three steps", three_steps},
      {"pair then different pair",
       LoweredTileProgram{.tile = 7,
                          .steps = {exchange_step(0, true), compute_step(1, 0x54000), exchange_step(2, true),
                                    compute_step(3, 0x54000, "add_f16")}}},
      {"compute first", LoweredTileProgram{.tile = 7,
                                           .steps = {compute_step(0, 0x54000), compute_step(1, 0x54000),
                                                     compute_step(2, 0x54000), compute_step(3, 0x54000)}}},
  };
  for (const auto& c : cases) {
    // One address is supplied per exchange, since a surplus address is an error of its own and
    // would hide the result under test.
    std::uint64_t exchanges = 0;
    for (const auto& step : c.program.steps)
      exchanges += std::holds_alternative<LoweredTileStep::Exchange>(step.value);
    const auto result = plan_exchange_compute_runs(c.program, plan_addresses(exchanges), 0x53002, true);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    EXPECT_TRUE(result->runs.empty()) << c.name;
    EXPECT_EQ(result->cursor, 0x53002u) << c.name;
  }
}

TEST(ExchangeComputeRuns, UnusedPlanAddresses) {
  const auto program = alternating(2);
  // Two exchanges use two of the three addresses, and the leftover is an error although a run
  // exists.
  EXPECT_EQ(message_of(plan_exchange_compute_runs(program, plan_addresses(3), 0x53000, true)),
            "unused exchange plan while finding compact compute runs");
  const auto off = plan_exchange_compute_runs(program, plan_addresses(3), 0x53000, false);
  ASSERT_TRUE(off.has_value());
  EXPECT_TRUE(off->runs.empty());
  // Checked even when the program has no run.
  EXPECT_EQ(message_of(plan_exchange_compute_runs(alternating(1), plan_addresses(2), 0x53000, true)),
            "unused exchange plan while finding compact compute runs");
}

TEST(ExchangeComputeRuns, PlanAddressErrorsInsideRuns) {
  const auto program = alternating(2);
  EXPECT_EQ(message_of(plan_exchange_compute_runs(program, {0x52000}, 0x53000, true)),
            "compact compute run exchange has no plan address");
  EXPECT_EQ(message_of(plan_exchange_compute_runs(program, {}, 0x53000, true)),
            "compact compute run exchange has no plan address");
  // A table entry keeps the activity in bit 0, so a plan address needs its low two bits clear.
  // 0x52002 fails here as the second address, 0x52001 below as the first.
  EXPECT_EQ(message_of(plan_exchange_compute_runs(program, {0x52000, 0x52002}, 0x53000, true)),
            "exchange plan address is not word aligned");
  EXPECT_EQ(message_of(plan_exchange_compute_runs(program, {0x52001, 0x52020}, 0x53000, true)),
            "exchange plan address is not word aligned");
}

TEST(ExchangeComputeRuns, PlanAddressesOutsideRunsAreNotChecked) {
  // Exchange 0 stands alone before a compute-side gap; exchanges 1 and 2 form
  // the run; exchange 3 ends the program without a call.
  const LoweredTileProgram program{
      .tile = 7,
      .steps = {exchange_step(0, true), LoweredTileStep::IdleCompute{.op = OpId{1}, .phase = 1},
                exchange_step(2, true), compute_step(3, 0x54000), exchange_step(4, false),
                compute_step(5, 0x54000), exchange_step(6, true)}};
  const auto result = plan_exchange_compute_runs(program, {0x52003, 0x52020, 0x52040}, 0x53000, true);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result, (ExchangeComputeRuns{.runs = {{.start_step = 2,
                                                    .iterations = 2,
                                                    .table_address = 0x53000,
                                                    .table_entries = {0x52021, 0x52040}}},
                                          .cursor = 0x53008}));
}

TEST(ExchangeComputeRuns, AdjacentTablesForConsecutiveRuns) {
  auto program = alternating(5);
  // Steps 5, 7 and 9 are the calls of pairs 2 to 4. Their new output address differs from that of
  // pairs 0 and 1, so one run ends after step 3 and another starts at step 4.
  for (std::size_t step = 5; step < 10; step += 2) {
    std::get<LoweredTileStep::Compute>(program.steps[step].value).command.output_address = 0x90000;
  }
  // The cursor is rounded from 0x53001 to 0x53004. The first table takes two words up to 0x5300C
  // and the second three words up to 0x53018, with no gap between them.
  const auto result = plan_exchange_compute_runs(program, plan_addresses(5), 0x53001, true);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(*result, (ExchangeComputeRuns{.runs = {{.start_step = 0,
                                                    .iterations = 2,
                                                    .table_address = 0x53004,
                                                    .table_entries = {0x52001, 0x52021}},
                                                   {.start_step = 4,
                                                    .iterations = 3,
                                                    .table_address = 0x5300C,
                                                    .table_entries = {0x52041, 0x52061, 0x52081}}},
                                          .cursor = 0x53018}));
}

TEST(ExchangeComputeRuns, ThreeInputAddressesNeverStartARun) {
  auto program = alternating(3);
  std::get<LoweredTileStep::Compute>(program.steps[1].value).command.input_addresses.push_back(0x5C000);
  auto result = plan_exchange_compute_runs(program, plan_addresses(3), 0x53000, true);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The scan moves on one step at a time and starts at step 2 instead.
  EXPECT_EQ(result->runs, (std::vector<ExchangeComputeRun>{{.start_step = 2,
                                                            .iterations = 2,
                                                            .table_address = 0x53000,
                                                            .table_entries = {0x52021, 0x52041}}}));

  // With every call taking three input addresses there is no run at all.
  for (std::size_t step = 3; step < 6; step += 2) {
    // Now all three calls are equal again, so it is the number of input addresses, not a
    // difference between calls, that rules a run out.
    std::get<LoweredTileStep::Compute>(program.steps[step].value).command.input_addresses.push_back(0x5C000);
  }
  result = plan_exchange_compute_runs(program, plan_addresses(3), 0x53000, true);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->runs.empty());
}

TEST(ExchangeComputeRuns, RunEndsAtTheFirstPairThatDiffers) {
  // Pairs 0..2 match; pair 3 has an idle compute step; pairs 4, 5 match.
  auto program = alternating(6);
  // Step 7 is the call of pair 3. The exchange at step 6 is left without a call, so neither step
  // can belong to a run.
  program.steps[7] = LoweredTileStep::IdleCompute{.op = OpId{7}, .phase = 7};
  const auto result = plan_exchange_compute_runs(program, plan_addresses(6), 0x53000, true);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_EQ(result->runs.size(), 2u);
  EXPECT_EQ(result->runs[0].start_step, 0u);
  EXPECT_EQ(result->runs[0].iterations, 3u);
  // The next run starts at step 8, the exchange of pair 4. The first table has three words from
  // 0x53000, so the second begins at 0x5300C and its two words end at 0x53014.
  EXPECT_EQ(result->runs[1].start_step, 8u);
  EXPECT_EQ(result->runs[1].iterations, 2u);
  EXPECT_EQ(result->runs[1].table_address, 0x5300Cu);
  EXPECT_EQ(result->cursor, 0x53014u);
}

TEST(ExchangeComputeRuns, TableAddressOverflow) {
  const auto program = alternating(2);
  // The cursor cannot be aligned within 32 bits.
  for (const std::uint32_t cursor : {0xFFFFFFFDu, 0xFFFFFFFFu}) {
    EXPECT_EQ(message_of(plan_exchange_compute_runs(program, plan_addresses(2), cursor, true)),
              "compact exchange/compute run table address overflow");
  }
  // The table of two words would end at 2^32 + 4, or exactly at 2^32.
  for (const std::uint32_t cursor : {0xFFFFFFFCu, 0xFFFFFFF8u, 0xFFFFFFF5u}) {
    EXPECT_EQ(message_of(plan_exchange_compute_runs(program, plan_addresses(2), cursor, true)),
              "compact exchange/compute run table address overflow");
  }
  // It fits when it ends at the last word of the address space.
  const auto fits = plan_exchange_compute_runs(program, plan_addresses(2), 0xFFFFFFF4, true);
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  EXPECT_EQ(fits->runs.at(0).table_address, 0xFFFFFFF4u);
  EXPECT_EQ(fits->cursor, 0xFFFFFFFCu);
}

TEST(ExchangeComputeRuns, AlignmentComesBeforeThePlanAddressChecks) {
  // Three things are wrong here: the cursor cannot be rounded up, the first address is unaligned
  // and the second is absent. The overflow is reported, so the table is placed before its entries
  // are examined.
  EXPECT_EQ(message_of(plan_exchange_compute_runs(alternating(2), {0x52002}, 0xFFFFFFFE, true)),
            "compact exchange/compute run table address overflow");
}

TEST(SameComputeAbi, ComparesOperationAndOperandsOnly) {
  // The fields changed in the copy surround the call without altering its operation, addresses or
  // arguments. Pairs from different phases can therefore share one loop body.
  const auto base = compute_command(1, 0x54000);
  auto other = base;
  other.phase = 9;
  other.op = OpId{9};
  other.output = TensorId{11};
  other.inputs = {TensorId{12}, TensorId{13}};
  other.specialization.role = "outer-block";
  other.specialization.shape = {1, 2};
  other.specialization.worker_count = 1;
  other.specialization.alignment = 64;
  other.metadata = {{"label", "other"}};
  EXPECT_TRUE(same_compute_abi(base, other));

  struct Change {
    const char* name;
    void (*apply)(quarn_compiler::LoweredComputeCommand&);
  };
  const Change changes[] = {
      {"second input address", [](auto& c) { c.input_addresses[1] = 0x58000; }},
      {"extra input address", [](auto& c) { c.input_addresses.push_back(0x58000); }},
      {"arguments", [](auto& c) { c.arguments = {64}; }},
      {"output address", [](auto& c) { c.output_address = 0x84000; }},
      {"operation", [](auto& c) { c.specialization.operation = "add_f16"; }},
  };
  // Each change is applied to a fresh copy of base, so it is tested alone. Comparing in both
  // directions matters for the extra input address, where a loop over the shorter list would find
  // no difference.
  for (const auto& change : changes) {
    auto changed = base;
    change.apply(changed);
    EXPECT_FALSE(same_compute_abi(base, changed)) << change.name;
    EXPECT_FALSE(same_compute_abi(changed, base)) << change.name;
  }
}

}  // namespace
