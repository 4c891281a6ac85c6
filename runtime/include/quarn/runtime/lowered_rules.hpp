// The two rules over lowered programs that profiles, templates and runs share:
// the phase of a lowered step, and whether an exchange step is active.
#pragma once

#include <cstdint>
#include <variant>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/exchange/topology.hpp"

namespace quarn_runtime {

// The phase of a step: an exchange step's `phase`, a compute step's command
// `phase`, an idle step's `phase`. (Inline: the profile and plan walks ask
// it for every step, several times.)
inline std::uint64_t lowered_step_phase(const quarn_compiler::LoweredTileStep& step) {
  using Step = quarn_compiler::LoweredTileStep;
  if (const auto* exchange = std::get_if<Step::Exchange>(&step.value)) return exchange->phase;
  if (const auto* compute = std::get_if<Step::Compute>(&step.value)) return compute->command.phase;
  return std::get<Step::IdleCompute>(step.value).phase;
}

// False exactly when the row's first word is `sans(0)` (0x40C00000). An empty
// or null row is active; only the first word counts.
inline bool exchange_row_active(const quarn_compiler::ExchangeRow& row) {
  return !(row && !row->empty() && row->front() == quarn_exchange::sans(0));
}

}  // namespace quarn_runtime
