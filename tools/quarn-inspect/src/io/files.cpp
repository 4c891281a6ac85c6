#include "io/files.hpp"

#include <fcntl.h>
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
  if (std::filesystem::is_directory(path, code)) throw InputError(path + ": cannot read: is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path + ": cannot read: " + reason_of(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw InputError(path + ": cannot read: " + reason_of(errno));
  return std::move(content).str();
}

}  // namespace

std::string read_text_file(const std::string& path) { return read_bytes(path); }

std::vector<std::uint8_t> read_binary_file(const std::string& path) {
  const std::string bytes = read_bytes(path);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

namespace {

void write_all(std::ostream& out, std::string_view content) {
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Writes `content` to a hidden temporary file next to `path` and returns its
// name; throws `InputError` naming `path` (nothing is left behind) on failure.
std::filesystem::path write_temporary(const std::filesystem::path& path,
                                      const std::function<void(std::ostream&)>& write) {
  const auto directory = path.parent_path();
  std::error_code code;
  if (!directory.empty()) std::filesystem::create_directories(directory, code);
  if (code) throw InputError(directory.string() + ": cannot create directory: " + code.message());
  // Appended piece by piece: GCC 12's -Wrestrict misfires on "." + string
  // in optimised builds.
  std::string hidden_name = ".";
  hidden_name += path.filename().string();
  hidden_name += ".tmp-";
  hidden_name += std::to_string(::getpid());
  auto temporary = directory / hidden_name;
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) throw InputError(path.string() + ": cannot write: " + reason_of(errno));
  write(out);
  out.close();
  if (!out) {
    const int error_number = errno;
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw InputError(path.string() + ": cannot write: " + reason_of(error_number));
  }
  return temporary;
}

}  // namespace

OutputSet::~OutputSet() { discard(); }

void OutputSet::discard() {
  std::error_code ignored;
  for (auto& file : files_) {
    if (!file.temporary.empty()) std::filesystem::remove(file.temporary, ignored);
    file.temporary.clear();
  }
}

void OutputSet::add(std::filesystem::path path, std::string content) {
  files_.push_back({std::move(path), std::move(content), {}});
}

void OutputSet::add(std::filesystem::path path, std::vector<std::uint8_t> content) {
  files_.push_back({std::move(path), std::string(content.begin(), content.end()), {}});
}

void OutputSet::stage(std::filesystem::path path, std::string_view content) {
  stage(std::move(path), [content](std::ostream& out) { write_all(out, content); });
}

void OutputSet::stage(std::filesystem::path path, const std::function<void(std::ostream&)>& write) {
  auto temporary = write_temporary(path, write);
  files_.push_back({std::move(path), {}, std::move(temporary)});
}

std::vector<std::filesystem::path> OutputSet::commit() {
  try {
    for (auto& file : files_) {
      if (file.temporary.empty()) {
        file.temporary =
            write_temporary(file.path, [&file](std::ostream& out) { write_all(out, file.content); });
        file.content = std::string();
      }
    }
  } catch (...) {
    discard();
    throw;
  }
  std::vector<std::filesystem::path> written;
  for (auto& file : files_) {
    std::error_code code;
    std::filesystem::rename(file.temporary, file.path, code);
    if (code) {
      // Files renamed so far are complete; the rest are discarded.
      discard();
      throw InputError(file.path.string() + ": cannot write: " + code.message());
    }
    file.temporary.clear();
    written.push_back(file.path);
  }
  files_.clear();
  return written;
}

void check_output_folder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(folder, error);
  if (error) throw InputError("--out: " + folder + ": " + error.message());
  while (!std::filesystem::exists(path, error)) {
    if (!path.has_parent_path() || path.parent_path() == path) break;
    path = path.parent_path();
  }
  if (!std::filesystem::is_directory(path, error))
    throw InputError("--out: " + folder + ": " + path.string() + " is not a folder");
  // A file made and removed again: permissions alone do not tell (file
  // systems that take no files, read-only mounts, a superuser).
  const auto probe = path / (".quarn-inspect-check-" + std::to_string(::getpid()));
  const int descriptor = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (descriptor < 0) throw InputError("--out: " + folder + ": cannot create files in " + path.string());
  ::close(descriptor);
  std::filesystem::remove(probe, error);
}

}  // namespace quarn_inspect
