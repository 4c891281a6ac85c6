// Small text helpers of the tool's renderers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/support/text.hpp"

namespace quarn_inspect {

// "0x" followed by lower-case hexadecimal digits without leading zeros.
using quarn_support::hex;

// Text with &, <, >, " and ' escaped, for HTML text and attribute values.
std::string escape_html(std::string_view text);

// A coordinate with at most two decimals and no trailing zeros ("12", "0.5").
std::string number(double value);

// A count with thousands separators: "1,234,567".
std::string with_separators(std::uint64_t value);

// Bytes for a reader: "108 B" below 1 KiB, else with separators and the size
// in KiB or MiB with at most two decimals: "26,944 B (26.31 KiB)".
std::string bytes_text(std::uint64_t bytes);

// Rows of cells as columns right-aligned to their widest cell, separated by
// two blanks, each line indented by `indent` blanks. The first row is the
// header. With `text_last`, the last column is left-aligned and not padded.
std::string format_table(const std::vector<std::vector<std::string>>& rows, std::size_t indent,
                         bool text_last = false);

// Appends `values` as a JSON array of numbers ("[1,2,3]"), for data inlined
// in a page's script.
template <class Numbers>
void append_json_numbers(std::string& out, const Numbers& values) {
  out += '[';
  bool first = true;
  for (const auto value : values) {
    if (!first) out += ',';
    first = false;
    out += std::to_string(value);
  }
  out += ']';
}

// `text` with every byte that does not begin or continue a well-formed UTF-8
// character replaced by U+FFFD, for names read from the file system.
std::string valid_utf8(std::string_view text);

}  // namespace quarn_inspect
