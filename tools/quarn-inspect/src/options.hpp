// Numbers and address ranges given on the command line.
//
// Numbers are decimal or hexadecimal with "0x"; a value that is not a number
// of the option's type is an `InputError` naming the option, for example
// "--code-size: expected an unsigned 32-bit integer". Ranges are "START:END"
// (half-open, END above START: an empty or inverted range is an InputError
// naming the option), lists of them are separated by commas.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "json_names.hpp"
#include "quarn/host/result_buffer.hpp"
#include "quarn/runtime/address.hpp"
#include "quarn/runtime/profile_metadata.hpp"

namespace quarn_inspect {

std::optional<std::uint64_t> parse_number(const std::string& text);

template <class T>
T parse_option(const std::string& text, const std::string& option) {
  const auto value = parse_number(text);
  if (!value || *value > std::numeric_limits<T>::max()) {
    throw InputError(option + ": " + quarn_json::integer_description<T>());
  }
  return static_cast<T>(*value);
}

// A profile granularity given as "graph", "phase" or "step"
// (`quarn_runtime::granularity_from_option`); anything else is an InputError
// naming `option`.
quarn_runtime::ProfileGranularity parse_granularity(const std::string& text, const std::string& option);

// The granularity as an option spells it ("graph", "phase" or "step").
std::string option_text(quarn_runtime::ProfileGranularity granularity);

// The options of decoding with the device clock given in `option`: a number
// (as `parse_option`) that `quarn_host::check_decode_options` accepts. Its
// error names the field; the InputError names the option instead, e.g.
// "--clock-hz: expected a frequency above 0".
quarn_host::DecodeOptions parse_decode_options(const std::string& clock_hz, const std::string& option);

// `--trace-args`: "operation" (false) or "full" (true); anything else is an
// InputError naming `option`.
bool parse_trace_args(const std::string& text, const std::string& option);

quarn_runtime::AddressRange parse_range(const std::string& text, const std::string& option);
std::vector<quarn_runtime::AddressRange> parse_ranges(const std::vector<std::string>& texts,
                                                      const std::string& option);

}  // namespace quarn_inspect
