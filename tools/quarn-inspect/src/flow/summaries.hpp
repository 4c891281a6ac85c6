// Text summaries of the flow's results, shared by the single commands and the
// demo, and the output folder of a command.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "files.hpp"
#include "json.hpp"

namespace quarn_inspect {

// The files one command writes into its output folder, all at the end.
class CommandOutputs {
 public:
  // An empty folder name means the command writes no files.
  explicit CommandOutputs(std::string folder) : folder_(std::move(folder)) {}
  bool enabled() const { return !folder_.empty(); }

  void json(const std::string& name, const Json& json,
            std::size_t inline_depth = std::numeric_limits<std::size_t>::max());
  void text(const std::string& name, std::string content);
  void bytes(const std::string& name, std::vector<std::uint8_t> content);

  // Writes every file and lists them on `out` ("wrote PATH").
  std::vector<std::filesystem::path> commit(std::ostream& out);

 private:
  std::string folder_;
  OutputSet files_;
};

// Plans, runs and the tile memory they take: totals, and a table of the
// tiles (all of them, or the `top` that take the most bytes).
std::string templates_summary(const TemplatesDocument& templates, std::size_t top, bool all_tiles);

// Steps per kind and per tile, and the host result buffer the layout needs.
std::string profile_summary(const ProfileDocument& profile, const quarn_runtime::ProfileLayout& layout);

}  // namespace quarn_inspect
