#include "quarn/package/profile.hpp"

namespace quarn_package {

std::string to_string(ProfileStepKind kind) {
  switch (kind) {
    case ProfileStepKind::Exchange:
      return "Exchange";
    case ProfileStepKind::Compute:
      return "Compute";
    case ProfileStepKind::Synchronization:
      return "Synchronization";
    case ProfileStepKind::Idle:
      return "Idle";
  }
  return "ProfileStepKind(" + std::to_string(static_cast<unsigned>(kind)) + ")";
}

std::ostream& operator<<(std::ostream& out, ProfileStepKind kind) { return out << to_string(kind); }

}  // namespace quarn_package
