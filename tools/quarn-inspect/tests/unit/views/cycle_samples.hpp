// The cycle samples the view tests build their reports from: a step of the
// given phase and kind, with only its operation named, measured from `start`
// to `end`.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "quarn/package/profile.hpp"

namespace quarn_inspect::test {

inline quarn_package::CycleSample cycle_sample(std::uint32_t phase, quarn_package::ProfileStepKind kind,
                                               std::uint32_t start, std::uint32_t end,
                                               std::string operation = "op") {
  return quarn_package::CycleSample{.step = quarn_package::ProfileStep{.local_index = 0,
                                                                       .phase = phase,
                                                                       .epoch = 0,
                                                                       .operation = std::move(operation),
                                                                       .kind = kind,
                                                                       .kernel = "",
                                                                       .metadata = {}},
                                    .start_cycle = start,
                                    .end_cycle = end};
}

}  // namespace quarn_inspect::test
