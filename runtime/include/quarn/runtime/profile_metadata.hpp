// Runtime-side profile records and the one way profile metadata is made: a
// metadata value is always text, rendered by `profile_metadata`.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "quarn/package/profile.hpp"

namespace quarn_runtime {

// How finely `profile_steps` profiles a tile program.
enum class ProfileGranularity : std::uint8_t { Graph = 0, Phase = 1, Step = 2 };
// "Graph", "Phase" or "Step"; "ProfileGranularity({n})" for a value outside
// the enumeration.
std::string to_string(ProfileGranularity granularity);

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
