// Template compute steps: the k-th kernel call of every instance of a static
// template, in one relative phase, becomes one `StaticTemplateStep::Compute`.
//
// The instances may differ in how many calls they make in the phase (a call
// some instance lacks runs under a per-instance `condition`), in the kernel
// they call (a `kernel` record column of code symbols "quarn_stack_" +
// operation), and in every operand value. They must agree on the call shape,
// which the template's calling code fixes: exactly 2 input addresses and at
// most 5 arguments, the same counts in every instance that makes the call.
//
// Record-table calls happen in the order condition, kernel, operands (output
// address, input addresses, arguments), so new columns take slots in that
// order. An instance without the call repeats the first caller's operands, so
// skipping never makes an operand column differ.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_codegen/static_template_step.hpp"
#include "quarn/runtime/static_codegen/template_records.hpp"

namespace quarn_runtime::static_codegen {

// Operands a template call passes at most: output, two inputs, five arguments.
inline constexpr std::uint64_t TEMPLATE_COMPUTE_INPUTS = 2;
inline constexpr std::uint64_t TEMPLATE_COMPUTE_MAX_ARGUMENTS = 5;

// The code symbol of a kernel operation: "quarn_stack_" + operation.
std::string kernel_symbol(std::string_view operation);

// Plans call position `command_index` from `commands` (one list per instance,
// in instance order, of that instance's compute commands in the phase, in step
// order; lists may be empty). `records` gains the call's columns.
//
// Errors, in the order checked ({} = template name, relative phase, call index):
// - "template {} changes compute ABI in phase {} call {}": the instances that
//   make the call differ in their number of input addresses or arguments;
// - "template {} has unsupported compute ABI in phase {} call {}": the first
//   caller has not exactly 2 input addresses, or more than 5 arguments;
// - record-table errors, passed on unchanged.
//
// Contract: `command_index` is below the longest list's length and no pointer
// is null; otherwise `InternalError` is thrown.
[[nodiscard]] Result<StaticTemplateStep> plan_template_compute_step(
    const std::vector<std::vector<const quarn_compiler::LoweredComputeCommand*>>& commands,
    std::uint64_t command_index, TemplateRecords& records, std::string_view template_name,
    std::uint64_t relative_phase);

}  // namespace quarn_runtime::static_codegen
