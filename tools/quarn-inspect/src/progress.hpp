// Progress of long per-tile work, shown on a terminal only.
//
// A `Progress` draws "label  done/total" on one line of its stream, redrawn
// in place when the whole percentage changes, and erases the line when it is
// destroyed. When disabled (the stream is not a terminal) it draws nothing,
// so redirected output and test logs stay clean. `advance` may be called
// from several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

namespace quarn_inspect {

// True when standard output and standard error are both a terminal: no
// progress once either is redirected.
bool progress_wanted();

class Progress {
 public:
  Progress(std::ostream& out, bool enabled, std::string label, std::uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void advance(std::uint64_t count = 1);

 private:
  void draw(std::uint64_t done);

  std::ostream& out_;
  bool enabled_;
  std::string label_;
  std::uint64_t total_;
  std::atomic<std::uint64_t> done_{0};
  std::mutex mutex_;
  std::uint64_t shown_percent_ = UINT64_MAX;
  bool drawn_ = false;
};

}  // namespace quarn_inspect
