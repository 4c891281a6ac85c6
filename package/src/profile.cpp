/*
 * Finds a kind's text by a linear search of the shared name table; stream output uses the same
 * lookup.
 */
#include "quarn/package/profile.hpp"

namespace quarn_package {

std::string to_string(ProfileStepKind kind) {
  for (const auto& [value, name] : PROFILE_STEP_KIND_NAMES) {
    if (value == kind) return name;
  }
  return "ProfileStepKind(" + std::to_string(static_cast<unsigned>(kind)) + ")";
}

std::ostream& operator<<(std::ostream& out, ProfileStepKind kind) { return out << to_string(kind); }

}  // namespace quarn_package
