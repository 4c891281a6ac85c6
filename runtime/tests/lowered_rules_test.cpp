// The rules every lowered program keeps: the phase of each kind of step and
// which exchange rows are idle.
#include <gtest/gtest.h>

#include <memory>
#include <quarn/compiler/lowered_program.hpp>
#include <quarn/runtime/lowered_rules.hpp>
#include <utility>
#include <vector>

namespace {

using namespace quarn_compiler;
using quarn_runtime::exchange_row_active;
using quarn_runtime::lowered_step_phase;

// Takes the words by value and moves them into a shared const vector, so the row a step holds
// cannot be changed through it.
ExchangeRow row(std::vector<std::uint32_t> words) {
  return std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
}

TEST(LoweredRules, StepPhaseOfEachKind) {
  const std::vector<LoweredTileStep> steps = {
      LoweredTileStep::Exchange{.phase = 0, .epoch = 0, .row = row({0x40C00001})},
      LoweredTileStep::Compute{.command = LoweredComputeCommand{.phase = 1}},
      LoweredTileStep::IdleCompute{.op = OpId{2}, .phase = 2},
  };
  EXPECT_EQ(lowered_step_phase(steps[0]), 0u);
  EXPECT_EQ(lowered_step_phase(steps[1]), 1u);
  EXPECT_EQ(lowered_step_phase(steps[2]), 2u);
}

// The first word alone decides: 0x40C00000 there makes the row idle whatever follows, while the
// same word in second place leaves the row active.
TEST(LoweredRules, OnlyALeadingSansZeroMakesARowIdle) {
  EXPECT_FALSE(exchange_row_active(row({0x40C00000})));
  EXPECT_FALSE(exchange_row_active(row({0x40C00000, 0x40C00001})));
  EXPECT_TRUE(exchange_row_active(row({0x40C00001})));
  // A row with no words and a null row have no leading word to test, so both count as active
  // rather than idle.
  EXPECT_TRUE(exchange_row_active(row({})));
  EXPECT_TRUE(exchange_row_active(nullptr));
  EXPECT_TRUE(exchange_row_active(row({0x40C00001, 0x40C00000})));
}

}  // namespace
