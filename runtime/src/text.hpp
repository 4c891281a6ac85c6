// Small text helpers shared by the runtime's sources (not installed).
#pragma once

#include <cstdint>
#include <string>

namespace quarn_runtime::detail {

// "0x" followed by lower-case hexadecimal digits without leading zeros.
inline std::string hex_address(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  char buffer[16];
  int length = 0;
  do {
    buffer[length++] = digits[value & 0xFu];
    value >>= 4;
  } while (value != 0);
  std::string text = "0x";
  while (length > 0) text.push_back(buffer[--length]);
  return text;
}

}  // namespace quarn_runtime::detail
