#include "profile/step_builders.hpp"

#include <charconv>
#include <variant>

#include "quarn/runtime/error.hpp"
#include "quarn/runtime/profile_metadata.hpp"
#include "text.hpp"

namespace quarn_runtime::detail {
namespace {

using quarn_compiler::KernelCommand;
using quarn_compiler::Transfer;
using quarn_package::ProfileMetadata;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;

std::uint32_t low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// prefix + decimal index + suffix, as in "input_3_tensor".
std::string indexed_name(std::string_view prefix, std::uint64_t index, std::string_view suffix = {}) {
  std::string name;
  name.reserve(prefix.size() + 20 + suffix.size());
  name.append(prefix);
  append_decimal(name, index);
  name.append(suffix);
  return name;
}

// "tensor={},{tile_key}={},bytes={}".
std::string transfer_text(const Transfer& transfer, std::string_view tile_key, std::uint16_t tile) {
  std::string text;
  text.reserve(48);
  text.append("tensor=");
  append_decimal(text, transfer.tensor.index);
  text.push_back(',');
  text.append(tile_key);
  text.push_back('=');
  append_decimal(text, tile);
  text.append(",bytes=");
  append_decimal(text, transfer.bytes);
  return text;
}

std::string next_name(const std::string& name) {
  std::string prefixed;
  prefixed.reserve(5 + name.size());
  prefixed.append("next_").append(name);
  return prefixed;
}

ProfileStep make_step(std::uint64_t local_index, std::uint64_t phase, std::uint64_t epoch,
                      ProfileStepKind kind) {
  ProfileStep step;
  step.local_index = low32(local_index);
  step.phase = low32(phase);
  step.epoch = low32(epoch);
  step.kind = kind;
  return step;
}

}  // namespace

std::string exchange_operation(std::uint64_t phase, const KernelCommand* next) {
  if (next == nullptr) return indexed_name("exchange phase ", phase);
  const auto& key = next->specialization;
  std::string operation;
  operation.reserve(16 + key.operation.size() + key.role.size());
  operation.append("exchange for ").append(key.operation).append(" (").append(key.role).push_back(')');
  return operation;
}

void append_decimal(std::string& out, std::uint64_t value) {
  char buffer[20];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string shape_text(const std::vector<std::uint64_t>& shape) {
  std::string text;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i != 0) text.push_back('x');
    append_decimal(text, shape[i]);
  }
  return text;
}

const quarn_compiler::Phase& schedule_phase(const quarn_compiler::Schedule& schedule, std::uint64_t phase) {
  if (phase >= schedule.phases.size()) {
    throw InternalError("profile phase " + std::to_string(phase) + " is outside the schedule's " +
                        std::to_string(schedule.phases.size()) + " phases");
  }
  return schedule.phases[phase];
}

std::vector<ProfileMetadata> common_metadata(const std::vector<KernelCommand>& commands) {
  std::vector<ProfileMetadata> common;
  if (commands.empty()) return common;
  // Survivors point into the first command's map, in its (ascending) order.
  using Entry = const std::pair<const std::string, std::string>*;
  std::vector<Entry> survivors;
  survivors.reserve(commands.front().metadata.size());
  for (const auto& entry : commands.front().metadata) {
    if (entry.first != "label") survivors.push_back(&entry);
  }
  for (std::size_t c = 1; c < commands.size() && !survivors.empty(); ++c) {
    const auto& metadata = commands[c].metadata;
    // Both sequences ascend by name: one merge walk over them.
    auto other = metadata.begin();
    std::size_t kept = 0;
    for (const Entry survivor : survivors) {
      while (other != metadata.end() && other->first < survivor->first) ++other;
      if (other != metadata.end() && other->first == survivor->first && other->second == survivor->second) {
        survivors[kept++] = survivor;
      }
    }
    survivors.resize(kept);
  }
  common.reserve(survivors.size());
  for (const Entry survivor : survivors) common.push_back({survivor->first, survivor->second});
  return common;
}

ProfileStep idle_step(std::uint64_t local_index, std::uint64_t phase, const KernelCommand& first,
                      const std::vector<ProfileMetadata>& common) {
  ProfileStep step = make_step(local_index, phase, 0, ProfileStepKind::Idle);
  const auto& key = first.specialization;
  step.operation.reserve(16 + key.operation.size() + key.role.size());
  step.operation.append("idle during ").append(key.operation).append(" (").append(key.role).push_back(')');
  step.metadata.reserve(4 + common.size());
  step.metadata.push_back(profile_metadata("active", false));
  step.metadata.push_back(profile_metadata("scheduled_kernel", key.operation));
  step.metadata.push_back(profile_metadata("scheduled_role", key.role));
  step.metadata.push_back(profile_metadata("scheduled_shape", shape_text(key.shape)));
  step.metadata.insert(step.metadata.end(), common.begin(), common.end());
  return step;
}

ProfileStep idle_step_without_commands(std::uint64_t local_index, std::uint64_t phase,
                                       quarn_compiler::OpId op) {
  ProfileStep step = make_step(local_index, phase, 0, ProfileStepKind::Idle);
  step.operation = indexed_name("idle compute op ", op.index);
  step.metadata.push_back(profile_metadata("active", false));
  return step;
}

ProfileStep phase_compute_step(std::uint64_t local_index, std::uint64_t phase, const KernelCommand& first,
                               std::uint64_t active_commands) {
  ProfileStep step = make_step(local_index, phase, 0, ProfileStepKind::Compute);
  const auto& key = first.specialization;
  step.kernel = key.operation;
  const auto label = first.metadata.find("label");
  step.operation = label != first.metadata.end() ? label->second : key.operation;
  step.metadata.reserve(4 + first.metadata.size());
  step.metadata.push_back(profile_metadata("role", key.role));
  step.metadata.push_back(profile_metadata("shape", shape_text(key.shape)));
  step.metadata.push_back(profile_metadata("worker_count", key.worker_count));
  step.metadata.push_back(profile_metadata("active_commands", active_commands));
  for (const auto& [name, value] : first.metadata) {
    if (name != "label") step.metadata.push_back(profile_metadata(name, value));
  }
  return step;
}

void append_transfer_entries(std::vector<ProfileMetadata>& metadata, std::span<const Transfer* const> sends,
                             std::span<const Transfer* const> receives) {
  for (std::size_t i = 0; i < sends.size(); ++i) {
    const Transfer& send = *sends[i];
    metadata.push_back(
        {indexed_name("send_", i), transfer_text(send, "destination_tile", send.destination_tile)});
  }
  for (std::size_t i = 0; i < receives.size(); ++i) {
    const Transfer& receive = *receives[i];
    metadata.push_back(
        {indexed_name("receive_", i), transfer_text(receive, "source_tile", receive.source_tile)});
  }
}

ProfileStep exchange_step(std::uint64_t local_index, std::uint64_t phase, std::uint64_t epoch, bool active,
                          const ExchangeSide& side, bool compact, std::string operation) {
  ProfileStep step = make_step(local_index, phase, epoch, ProfileStepKind::Exchange);
  step.operation = std::move(operation);
  std::uint64_t send_bytes = 0;
  for (const Transfer* send : side.sends) send_bytes += send->bytes;
  std::uint64_t receive_bytes = 0;
  for (const Transfer* receive : side.receives) receive_bytes += receive->bytes;

  std::size_t entries = 5;
  if (!compact) entries += side.sends.size() + side.receives.size();
  if (side.next != nullptr) entries += 2 + side.next->metadata.size();
  step.metadata.reserve(entries);
  step.metadata.push_back(profile_metadata("active", active));
  step.metadata.push_back(profile_metadata("send_count", side.sends.size()));
  step.metadata.push_back(profile_metadata("receive_count", side.receives.size()));
  step.metadata.push_back(profile_metadata("send_bytes", send_bytes));
  step.metadata.push_back(profile_metadata("receive_bytes", receive_bytes));
  if (!compact) append_transfer_entries(step.metadata, side.sends, side.receives);
  if (side.next != nullptr) {
    step.metadata.push_back(profile_metadata("next_kernel", side.next->specialization.operation));
    step.metadata.push_back(profile_metadata("next_role", side.next->specialization.role));
    for (const auto& [name, value] : side.next->metadata) {
      if (name != "label") step.metadata.push_back(profile_metadata(next_name(name), value));
    }
  }
  return step;
}

ProfileStep synchronization_step(std::uint64_t local_index, std::uint64_t phase, std::uint64_t epoch,
                                 bool active, const KernelCommand* next,
                                 std::string_view exchange_operation) {
  ProfileStep step = make_step(local_index, phase, epoch, ProfileStepKind::Synchronization);
  step.operation.reserve(12 + exchange_operation.size());
  step.operation.append("sync before ").append(exchange_operation);
  step.metadata.reserve(next == nullptr ? 1 : 3 + next->metadata.size());
  step.metadata.push_back(profile_metadata("active", active));
  if (next != nullptr) {
    step.metadata.push_back(profile_metadata("next_kernel", next->specialization.operation));
    step.metadata.push_back(profile_metadata("next_role", next->specialization.role));
    // Of the exchange step's "next_" entries the synchronisation keeps
    // "next_kernel", "next_role" and every name beginning with "next_layer";
    // a command entry becomes one of those exactly when its own name is
    // "kernel", "role" or begins with "layer".
    for (const auto& [name, value] : next->metadata) {
      if (name == "label") continue;
      if (name == "kernel" || name == "role" || name.starts_with("layer")) {
        step.metadata.push_back(profile_metadata(next_name(name), value));
      }
    }
  }
  return step;
}

const KernelCommand* next_command_in(const std::vector<KernelCommand>& commands, std::uint16_t tile) {
  for (const KernelCommand& command : commands) {
    if (command.tile == tile) return &command;
  }
  return commands.empty() ? nullptr : &commands.front();
}

}  // namespace quarn_runtime::detail
