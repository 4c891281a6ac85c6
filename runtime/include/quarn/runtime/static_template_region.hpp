// A repeated stretch of a tile program that static templates may share: its
// name and the global phase range of each instance (half-open, in order).
#pragma once

#include <string>
#include <vector>

#include "quarn/runtime/address.hpp"

namespace quarn_runtime {

struct StaticTemplateRegion {
  std::string name{};
  std::vector<IndexRange> phase_instances{};
  bool operator==(const StaticTemplateRegion&) const = default;
};

}  // namespace quarn_runtime
