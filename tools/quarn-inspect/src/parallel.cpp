/*
 * Caps the thread count at the cores and the limit, yet gives at least one even if either is 0.
 */
#include "parallel.hpp"

#include <algorithm>
#include <thread>

namespace quarn_inspect {

unsigned worker_threads(unsigned limit) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max(1u, std::min(cores, limit));
}

}  // namespace quarn_inspect
