/*
 * Raises an InternalError carrying the caller's description when control reaches an impossible
 * path.
 */
#include "quarn/runtime/error.hpp"

namespace quarn_runtime {

void unreachable(const std::string& what) {
  throw InternalError("internal error: entered unreachable code: " + what);
}

}  // namespace quarn_runtime
