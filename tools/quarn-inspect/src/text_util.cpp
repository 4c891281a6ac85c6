/*
 * Formats text, numbers and tables for the tool's reports and pages. The number helpers build on
 * each other: bytes_text joins with_separators for the exact count and number for the scaled size.
 * format_table measures all rows before it writes any, and counts characters instead of bytes so
 * that UTF-8 cells line up.
 */
#include "text_util.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quarn_inspect {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string number(double value) {
  // NaN and infinities would print as words, which are no use as a coordinate.
  if (!std::isfinite(value)) return "0";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  // Stripping zeros stops at the decimal point, so "100.00" becomes "100." and then "100", with
  // its whole-number zeros intact.
  if (!text.empty() && text.back() == '.') text.pop_back();
  // Small negative values round to "-0.00" and arrive here as "-0"; -0.001 is one.
  if (text == "-0") text = "0";
  return text;
}

std::string with_separators(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t index = 0; index < digits.size(); ++index) {
    // A comma goes wherever a multiple of three digits remains: 1234567 gets one with 6 digits
    // left and one with 3.
    if (index > 0 && (digits.size() - index) % 3 == 0) out += ',';
    out += digits[index];
  }
  return out;
}

std::string bytes_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // The unit is chosen before rounding, so 1048575 bytes still read as "1024 KiB".
  const bool mebi = bytes >= 1024 * 1024;
  const double scaled = static_cast<double>(bytes) / (mebi ? 1024.0 * 1024.0 : 1024.0);
  return with_separators(bytes) + " B (" + number(scaled) + (mebi ? " MiB)" : " KiB)");
}

namespace {

// Characters of UTF-8 text: every byte but continuation bytes.
std::size_t text_width(const std::string& text) {
  // Continuation bytes have the top bits 10, which the mask 0xC0 isolates.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string format_table(const std::vector<std::vector<std::string>>& rows, std::size_t indent,
                         bool text_last) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the widths grow to the longest one.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], text_width(row[column]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line(indent, ' ');
    for (std::size_t column = 0; column < row.size(); ++column) {
      if (column > 0) line += "  ";
      // Last is judged per row, so the final cell of a shorter row is left-aligned too.
      const bool left = text_last && column + 1 == row.size();
      if (!left) line.append(widths[column] - text_width(row[column]), ' ');
      line += row[column];
    }
    out += line + "\n";
  }
  return out;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The length of the character `byte` begins and the range of its second
    // byte (which excludes overlong forms, surrogates and values past U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (byte < 0x80) {
      length = 1;
    } else if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      length = 3;
      if (byte == 0xe0) low = 0xa0;
      if (byte == 0xed) high = 0x9f;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4;
      if (byte == 0xf0) low = 0x90;
      if (byte == 0xf4) high = 0x8f;
    }
    // A length of 0 marks a byte that cannot begin a character. The size check comes first so that
    // the loop never reads past the end of the text.
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xbf;
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so what follows a broken lead byte is examined afresh: 0xE2
      // followed by "A" becomes U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

}  // namespace quarn_inspect
