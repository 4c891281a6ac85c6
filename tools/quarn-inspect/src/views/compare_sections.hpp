// The parts of a comparison that both its text and its page show, in the
// order they show them: time, the phases that changed most, the phases of one
// run only, the tiles that changed most, memory, and the regions added and
// removed. Parts without their records in both runs are left out: time and
// tiles without reports, memory and regions without memory profiles, the
// two phase parts when no run has phases.
//
// Every list is already cut to `top` items, with a note "and N more ..." when
// it leaves some out; cells are the final texts, numbers with thousands
// separators and changes with their sign ("+1,234", "-56", "0").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compare/run_comparison.hpp"

namespace quarn_inspect {

// One part of the comparison: a heading, lines of text, a table and notes
// under it ("and 3 more").
struct Section {
  std::string heading;
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> table;  // first row is the header; may be empty
  std::vector<std::string> notes;
};

std::vector<Section> comparison_sections(const Comparison& comparison, std::size_t top);

// "+1,234", "-56" or "0": a change with its sign and thousands separators.
std::string signed_text(std::int64_t value);

}  // namespace quarn_inspect
