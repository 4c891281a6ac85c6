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
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "json.hpp"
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

// Files to write at the end of a command.
class OutputSet {
 public:
  void add(std::filesystem::path path, std::string content);
  void add(std::filesystem::path path, std::vector<std::uint8_t> content);

  // Writes every file under a temporary name in its final directory (creating
  // directories as needed), then renames them all into place. On failure the
  // temporary files are removed and an `InputError` names the path. Returns
  // the paths written, in the order they were added.
  std::vector<std::filesystem::path> commit();

  bool empty() const { return files_.empty(); }

 private:
  std::vector<std::pair<std::filesystem::path, std::string>> files_;
};

}  // namespace quarn_inspect
