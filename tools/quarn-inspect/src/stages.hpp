// The stages of a command and how long each took.
//
// `StageTimes::run(label, work)` shows "label ..." on the progress stream
// while the work runs (when progress is enabled; per-tile work inside may
// draw its own counter over it), erases it afterwards, and records the time.
// `summary()` is one line for the printed summary:
// "stage times: sample 0.21 s, placement 0.48 s, ...".
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quarn_inspect {

class StageTimes {
 public:
  StageTimes(std::ostream& progress, bool enabled) : progress_(progress), enabled_(enabled) {}

  template <class Work>
  decltype(auto) run(const std::string& label, Work&& work) {
    if (enabled_) progress_ << "\r\x1b[2K" << label << " ..." << std::flush;
    const auto start = std::chrono::steady_clock::now();
    struct Finish {
      StageTimes& times;
      const std::string& label;
      std::chrono::steady_clock::time_point start;
      ~Finish() {
        times.stages_.emplace_back(
            label, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (times.enabled_) times.progress_ << "\r\x1b[2K" << std::flush;
      }
    } finish{*this, label, start};
    return std::forward<Work>(work)();
  }

  const std::vector<std::pair<std::string, double>>& stages() const { return stages_; }
  std::string summary() const;

 private:
  std::ostream& progress_;
  bool enabled_;
  std::vector<std::pair<std::string, double>> stages_;
};

}  // namespace quarn_inspect
