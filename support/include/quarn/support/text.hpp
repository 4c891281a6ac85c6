// Text pieces shared by the libraries' sources and the tools (not installed):
// numbers in the forms the messages and renderers use. Inline, because the
// profile renderers call them for every entry they write.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn_support {

// The most bytes of an input value a message quotes: a longer value (a 50 MB
// member name, a label, a number's text) is cut there, at a character
// boundary, and the cut is marked with the value's whole size.
inline constexpr std::size_t QUOTE_LIMIT = 200;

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

// `text`, or when it is longer than `limit` bytes its first `limit` bytes
// (fewer if that would split a UTF-8 sequence) followed by
// "...[cut, N bytes]" with N the size of `text`.
inline std::string quoted_cut(std::string_view text, std::size_t limit = QUOTE_LIMIT) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Back off continuation bytes (10xxxxxx) so that no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  std::string out(text.substr(0, end));
  out += "...[cut, ";
  append_decimal(out, text.size());
  out += " bytes]";
  return out;
}

}  // namespace quarn_support
