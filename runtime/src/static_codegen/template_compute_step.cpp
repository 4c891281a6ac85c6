/*
 * Folds the commands that a template's instances hold at one call position into a single compute
 * step. It gathers one command per instance, refuses mismatched shapes, then hands per-instance
 * columns to the `TemplateRecords` passed in, which decides how each is stored. Condition, kernel
 * and operands go in that order, which also sets the numbering of new slots. Entry i of a column
 * belongs to instance i.
 */
#include "quarn/runtime/static_codegen/template_compute_step.hpp"

#include <algorithm>
#include <optional>

namespace quarn_runtime::static_codegen {

namespace {

using quarn_compiler::LoweredComputeCommand;

std::string call_message(std::string_view prefix, std::string_view template_name, std::string_view middle,
                         std::uint64_t relative_phase, std::uint64_t command_index) {
  std::string message(prefix);
  message += template_name;
  message += middle;
  message += std::to_string(relative_phase);
  message += " call ";
  message += std::to_string(command_index);
  return message;
}

// Operand j of a call: the output address, the input addresses, the arguments.
std::uint32_t operand(const LoweredComputeCommand& command, std::size_t j) {
  // The last index relies on j staying below 1 + inputs + arguments. With two inputs, j = 3 reads
  // arguments[3 - 1 - 2], the first argument.
  if (j == 0) return command.output_address;
  if (j <= command.input_addresses.size()) return command.input_addresses[j - 1];
  return command.arguments[j - 1 - command.input_addresses.size()];
}

}  // namespace

std::string kernel_symbol(std::string_view operation) {
  std::string symbol = "quarn_stack_";
  symbol += operation;
  return symbol;
}

Result<StaticTemplateStep> plan_template_compute_step(
    const std::vector<std::vector<const LoweredComputeCommand*>>& commands, std::uint64_t command_index,
    TemplateRecords& records, std::string_view template_name, std::uint64_t relative_phase) {
  // The command of each instance at this call position, or null.
  std::vector<const LoweredComputeCommand*> calls(commands.size(), nullptr);
  const LoweredComputeCommand* first = nullptr;
  std::size_t active_count = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // A list that ends before this position means the instance makes no call here, and its entry
    // in `calls` stays null. A null pointer inside a list is an internal error instead.
    if (command_index >= commands[i].size()) continue;
    const auto* command = commands[i][static_cast<std::size_t>(command_index)];
    if (command == nullptr) throw InternalError("template compute command is null");
    calls[i] = command;
    if (first == nullptr) first = command;
    ++active_count;
  }
  if (first == nullptr) throw InternalError("template compute call position has no command in any instance");

  for (const auto* command : calls) {
    if (command == nullptr) continue;
    if (command->input_addresses.size() != first->input_addresses.size() ||
        command->arguments.size() != first->arguments.size()) {
      return fail(call_message("template ", template_name, " changes compute ABI in phase ", relative_phase,
                               command_index));
    }
  }
  // Checking `first` is enough, since the loop above made the counts of the present commands equal
  // to its own. Both refusals come before `records` is touched, so they leave it unchanged.
  if (first->input_addresses.size() != TEMPLATE_COMPUTE_INPUTS ||
      first->arguments.size() > TEMPLATE_COMPUTE_MAX_ARGUMENTS) {
    return fail(call_message("template ", template_name, " has unsupported compute ABI in phase ",
                             relative_phase, command_index));
  }

  const bool conditional = active_count < commands.size();
  const bool dynamic_kernel =
      std::any_of(calls.begin(), calls.end(), [&](const LoweredComputeCommand* command) {
        return command != nullptr && command->specialization.operation != first->specialization.operation;
      });

  std::optional<TemplateValue> condition;
  if (conditional) {
    std::vector<std::uint32_t> flags;
    flags.reserve(calls.size());
    // At least one instance has a command and at least one lacks it, so this column mixes 1 and 0
    // and cannot collapse to a constant.
    for (const auto* command : calls) flags.push_back(command != nullptr ? 1u : 0u);
    auto value = records.values(std::move(flags));
    if (!value) return std::unexpected(value.error());
    condition = *value;
  }

  std::optional<TemplateValue> kernel;
  if (dynamic_kernel) {
    std::vector<StaticTemplateRecordWord> symbols;
    symbols.reserve(calls.size());
    for (const auto* command : calls) {
      if (command != nullptr) {
        symbols.emplace_back(
            StaticTemplateRecordWord::Symbol{kernel_symbol(command->specialization.operation)});
      } else {
        symbols.emplace_back(StaticTemplateRecordWord::Value{0});
      }
    }
    auto value = records.words(std::move(symbols));
    if (!value) return std::unexpected(value.error());
    kernel = *value;
  }

  const std::size_t operand_count = 1 + first->input_addresses.size() + first->arguments.size();
  std::vector<TemplateValue> operands;
  operands.reserve(operand_count);
  for (std::size_t j = 0; j < operand_count; ++j) {
    std::vector<std::uint32_t> column;
    column.reserve(calls.size());
    // An absent instance borrows the operand of `first` and so adds no difference of its own: 7,
    // absent, 7 becomes 7, 7, 7, which `values` can fold into a constant or shared word.
    for (const auto* command : calls) column.push_back(operand(command != nullptr ? *command : *first, j));
    auto value = records.values(std::move(column));
    if (!value) return std::unexpected(value.error());
    operands.push_back(*value);
  }

  // `operation` comes from `first`; when the operations differ, `kernel` refers to the symbols of
  // the individual instances.
  return StaticTemplateStep::Compute{
      .operation = first->specialization.operation,
      .operands = std::move(operands),
      .kernel = kernel,
      .condition = condition,
  };
}

}  // namespace quarn_runtime::static_codegen
