/*
 * Reads input files whole and writes a command's outputs as one batch, turning failures into an
 * InputError that starts with the path. Outputs wait in memory until commit, which first completes
 * a temporary file for each of them and only then starts renaming.
 */
#include "files.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "quarn/runtime/verify.hpp"

namespace quarn_inspect {

void verify_document(const quarn_runtime::ExecutableGraph& graph, const std::string& path) {
  const auto verified = quarn_runtime::verify_executable_graph(graph);
  if (!verified) throw InputError(path + ": " + verified.error().message());
}

namespace {

std::string reason_of(int error_number) { return std::strerror(error_number); }

std::string read_bytes(const std::string& path) {
  std::error_code code;
  // Opening a directory as a stream can succeed on Linux and fail only at the first read, so it is
  // refused here. The error code overload does not throw; a missing path falls through to the open
  // below, which reports the reason.
  if (std::filesystem::is_directory(path, code)) throw InputError(path + ": cannot read: is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path + ": cannot read: " + reason_of(errno));
  std::ostringstream content;
  content << in.rdbuf();
  // Only bad() counts as a failure: an empty file inserts no characters, which sets the fail bit
  // on `content` and not on `in`, and it is returned as an empty string.
  if (in.bad()) throw InputError(path + ": cannot read: " + reason_of(errno));
  return std::move(content).str();
}

}  // namespace

std::string read_text_file(const std::string& path) { return read_bytes(path); }

std::vector<std::uint8_t> read_binary_file(const std::string& path) {
  const std::string bytes = read_bytes(path);
  // Each char is converted modulo 256, so a byte 0xFF held as -1 in a signed char becomes 255.
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void OutputSet::add(std::filesystem::path path, std::string content) {
  files_.emplace_back(std::move(path), std::move(content));
}

void OutputSet::add(std::filesystem::path path, std::vector<std::uint8_t> content) {
  files_.emplace_back(std::move(path), std::string(content.begin(), content.end()));
}

std::vector<std::filesystem::path> OutputSet::commit() {
  std::vector<std::filesystem::path> temporaries;
  const auto discard = [&] {
    std::error_code ignored;
    for (const auto& temporary : temporaries) std::filesystem::remove(temporary, ignored);
  };
  // The process id keeps two processes writing to the same folder from sharing temporary names.
  // With id 42, "out/a.json" is first written as "out/.a.json.tmp-42".
  const std::string suffix = ".tmp-" + std::to_string(::getpid());
  for (const auto& [path, content] : files_) {
    const auto directory = path.parent_path();
    std::error_code code;
    // A bare file name has no parent path; the step is then skipped and `code` stays clear. A
    // directory that already exists is no error.
    if (!directory.empty()) std::filesystem::create_directories(directory, code);
    if (code) {
      discard();
      throw InputError(directory.string() + ": cannot create directory: " + code.message());
    }
    // Appended piece by piece: GCC 12's -Wrestrict misfires on "." + string
    // in optimised builds.
    std::string hidden_name = ".";
    hidden_name += path.filename().string();
    hidden_name += suffix;
    auto temporary = directory / hidden_name;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      // errno is saved first because the removals in discard() may overwrite it.
      const int error_number = errno;
      discard();
      throw InputError(path.string() + ": cannot write: " + reason_of(error_number));
    }
    // Registered before writing, so that discard() also removes a file whose write fails halfway.
    temporaries.push_back(temporary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so an error such as a full disk shows in the stream state before
    // anything is renamed.
    out.close();
    if (!out) {
      const int error_number = errno;
      discard();
      throw InputError(path.string() + ": cannot write: " + reason_of(error_number));
    }
  }
  std::vector<std::filesystem::path> written;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    std::error_code code;
    // Source and target share a directory, so the rename stays within one file system; it replaces
    // an existing file of that name.
    std::filesystem::rename(temporaries[i], files_[i].first, code);
    if (code) {
      // Files renamed so far are complete; the rest are discarded.
      std::error_code ignored;
      // Starts at i because the earlier temporaries have already moved to their final names.
      for (std::size_t j = i; j < temporaries.size(); ++j) std::filesystem::remove(temporaries[j], ignored);
      throw InputError(files_[i].first.string() + ": cannot write: " + code.message());
    }
    written.push_back(files_[i].first);
  }
  // Reached only on success: a second commit then writes nothing, while after a failure the
  // entries are still held.
  files_.clear();
  return written;
}

}  // namespace quarn_inspect
