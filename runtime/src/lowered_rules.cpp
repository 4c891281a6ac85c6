/*
 * Reads the phase out of a lowered step and decides whether an exchange row is active.
 */
#include "quarn/runtime/lowered_rules.hpp"

#include <variant>

#include "quarn/exchange/topology.hpp"

namespace quarn_runtime {

std::uint64_t lowered_step_phase(const quarn_compiler::LoweredTileStep& step) {
  using Step = quarn_compiler::LoweredTileStep;
  if (const auto* exchange = std::get_if<Step::Exchange>(&step.value)) return exchange->phase;
  if (const auto* compute = std::get_if<Step::Compute>(&step.value)) return compute->command.phase;
  return std::get<Step::IdleCompute>(step.value).phase;
}

bool exchange_row_active(const quarn_compiler::ExchangeRow& row) {
  // An absent or empty row counts as active; a row is inactive when its first entry equals
  // sans(0).
  return !(row && !row->empty() && row->front() == quarn_exchange::sans(0));
}

}  // namespace quarn_runtime
