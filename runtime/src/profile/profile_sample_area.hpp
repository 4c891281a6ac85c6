// The size of one tile's timestamp area in the host result (not installed).
#pragma once

#include <cstdint>

#include "quarn/runtime/error.hpp"

namespace quarn_runtime::detail {

// 4 * (steps + 1) bytes with boundary samples, else 8 * steps; "profile sample
// size overflow" when that does not fit in 64 bits.
inline Result<std::uint64_t> profile_sample_area_size(std::uint64_t steps, bool boundary_samples) {
  std::uint64_t samples = steps;
  std::uint64_t width = 8;
  if (boundary_samples) {
    if (steps == UINT64_MAX) return fail(ErrorKind::DoesNotFit, "profile sample size overflow");
    samples = steps + 1;
    width = 4;
  }
  if (samples > UINT64_MAX / width) return fail(ErrorKind::DoesNotFit, "profile sample size overflow");
  return samples * width;
}

}  // namespace quarn_runtime::detail
