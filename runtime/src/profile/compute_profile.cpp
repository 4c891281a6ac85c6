#include "quarn/runtime/compute_profile.hpp"

#include <algorithm>
#include <variant>

#include "profile/step_builders.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/profile_metadata.hpp"
#include "text.hpp"

namespace quarn_runtime {

using quarn_package::ProfileStep;

ProfileStep compute_profile_step(std::uint64_t local_index,
                                 const quarn_compiler::LoweredComputeCommand& command) {
  const auto& key = command.specialization;
  ProfileStep step;
  step.local_index = static_cast<std::uint32_t>(local_index);
  step.phase = static_cast<std::uint32_t>(command.phase);
  step.epoch = 0;
  step.kind = quarn_package::ProfileStepKind::Compute;
  step.kernel = key.operation;
  if (const auto label = command.metadata.find("label"); label != command.metadata.end()) {
    step.operation = label->second;
  } else if (key.role.empty()) {
    step.operation = key.operation;
  } else {
    step.operation.reserve(key.operation.size() + key.role.size() + 3);
    step.operation.append(key.operation).append(" (").append(key.role).push_back(')');
  }

  const std::size_t pairs = std::min(command.inputs.size(), command.input_addresses.size());
  step.metadata.reserve(6 + 2 * pairs + command.arguments.size() + command.metadata.size());
  step.metadata.push_back(profile_metadata("role", key.role));
  step.metadata.push_back(profile_metadata("shape", detail::shape_text(key.shape)));
  step.metadata.push_back(profile_metadata("worker_count", key.worker_count));
  step.metadata.push_back(profile_metadata("alignment", key.alignment));
  step.metadata.push_back(profile_metadata("output_tensor", command.output.index));
  step.metadata.push_back(profile_metadata("output_address", detail::hex_address(command.output_address)));
  for (std::size_t i = 0; i < pairs; ++i) {
    std::string tensor_name = "input_";
    detail::append_decimal(tensor_name, i);
    std::string address_name = tensor_name;
    tensor_name.append("_tensor");
    address_name.append("_address");
    step.metadata.push_back(profile_metadata(std::move(tensor_name), command.inputs[i].index));
    step.metadata.push_back(
        profile_metadata(std::move(address_name), detail::hex_address(command.input_addresses[i])));
  }
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    std::string name = "argument_";
    detail::append_decimal(name, i);
    step.metadata.push_back(profile_metadata(std::move(name), command.arguments[i]));
  }
  for (const auto& [name, value] : command.metadata) step.metadata.push_back(profile_metadata(name, value));
  return step;
}

ProfileStep idle_compute_profile_step(const quarn_compiler::Schedule& schedule, std::uint64_t local_index,
                                      quarn_compiler::OpId op, std::uint64_t phase) {
  const auto* compute =
      std::get_if<quarn_compiler::Phase::Compute>(&detail::schedule_phase(schedule, phase).value);
  if (compute == nullptr || compute->commands.empty()) {
    return detail::idle_step_without_commands(local_index, phase, op);
  }
  return detail::idle_step(local_index, phase, compute->commands.front(),
                           detail::common_metadata(compute->commands));
}

ProfileStep phase_compute_profile_step(const quarn_compiler::Schedule& schedule, std::uint16_t tile,
                                       std::uint64_t local_index, std::uint64_t phase) {
  const auto* compute =
      std::get_if<quarn_compiler::Phase::Compute>(&detail::schedule_phase(schedule, phase).value);
  if (compute == nullptr) unreachable("expected a compute phase");
  const quarn_compiler::KernelCommand* first = nullptr;
  std::uint64_t active_commands = 0;
  for (const auto& command : compute->commands) {
    if (command.tile != tile) continue;
    if (first == nullptr) first = &command;
    ++active_commands;
  }
  if (first == nullptr) return idle_compute_profile_step(schedule, local_index, compute->op, phase);
  return detail::phase_compute_step(local_index, phase, *first, active_commands);
}

}  // namespace quarn_runtime
