#include "quarn/runtime/exchange_profile.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>

#include "profile/step_builders.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/lowered_rules.hpp"

namespace quarn_runtime {
namespace {

using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::Transfer;
using quarn_package::ProfileStep;

// The command whose kernel names the exchange of `phase` (already checked to
// be in range) on `tile`, or null.
const KernelCommand* next_command(const Schedule& schedule, std::uint16_t tile, std::uint64_t phase) {
  if (phase + 1 >= schedule.phases.size()) return nullptr;
  const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[phase + 1].value);
  return compute == nullptr ? nullptr : detail::next_command_in(compute->commands, tile);
}

}  // namespace

ProfileStep exchange_profile_step(const Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
                                  std::uint64_t phase, std::uint64_t epoch, bool active) {
  const auto* exchange = std::get_if<Phase::Exchange>(&detail::schedule_phase(schedule, phase).value);
  std::vector<const Transfer*> sends;
  std::vector<const Transfer*> receives;
  if (exchange != nullptr) {
    for (const Transfer& transfer : exchange->transfers) {
      if (transfer.source_tile == tile) sends.push_back(&transfer);
      if (transfer.destination_tile == tile) receives.push_back(&transfer);
    }
  }
  const detail::ExchangeSide side{sends, receives, next_command(schedule, tile, phase)};
  return detail::exchange_step(local_index, phase, epoch, active, side, false,
                               detail::exchange_operation(phase, side.next));
}

ProfileStep synchronization_profile_step(const Schedule& schedule, std::uint16_t tile,
                                         std::uint64_t local_index, std::uint64_t phase, std::uint64_t epoch,
                                         bool active) {
  detail::schedule_phase(schedule, phase);
  const KernelCommand* next = next_command(schedule, tile, phase);
  return detail::synchronization_step(local_index, phase, epoch, active, next,
                                      detail::exchange_operation(phase, next));
}

void compact_exchange_profile(ProfileStep& step) {
  std::erase_if(step.metadata, [](const quarn_package::ProfileMetadata& entry) {
    const std::string_view name = entry.name;
    return !(name == "active" || name == "send_count" || name == "receive_count" || name == "send_bytes" ||
             name == "receive_bytes" || name.starts_with("next_"));
  });
}

void append_exchange_profile(const Schedule& schedule, const quarn_compiler::LoweredTileProgram& program,
                             std::vector<ProfileStep>& steps, std::vector<ProfileBoundary>& boundaries,
                             std::uint64_t step_index, bool compact) {
  if (step_index >= program.steps.size()) {
    throw InternalError("lowered step " + std::to_string(step_index) + " is outside the tile program's " +
                        std::to_string(program.steps.size()) + " steps");
  }
  const auto* exchange =
      std::get_if<quarn_compiler::LoweredTileStep::Exchange>(&program.steps[step_index].value);
  if (exchange == nullptr) unreachable("expected a lowered exchange step");
  if (step_index >= boundaries.size()) {
    throw InternalError("lowered step " + std::to_string(step_index) + " has no profile boundary entry (" +
                        std::to_string(boundaries.size()) + " entries)");
  }
  const bool active = exchange_row_active(exchange->row);
  const std::uint64_t local_index = steps.size();
  // Both steps are built before either list changes, so a failure leaves the
  // lists as they were.
  ProfileStep synchronization = synchronization_profile_step(schedule, program.tile, local_index,
                                                             exchange->phase, exchange->epoch, active);
  ProfileStep exchange_step = exchange_profile_step(schedule, program.tile, local_index + 1, exchange->phase,
                                                    exchange->epoch, active);
  if (compact) compact_exchange_profile(exchange_step);
  steps.push_back(std::move(synchronization));
  boundaries[step_index].after_sync = true;
  steps.push_back(std::move(exchange_step));
  boundaries[step_index].after_step = true;
}

}  // namespace quarn_runtime
