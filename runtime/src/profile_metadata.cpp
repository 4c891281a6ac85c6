/*
 * Converts a profile granularity to its name, an option text back to a granularity, and the table
 * `PROFILE_GRANULARITY_NAMES` to the list of accepted options, so a row added to that table needs
 * no change here.
 */
#include "quarn/runtime/profile_metadata.hpp"

namespace quarn_runtime {

namespace {

std::string lower_case(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string to_string(ProfileGranularity granularity) {
  for (const auto& [value, name] : PROFILE_GRANULARITY_NAMES) {
    if (value == granularity) return name;
  }
  return "ProfileGranularity(" + std::to_string(static_cast<unsigned>(granularity)) + ")";
}

std::optional<ProfileGranularity> granularity_from_option(std::string_view text) {
  for (const auto& [value, name] : PROFILE_GRANULARITY_NAMES) {
    // Only the table name is folded, not `text`, so an option typed with a capital letter gives
    // nullopt.
    if (lower_case(name) == text) return value;
  }
  return std::nullopt;
}

std::string granularity_options() {
  std::string text;
  for (std::size_t i = 0; i < PROFILE_GRANULARITY_NAMES.size(); ++i) {
    // Three names a, b and c give "a, b or c".
    if (i > 0) text += i + 1 == PROFILE_GRANULARITY_NAMES.size() ? " or " : ", ";
    text += lower_case(PROFILE_GRANULARITY_NAMES[i].second);
  }
  return text;
}

}  // namespace quarn_runtime
