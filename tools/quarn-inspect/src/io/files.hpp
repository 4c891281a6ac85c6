// File input and output of the tool: the only place that touches files.
//
// Inputs are read whole; every failure is an `InputError` whose message starts
// with the file name as the user gave it. Outputs are collected in memory and
// written together at the end of a command: each file goes to a temporary name
// beside its final path and is renamed only once every file is complete, so a
// failing command leaves no partial output behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "json_names.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_inspect {

std::string read_text_file(const std::string& path);
std::vector<std::uint8_t> read_binary_file(const std::string& path);

// Verifies a document before any operation reads it: a graph with
// `verify_executable_graph` (a violation becomes "<path>: <record path>:
// <problem>"). Tile programs are verified against their graph by
// `check_programs`; other documents need nothing beyond their JSON form.
void verify_document(const quarn_runtime::ExecutableGraph& graph, const std::string& path);
template <class T>
void verify_document(const T&, const std::string&) {}

// Reads a whole record of type T from a JSON file and verifies it; a syntax
// error becomes "<path>: parse error at line L, column C: <reason>", a bad
// value "<path>: <json path>: <problem>".
template <class T>
T read_json_file(const std::string& path) {
  auto value = quarn_json::read_document<T>(read_text_file(path));
  if (!value) throw InputError(path + ": " + value.error().message());
  verify_document(*value, path);
  return std::move(*value);
}

// Checks before any work that `folder` can be written: a file can be made in
// it, or, when it does not exist yet, in its nearest existing parent (the
// probe file is removed again). An InputError "--out: FOLDER: <why>"
// otherwise; an empty name passes.
void check_output_folder(const std::string& folder);

// Files to write at the end of a command. None of them appears under its
// name until `commit`; a file may be staged early (written under a hidden
// temporary name at once, so its content need not stay in memory).
class OutputSet {
 public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  // Temporary files of staged files that were never committed are removed.
  ~OutputSet();

  void add(std::filesystem::path path, std::string content);
  void add(std::filesystem::path path, std::vector<std::uint8_t> content);

  // Writes `content` under a temporary name in the final directory now
  // (creating directories as needed); `commit` renames it into place with the
  // others. On failure the temporary file is removed and an `InputError`
  // names the path.
  void stage(std::filesystem::path path, std::string_view content);
  // The same, for content that `write` streams into the temporary file.
  void stage(std::filesystem::path path, const std::function<void(std::ostream&)>& write);

  // Writes every file not yet staged under a temporary name in its final
  // directory (creating directories as needed), then renames them all into
  // place. On failure the temporary files are removed and an `InputError`
  // names the path. Returns the paths written, in the order they were added.
  std::vector<std::filesystem::path> commit();

  bool empty() const { return files_.empty(); }

 private:
  struct File {
    std::filesystem::path path;
    std::string content;
    // The temporary file holding the content, once written.
    std::filesystem::path temporary;
  };
  void discard();

  std::vector<File> files_;
};

}  // namespace quarn_inspect
