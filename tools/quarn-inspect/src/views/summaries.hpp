// Text summaries of the flow's results, shared by the single commands and the
// demo.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "json_names.hpp"
#include "quarn/runtime/profile_layout.hpp"

namespace quarn_inspect {

// Plans, runs and the tile memory they take: totals, and a table of the
// tiles (all of them, or the `top` that take the most bytes).
std::string templates_summary(const TemplatesDocument& templates, std::size_t top, bool all_tiles);

// Steps per kind and per tile, and the host result buffer the layout needs.
std::string profile_summary(const ProfileDocument& profile, const quarn_runtime::ProfileLayout& layout);

}  // namespace quarn_inspect
