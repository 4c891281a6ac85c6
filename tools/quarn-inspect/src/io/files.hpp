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
// input_bytes=N raises it)". Outputs are written by `OutputSet`
// (io/output_set.hpp).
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
#include "io/output_set.hpp"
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

}  // namespace quarn_inspect
