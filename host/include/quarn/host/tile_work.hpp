// How the host flow runs its per-tile work.
//
// Per-tile work (template planning, profile steps, template data placement)
// runs on up to `threads` threads; every tile's result goes to its own slot,
// so results are identical for any thread count, and when tiles fail the
// error of the lowest tile index is returned. The library's operations
// themselves stay free of threads: only this layer starts them.
//
// `progress`, when set, is called after each finished tile with the stage
// ("planning templates", "profiling tiles", "placing templates"), the tiles
// done so far and the stage's total. Calls never overlap (they are made under
// a lock), but they come from the worker threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace quarn_host {

using TileProgress = std::function<void(std::string_view stage, std::size_t done, std::size_t total)>;

struct TileWork {
  unsigned threads = 1;  // 0 counts as 1
  TileProgress progress;
};

// Calls work(i) once for every i in 0..count, spread over up to `threads`
// threads (indices handed out in ascending order). Each call should write only
// its own slot of a result list. If calls throw, the exception of the lowest
// index is rethrown after all threads have stopped.
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

}  // namespace quarn_host
