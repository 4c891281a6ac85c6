/*
 * Turns the text of command-line options into checked values; text it cannot accept ends in an
 * InputError that starts with the option's name. parse_number is the common base for the numeric
 * options: it reports bad text as nullopt and leaves the narrower bounds and the message to its
 * callers. Lists of ranges are cut at commas and go piece by piece through parse_range, so a list
 * follows the same rules as a single range.
 */
#include "options.hpp"

namespace quarn_inspect {

std::optional<std::uint64_t> parse_number(const std::string& text) {
  std::uint64_t base = 10;
  std::size_t position = 0;
  // The length test keeps a bare "0x" out of this branch; it is then read as decimal and fails at
  // the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    position = 2;
  }
  // Empty text would otherwise skip the loop and come back as a valid 0.
  if (position >= text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint64_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    else
      return std::nullopt;
    // Tests before multiplying, since unsigned arithmetic would wrap unnoticed. In decimal,
    // 1844674407370955161 followed by digit 5 gives exactly the 64-bit maximum and passes;
    // followed by 6 the limit drops to 1844674407370955160 and the text is rejected.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

quarn_runtime::ProfileGranularity parse_granularity(const std::string& text, const std::string& option) {
  if (const auto granularity = quarn_runtime::granularity_from_option(text)) return *granularity;
  throw InputError(option + ": expected " + quarn_runtime::granularity_options() + ", got \"" + text + "\"");
}

std::string option_text(quarn_runtime::ProfileGranularity granularity) {
  std::string text = quarn_runtime::to_string(granularity);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

quarn_host::DecodeOptions parse_decode_options(const std::string& clock_hz, const std::string& option) {
  const quarn_host::DecodeOptions options{.clock_hz = parse_option<std::uint64_t>(clock_hz, option)};
  // The user typed an option, not a field, so a leading "clock_hz: " is cut from the message
  // before the option's name goes in front; a message without that prefix is kept whole.
  if (auto checked = quarn_host::check_decode_options(options); !checked) {
    const std::string& message = checked.error().message();
    const std::string field = "clock_hz: ";
    throw InputError(option + ": " + (message.starts_with(field) ? message.substr(field.size()) : message));
  }
  return options;
}

bool parse_trace_args(const std::string& text, const std::string& option) {
  if (text == "operation") return false;
  if (text == "full") return true;
  throw InputError(option + ": expected operation or full, got \"" + text + "\"");
}

quarn_runtime::AddressRange parse_range(const std::string& text, const std::string& option) {
  const auto colon = text.find(':');
  // Splits at the first colon only: a second one stays in the END part, where parse_number rejects
  // it. "0x10:0x20" gives 16 and 32.
  const auto start = colon == std::string::npos ? std::nullopt : parse_number(text.substr(0, colon));
  const auto end = colon == std::string::npos ? std::nullopt : parse_number(text.substr(colon + 1));
  if (!start || !end || *start > 0xFFFFFFFFu || *end > 0xFFFFFFFFu) {
    throw InputError(option + ": expected START:END with unsigned 32-bit addresses, got \"" + text + "\"");
  }
  if (*end <= *start) {
    throw InputError(option + ": " + text + " is " + (*end == *start ? "empty" : "inverted") +
                     ": expected START:END with END above START");
  }
  return {static_cast<std::uint32_t>(*start), static_cast<std::uint32_t>(*end)};
}

std::vector<quarn_runtime::AddressRange> parse_ranges(const std::vector<std::string>& texts,
                                                      const std::string& option) {
  std::vector<quarn_runtime::AddressRange> ranges;
  for (const auto& text : texts) {
    std::size_t begin = 0;
    // The <= lets an empty last piece reach parse_range, so "0:4," and an empty text are errors
    // instead of being dropped quietly.
    while (begin <= text.size()) {
      const auto comma = text.find(',', begin);
      const auto end = comma == std::string::npos ? text.size() : comma;
      ranges.push_back(parse_range(text.substr(begin, end - begin), option));
      if (comma == std::string::npos) break;
      begin = comma + 1;
    }
  }
  return ranges;
}

}  // namespace quarn_inspect
