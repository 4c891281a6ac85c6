// Runtime-side profile records and the one way profile metadata is made: a
// metadata value is always text, rendered by `profile_metadata`.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/package/profile.hpp"

namespace quarn_runtime {

// How finely `profile_steps` profiles a tile program.
enum class ProfileGranularity : std::uint8_t { Graph = 0, Phase = 1, Step = 2 };

// Every granularity with its name: the only table of these names (texts, the
// JSON form, and in lower case the front ends' options).
inline constexpr std::array<std::pair<ProfileGranularity, const char*>, 3> PROFILE_GRANULARITY_NAMES{
    {{ProfileGranularity::Graph, "Graph"},
     {ProfileGranularity::Phase, "Phase"},
     {ProfileGranularity::Step, "Step"}}};

// The granularity's name ("Graph", "Phase", "Step"); a value outside the
// enumeration gives "ProfileGranularity(N)".
std::string to_string(ProfileGranularity granularity);

// A name in lower case, as the front ends' options spell it ("graph",
// "phase" or "step"); nothing for any other text.
std::optional<ProfileGranularity> granularity_from_option(std::string_view text);

// "graph, phase or step": the option spellings, for messages.
std::string granularity_options();

// One entry per lowered step: whether a profile step ends right after the
// synchronisation that opens this exchange step, and right after the step.
struct ProfileBoundary {
  bool after_sync = false;
  bool after_step = false;
  bool operator==(const ProfileBoundary&) const = default;
};

// The entry (`name`, `value` as text). Unsigned integers render as decimal
// digits (a `std::uint8_t` is a number, never a character), booleans as
// "true" or "false", strings unchanged. A string literal never turns into a
// boolean, and signed integers are rejected at compile time. Never fails.
template <std::unsigned_integral T>
requires(!std::same_as<T, bool>) quarn_package::ProfileMetadata profile_metadata(std::string name, T value) {
  return {std::move(name), std::to_string(static_cast<unsigned long long>(value))};
}
template <std::signed_integral T>
quarn_package::ProfileMetadata profile_metadata(std::string name, T value) = delete;

inline quarn_package::ProfileMetadata profile_metadata(std::string name, bool value) {
  return {std::move(name), value ? "true" : "false"};
}
inline quarn_package::ProfileMetadata profile_metadata(std::string name, const char* value) {
  return {std::move(name), std::string(value)};
}
inline quarn_package::ProfileMetadata profile_metadata(std::string name, std::string_view value) {
  return {std::move(name), std::string(value)};
}
inline quarn_package::ProfileMetadata profile_metadata(std::string name, std::string value) {
  return {std::move(name), std::move(value)};
}

}  // namespace quarn_runtime
