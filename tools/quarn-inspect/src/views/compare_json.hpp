// A comparison of two runs as compare.json: the whole comparison, lists
// uncut (docs/json-format.md).
#pragma once

#include "compare/run_comparison.hpp"
#include "json_names.hpp"

namespace quarn_inspect {

Json compare_json(const Comparison& comparison);

}  // namespace quarn_inspect
