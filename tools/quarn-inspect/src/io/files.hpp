// File input and output of the tool: the only place that touches files.
//
// Text inputs are read whole or, where JSON documents are parsed, in pieces
// as they are parsed; every failure is an `InputError` whose message starts
// with the file name as the user gave it. An input must be a regular file
// ("<path>: cannot read: not a regular file (a FIFO)", "... is a directory";
// a FIFO is refused without waiting for a writer) of at most
// `input_bytes` bytes, checked before anything is read (the library's
// reader, quarn/host/input_file.hpp, with the tool's hint):
// "<path>: N bytes are more than the limit input_bytes L (--limit
// input_bytes=N raises it)". Outputs are collected in memory and
// written together at the end of a command: each file goes to a temporary name
// beside its final path (".<name>.tmp-<pid>") and is renamed only once every
// file is complete, so a failing command leaves no partial output behind.
// Temporary files are removed on every way out the process controls: an
// error, an exception, and SIGINT, SIGTERM or SIGHUP (a handler removes them
// and ends the process by the same signal). Those of a process that ended
// without that chance (SIGKILL) are removed by the next run that writes into
// the same folder, once it finds that their process no longer exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "json_names.hpp"
#include "quarn/host/input_limits.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_inspect {

// Limits on what a command reads: the library's limits
// (quarn/host/input_limits.hpp), `input_bytes` on every input file (the
// rules of quarn/host/input_file.hpp), the others checked when a graph is
// read (`verify_document`) and when tile programs are checked
// (`check_tile_inputs`). The command line sets them (`--limit NAME=N`) before
// a command runs; they hold for the whole process.
using ReadLimits = quarn_host::InputLimits;
const ReadLimits& read_limits();
void set_read_limits(const ReadLimits& limits);

std::string read_text_file(const std::string& path);
std::vector<std::uint8_t> read_binary_file(const std::string& path);

// A regular file read in pieces through `stream()`, with the checks of
// `read_text_file` (its type and size when opened, the size again as it is
// read); a failure while reading throws the same `InputError` from the
// stream's reads.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
  std::istream& stream();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Verifies a document before any operation reads it: a graph with
// `verify_executable_graph` and `check_graph_limits` (a violation becomes
// "<path>: <record path>: <problem>"). Tile programs are verified against their graph by
// `check_programs`; other documents need nothing beyond their JSON form.
void verify_document(const quarn_runtime::ExecutableGraph& graph, const std::string& path);
template <class T>
void verify_document(const T&, const std::string&) {}

// Reads a record of type T from a JSON file, parsed from the file in pieces,
// without verifying it: the values `prune` names are read as empty values
// (see quarn_json::JsonPrune), so the record holds their defaults. For
// readers that take from a record only what its JSON form guarantees;
// every other reader uses `read_json_file`. Errors as there.
template <class T>
T read_json_unverified(const std::string& path, const quarn_json::JsonPrune& prune = {}) {
  // A JSON value is released once its records are made, and a record of
  // tiles (a whole-chip report is some 80 MB of text) is made tile by tile
  // as the text is parsed.
  InputFile file(path);
  auto value = [&]() -> quarn_runtime::Result<T> {
    if constexpr (quarn_json::TiledRecord<T>) {
      return quarn_json::read_document_by_tiles<T>(file.stream(), prune);
    } else {
      auto json = quarn_json::parse_json(file.stream(), prune);
      if (!json) return std::unexpected(std::move(json.error()));
      return quarn_json::from_json<T>(*json);
    }
  }();
  if (!value) throw InputError(path + ": " + value.error().message());
  return std::move(*value);
}

// Reads a whole record of type T from a JSON file and verifies it; a syntax
// error becomes "<path>: parse error at line L, column C: <reason>", a bad
// value "<path>: <json path>: <problem>".
template <class T>
T read_json_file(const std::string& path) {
  T value = read_json_unverified<T>(path);
  verify_document(value, path);
  return value;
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
    // The temporary file holding the content, once written, and where the
    // signal handler finds it.
    std::filesystem::path temporary;
    std::size_t slot = SIZE_MAX;
  };
  void discard();

  std::vector<File> files_;
};

}  // namespace quarn_inspect
