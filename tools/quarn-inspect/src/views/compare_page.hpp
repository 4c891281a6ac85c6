// A comparison of two runs as one self-contained HTML page (compare.html):
// the parts of compare_sections.hpp as headings, paragraphs and tables, and,
// over the aligned phases, two charts: bytes live of both runs overlaid, and
// the change per phase as bars.
#pragma once

#include <cstddef>
#include <string>

#include "compare/run_comparison.hpp"

namespace quarn_inspect {

// Changes in tables are coloured by their sign; each list is cut to `top`
// as in the text. The charts are there when the runs have phases and a
// report or memory profile: the bytes live chart with memory profiles, a
// change chart of the cycles on the longest tile with reports and one of the
// bytes live with memory profiles. A phase of one run only has a slot of its
// own in each chart.
std::string compare_html(const Comparison& comparison, std::size_t top);

}  // namespace quarn_inspect
