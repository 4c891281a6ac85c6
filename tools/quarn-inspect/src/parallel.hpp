// Per-tile work on several threads with a deterministic outcome.
//
// `parallel_for(count, threads, work)` calls work(i) once for every i in
// 0..count, spread over up to `threads` threads (indices are handed out in
// ascending order). Each call should write only its own slot of a result
// list, so the result does not depend on the schedule. If calls throw, the
// exception of the lowest index is rethrown after all threads have stopped.
#pragma once

#include <cstddef>
#include <functional>

namespace quarn_inspect {

// Threads to use for per-tile work: the machine's cores, at most `limit`.
unsigned worker_threads(unsigned limit = 2);

void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

}  // namespace quarn_inspect
