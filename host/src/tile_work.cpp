/*
 * Runs an indexed job on several threads that draw their indices from one atomic counter. A
 * throwing index does not stop the others; the exception of the lowest failing index is kept under
 * a mutex. It is rethrown on the calling thread only after the helpers have been joined.
 */
#include "quarn/host/tile_work.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "per_tile.hpp"

namespace quarn_host {

void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::size_t failed_index = count;
  std::exception_ptr failure;

  const auto run = [&] {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        work(index);
      } catch (...) {
        const std::lock_guard lock(mutex);
        if (index < failed_index) {
          failed_index = index;
          failure = std::current_exception();
        }
      }
    }
  };

  // The calling thread works too, so 8 threads for 3 items start 2 helpers, and 0 or 1 threads
  // start none.
  const std::size_t helpers = std::min<std::size_t>(threads > 0 ? threads - 1 : 0, count > 0 ? count - 1 : 0);
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) pool.emplace_back(run);
  run();
  for (auto& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

namespace detail {

std::string tile_prefix(std::uint16_t tile) { return "tile " + std::to_string(tile) + ": "; }

}  // namespace detail

}  // namespace quarn_host
