// One step of a static template: an exchange epoch, a kernel call position or
// an idle compute phase. Every operand is a `TemplateValue`, so one step
// describes what each instance of the template does at that point.
//
// Invariants of a planned step:
// - `Exchange`: `sender_instruction` is present exactly when
//   `sender_word_offset` is; `sender_address` is present only when the
//   instances' sender patches disagree on the word offset; `active` yields 1
//   for an active and 0 for an idle exchange.
// - `Compute`: `operands` are the output address, the two input addresses and
//   then up to five arguments (3 to 8 values); `kernel` is present only when
//   the instances call different kernels, `condition` only when some instance
//   skips the call (its word is then 0).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/runtime/static_codegen/template_records.hpp"

namespace quarn_runtime::static_codegen {

namespace static_template_step {
struct Exchange {
  std::optional<std::uint16_t> sender_word_offset;
  std::optional<TemplateValue> sender_address;
  std::optional<TemplateValue> sender_instruction;
  TemplateValue plan_address;
  TemplateValue active;
  bool operator==(const Exchange&) const = default;
};
struct Compute {
  std::string operation;
  std::vector<TemplateValue> operands;
  std::optional<TemplateValue> kernel;
  std::optional<TemplateValue> condition;
  bool operator==(const Compute&) const = default;
};
struct Idle {
  bool operator==(const Idle&) const = default;
};
}  // namespace static_template_step

struct StaticTemplateStep {
  using Exchange = static_template_step::Exchange;
  using Compute = static_template_step::Compute;
  using Idle = static_template_step::Idle;
  std::variant<Exchange, Compute, Idle> value;

  StaticTemplateStep() = default;
  StaticTemplateStep(Exchange alternative) : value(std::move(alternative)) {}
  StaticTemplateStep(Compute alternative) : value(std::move(alternative)) {}
  StaticTemplateStep(Idle alternative) : value(alternative) {}
  bool operator==(const StaticTemplateStep&) const = default;
};

// Debug rendering with every field, absent optionals as "none", e.g.
// "Compute { operation: add_f16, operands: [Constant(524288)], kernel: none, condition: Record(2) }".
std::ostream& operator<<(std::ostream& out, const StaticTemplateStep& step);

}  // namespace quarn_runtime::static_codegen
