// Text pieces shared by the libraries' sources and the tools (not installed):
// numbers in the forms the messages and renderers use.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace quarn_support {

// Appends `value` in decimal.
inline void append_decimal(std::string& out, std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Appends "0x" followed by lower-case hexadecimal digits without leading
// zeros ("0x0", "0x4c000").
inline void append_hex(std::string& out, std::uint64_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  out += "0x";
  out.append(digits, end);
}

// `append_hex` into a new string.
inline std::string hex(std::uint64_t value) {
  std::string text;
  append_hex(text, value);
  return text;
}

}  // namespace quarn_support
