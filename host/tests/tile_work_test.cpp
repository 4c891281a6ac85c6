// Per-tile work on several threads: every index once, and the failure of the
// lowest index wins whatever the schedule.
#include "quarn/host/tile_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn_host {
namespace {

TEST(ParallelFor, EveryIndexOnceAndLowestFailureWins) {
  std::vector<std::atomic<int>> calls(1000);
  parallel_for(calls.size(), 2, [&](std::size_t index) { ++calls[index]; });
  for (const auto& count : calls) EXPECT_EQ(count.load(), 1);

  try {
    parallel_for(100, 2, [](std::size_t index) {
      if (index % 10 == 7) throw std::runtime_error("failed at " + std::to_string(index));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "failed at 7");
  }
  parallel_for(0, 2, [](std::size_t) { FAIL(); });
}

}  // namespace
}  // namespace quarn_host
