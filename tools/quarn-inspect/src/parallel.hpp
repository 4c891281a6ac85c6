// Threads of the tool's per-tile work: how many to use, and the host
// library's `parallel_for` that runs work on them with a deterministic
// outcome.
#pragma once

#include "quarn/host/tile_work.hpp"

namespace quarn_inspect {

// Threads to use for per-tile work: the machine's cores, at most `limit`.
unsigned worker_threads(unsigned limit = 2);

using quarn_host::parallel_for;

}  // namespace quarn_inspect
