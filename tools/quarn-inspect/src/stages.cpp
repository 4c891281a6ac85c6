/*
 * Formats the recorded stages, in the order they finished, as one line ending in their sum.
 */
#include "stages.hpp"

#include <cstdio>

namespace quarn_inspect {

std::string StageTimes::summary() const {
  std::string text = "stage times:";
  double total = 0;
  for (const auto& [label, seconds] : stages_) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " %.2f s", seconds);
    text += " " + label + buffer + ",";
    // Sums unrounded times: two stages of 0.004 s print as 0.00 but total 0.01.
    total += seconds;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, " total %.2f s", total);
  return text + buffer + "\n";
}

}  // namespace quarn_inspect
