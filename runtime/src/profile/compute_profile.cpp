/*
 * Builds the profile step of a compute phase, either from a lowered command or by looking the
 * phase up in the schedule. The functions here choose the case and gather its inputs, and the
 * detail renderers fill in the step. A tile with no command in its phase takes the idle path,
 * which describes the step by the phase's first command.
 */
#include "quarn/runtime/compute_profile.hpp"

#include <variant>

#include "profile/step_builders.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_runtime {

using quarn_package::ProfileStep;

ProfileStep compute_profile_step(std::uint64_t local_index,
                                 const quarn_compiler::LoweredComputeCommand& command) {
  ProfileStep step;
  detail::render_compute(step, local_index, command);
  return step;
}

ProfileStep idle_compute_profile_step(const quarn_compiler::Schedule& schedule, std::uint64_t local_index,
                                      quarn_compiler::OpId op, std::uint64_t phase) {
  const auto* compute =
      std::get_if<quarn_compiler::Phase::Compute>(&detail::schedule_phase(schedule, phase).value);
  ProfileStep step;
  // Without a command to describe, the step is rendered from the caller's op and phase alone; this
  // also keeps front() below off an empty list.
  if (compute == nullptr || compute->commands.empty()) {
    detail::render_idle_without_commands(step, local_index, phase, op);
    return step;
  }
  // Declared ahead of the view and alive until rendering ends, because the view may refer to room
  // inside it.
  detail::CommandViewStorage storage;
  const detail::CommandView first = detail::command_view(compute->commands.front(), storage);
  detail::render_idle(step, local_index, phase, first, detail::common_metadata(compute->commands));
  return step;
}

ProfileStep phase_compute_profile_step(const quarn_compiler::Schedule& schedule, std::uint16_t tile,
                                       std::uint64_t local_index, std::uint64_t phase) {
  const auto* compute =
      std::get_if<quarn_compiler::Phase::Compute>(&detail::schedule_phase(schedule, phase).value);
  if (compute == nullptr) unreachable("expected a compute phase");
  const quarn_compiler::KernelCommand* first = nullptr;
  std::uint64_t active_commands = 0;
  // For tile 3 and commands on tiles 3, 5, 3, `first` is the command at index 0 and the count is
  // 2.
  for (const auto& command : compute->commands) {
    if (command.tile != tile) continue;
    if (first == nullptr) first = &command;
    ++active_commands;
  }
  if (first == nullptr) return idle_compute_profile_step(schedule, local_index, compute->op, phase);
  ProfileStep step;
  detail::CommandViewStorage storage;
  detail::render_phase_compute(step, local_index, phase, detail::command_view(*first, storage),
                               active_commands);
  return step;
}

}  // namespace quarn_runtime
