// Text pieces shared by the libraries' sources and the tools (not installed):
// numbers in the forms the messages and renderers use. Inline, because the
// profile renderers call them for every entry they write.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn_support {

// The most characters `write_decimal` and `write_hex` write.
inline constexpr std::size_t DECIMAL_DIGITS = 20;
inline constexpr std::size_t HEX_TEXT = 18;

// Writes `value` in decimal at `out`, which has room for `DECIMAL_DIGITS`
// characters; returns the end of what was written.
inline char* write_decimal(char* out, std::uint64_t value) {
  return std::to_chars(out, out + DECIMAL_DIGITS, value).ptr;
}

// Writes "0x" followed by lower-case hexadecimal digits without leading zeros
// ("0x0", "0x4c000") at `out`, which has room for `HEX_TEXT` characters;
// returns the end of what was written.
inline char* write_hex(char* out, std::uint64_t value) {
  *out++ = '0';
  *out++ = 'x';
  return std::to_chars(out, out + (HEX_TEXT - 2), value, 16).ptr;
}

// Appends `value` in decimal.
inline void append_decimal(std::string& out, std::uint64_t value) {
  char digits[DECIMAL_DIGITS];
  out.append(digits, write_decimal(digits, value));
}

// Appends `write_hex` of `value`.
inline void append_hex(std::string& out, std::uint64_t value) {
  char text[HEX_TEXT];
  out.append(text, write_hex(text, value));
}

// `append_hex` into a new string.
inline std::string hex(std::uint64_t value) {
  std::string text;
  append_hex(text, value);
  return text;
}

// Appends `byte` as exactly two lower-case hexadecimal digits ("0a").
inline void append_hex_byte(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

}  // namespace quarn_support
