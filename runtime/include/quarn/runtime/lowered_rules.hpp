// The two rules over lowered programs that profiles, templates and runs share:
// the phase of a lowered step, and whether an exchange step is active.
#pragma once

#include <cstdint>

#include "quarn/compiler/lowered_program.hpp"

namespace quarn_runtime {

// The phase of a step: an exchange step's `phase`, a compute step's command
// `phase`, an idle step's `phase`.
std::uint64_t lowered_step_phase(const quarn_compiler::LoweredTileStep& step);

// False exactly when the row's first word is `sans(0)` (0x40C00000). An empty
// or null row is active; only the first word counts.
bool exchange_row_active(const quarn_compiler::ExchangeRow& row);

}  // namespace quarn_runtime
