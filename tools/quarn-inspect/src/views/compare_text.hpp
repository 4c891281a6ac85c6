// A comparison of two runs as text, the `compare` command's printed output.
#pragma once

#include <cstddef>
#include <string>

#include "compare/run_comparison.hpp"

namespace quarn_inspect {

// The folders, then each part of compare_sections.hpp: the span, cycles per
// kind, the `top` matched phases and tiles whose cycles changed most, the
// phases of one run only, peak memory per tile and overall, and the region
// names found in one run only; each list ends with "and N more" when it
// leaves some out.
std::string compare_text(const Comparison& comparison, std::size_t top);

}  // namespace quarn_inspect
