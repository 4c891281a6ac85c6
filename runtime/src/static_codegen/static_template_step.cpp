/*
 * Prints a static template step on one line for reading, in the form that belongs to the
 * alternative it holds, with "none" in place of an absent optional field.
 */
#include "quarn/runtime/static_codegen/static_template_step.hpp"

namespace quarn_runtime::static_codegen {

namespace {

// Prints the bare value without a marker, so a present value looks the same as in a field that is
// not optional.
template <typename T>
void write_optional(std::ostream& out, const std::optional<T>& value) {
  if (value) {
    out << *value;
  } else {
    out << "none";
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const StaticTemplateStep& step) {
  if (const auto* exchange = std::get_if<StaticTemplateStep::Exchange>(&step.value)) {
    out << "Exchange { sender_word_offset: ";
    write_optional(out, exchange->sender_word_offset);
    out << ", sender_address: ";
    write_optional(out, exchange->sender_address);
    out << ", sender_instruction: ";
    write_optional(out, exchange->sender_instruction);
    return out << ", plan_address: " << exchange->plan_address << ", active: " << exchange->active << " }";
  }
  if (const auto* compute = std::get_if<StaticTemplateStep::Compute>(&step.value)) {
    out << "Compute { operation: " << compute->operation << ", operands: [";
    // The separator goes before each operand but the first: two operands print as "[a, b]", an
    // empty list as "[]".
    for (std::size_t i = 0; i < compute->operands.size(); ++i) {
      if (i != 0) out << ", ";
      out << compute->operands[i];
    }
    out << "], kernel: ";
    write_optional(out, compute->kernel);
    out << ", condition: ";
    write_optional(out, compute->condition);
    return out << " }";
  }
  // Reached by whatever is neither an exchange nor a compute step; an alternative added to the
  // variant would print as "Idle" until it gets its own branch.
  return out << "Idle";
}

}  // namespace quarn_runtime::static_codegen
