/*
 * Renders the sections of a comparison as plain text under the two folder names. Cutting to `top`
 * and number formatting are already done in comparison_sections, so this code only indents and
 * joins.
 */
#include "views/compare_text.hpp"

#include "text_util.hpp"
#include "views/compare_sections.hpp"

namespace quarn_inspect {

std::string compare_text(const Comparison& comparison, std::size_t top) {
  std::string out = "before: " + comparison.before_folder + "\nafter:  " + comparison.after_folder + "\n";
  for (const auto& section : comparison_sections(comparison, top)) {
    out += section.heading + ":\n";
    for (const auto& line : section.lines) out += "  " + line + "\n";
    // Sections with nothing to list have an empty table, without even a header row.
    if (!section.table.empty()) out += format_table(section.table, 2, true);
    for (const auto& note : section.notes) out += "  " + note + "\n";
  }
  return out;
}

}  // namespace quarn_inspect
