// Helpers of the host flow's sources (not installed): per-tile work on
// several threads with a deterministic outcome, and error prefixes.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/host/tile_work.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_host::detail {

// "tile N: ", the prefix of one tile's errors.
std::string tile_prefix(std::uint16_t tile);

// `result`'s error with `prefix` in front, its kind kept.
template <class T>
quarn_runtime::Result<T> prefixed(quarn_runtime::Result<T> result, const std::string& prefix) {
  if (result) return result;
  return quarn_runtime::fail(prefix, result.error());
}

// Calls work(i) -> Result<T> for every i in 0..count on `work.threads`
// threads; the values in index order, or the error of the lowest failing
// index.
template <class T, class Work>
quarn_runtime::Result<std::vector<T>> for_each_tile(std::size_t count, const TileWork& options,
                                                    std::string_view stage, Work&& work) {
  std::vector<std::optional<quarn_runtime::Result<T>>> results(count);
  std::mutex mutex;
  std::size_t done = 0;
  parallel_for(count, options.threads, [&](std::size_t i) {
    results[i].emplace(work(i));
    if (options.progress) {
      const std::lock_guard lock(mutex);
      options.progress(stage, ++done, count);
    }
  });
  std::vector<T> values;
  values.reserve(count);
  for (auto& result : results) {
    if (!*result) return std::unexpected(std::move(result->error()));
    values.push_back(std::move(**result));
  }
  return values;
}

}  // namespace quarn_host::detail
