// The output folder of a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "io/files.hpp"
#include "json_names.hpp"
#include "views/index_page.hpp"

namespace quarn_inspect {

// The files one command writes into its output folder (see
// io/output_set.hpp). Each is staged as it is added and appears under its own
// name only at `commit`; files of a command that fails before then are
// removed.
class CommandOutputs {
 public:
  // An empty folder name means the command writes no files. `command` names
  // the run in the folder's manifest.
  CommandOutputs(std::string folder, std::string command)
      : folder_(std::move(folder)), files_(folder_, std::move(command)) {}
  bool enabled() const { return !folder_.empty(); }

  void json(const std::string& name, const Json& json,
            std::size_t inline_depth = std::numeric_limits<std::size_t>::max());
  // A record's document, written straight from the record (the same text as
  // `json(name, write_json(value))`).
  template <class T>
  void document(const std::string& name, const T& value) {
    if (!enabled()) return;
    std::uint64_t size = 0;
    files_.stage(name, [&value, &size](std::ostream& out) {
      quarn_json::write_document_pieces(value, [&out, &size](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        size += piece.size();
      });
    });
    listing_.push_back({.file = name, .bytes = size});
  }
  void text(const std::string& name, std::string content);
  // Text written piece by piece: `write` calls its argument with each piece,
  // which goes straight to the staged file (never held whole in memory).
  void pieces(const std::string& name,
              const std::function<void(const std::function<void(std::string_view)>&)>& write);
  void bytes(const std::string& name, const std::vector<std::uint8_t>& content);

  // The files added so far: name and size, in order.
  const std::vector<IndexEntry>& listing() const { return listing_; }

  // Writes every file and lists them on `out` ("wrote PATH").
  std::vector<std::filesystem::path> commit(std::ostream& out);

 private:
  std::string folder_;
  OutputSet files_;
  std::vector<IndexEntry> listing_;
};

}  // namespace quarn_inspect
