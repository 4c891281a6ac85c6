#include "quarn/runtime/profile_metadata.hpp"

namespace quarn_runtime {

std::string to_string(ProfileGranularity granularity) {
  switch (granularity) {
    case ProfileGranularity::Graph:
      return "Graph";
    case ProfileGranularity::Phase:
      return "Phase";
    case ProfileGranularity::Step:
      return "Step";
  }
  return "ProfileGranularity(" + std::to_string(static_cast<unsigned>(granularity)) + ")";
}

}  // namespace quarn_runtime
