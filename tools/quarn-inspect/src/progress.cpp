/*
 * Keeps one terminal line up to date while work advances, counting atomically and drawing under a
 * mutex.
 */
#include "progress.hpp"

#include <unistd.h>

namespace quarn_inspect {

bool progress_wanted() { return ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

// A total of 0 disables drawing, which also keeps draw from dividing by zero.
Progress::Progress(std::ostream& out, bool enabled, std::string label, std::uint64_t total)
    : out_(out), enabled_(enabled && total > 0), label_(std::move(label)), total_(total) {
  if (enabled_) draw(0);
}

Progress::~Progress() {
  if (enabled_ && drawn_) {
    std::lock_guard lock(mutex_);
    out_ << "\r\x1b[2K" << std::flush;
  }
}

void Progress::advance(std::uint64_t count) {
  // fetch_add returns the earlier count, so adding `count` gives this call's own total.
  const std::uint64_t done = done_.fetch_add(count) + count;
  if (enabled_) draw(done);
}

void Progress::draw(std::uint64_t done) {
  const std::uint64_t percent = done * 100 / total_;
  std::lock_guard lock(mutex_);
  // The initial UINT64_MAX matches no real percentage, so the first draw at 0% gets through.
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  drawn_ = true;
  out_ << "\r\x1b[2K" << label_ << "  " << done << "/" << total_ << " (" << percent << "%)" << std::flush;
}

}  // namespace quarn_inspect
