// Text form of JSON documents written by the tool.
//
// Deterministic and diff-friendly: objects are indented two spaces with one
// member per line, arrays of plain values (numbers, strings, booleans, null)
// and objects of plain values that fit in 100 characters stay on one line, and
// values nested `inline_depth` levels deep or more are written on one line (a
// trace writes one event per line this way). Strings
// with invalid UTF-8 have the bad bytes replaced, never rejected.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "json_codec.hpp"

namespace quarn_inspect {

std::string format_json(const Json& json, std::size_t inline_depth = std::numeric_limits<std::size_t>::max());

}  // namespace quarn_inspect
