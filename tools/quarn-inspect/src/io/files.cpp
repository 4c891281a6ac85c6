#include "io/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <streambuf>
#include <system_error>
#include <tuple>

#include "quarn/host/input_file.hpp"
#include "quarn/host/input_limits.hpp"
#include "quarn/runtime/verify.hpp"

namespace quarn_inspect {

void verify_document(const quarn_runtime::ExecutableGraph& graph, const std::string& path) {
  const auto verified = quarn_runtime::verify_executable_graph(graph);
  if (!verified) throw InputError(path + ": " + verified.error().message());
  const auto bounded = quarn_host::check_graph_limits(graph, read_limits());
  if (!bounded) throw InputError(path + ": " + bounded.error().message());
}

namespace {

// The limits of this run: the command line sets them once, before a command
// reads anything.
ReadLimits& current_read_limits() {
  static ReadLimits limits;
  return limits;
}

}  // namespace

namespace {

std::string reason_of(int error_number) { return std::strerror(error_number); }

// An open file descriptor, closed on every path out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The library's messages of a file over the limit, with how to raise it.
constexpr std::string_view RAISE_INPUT_BYTES = " (--limit input_bytes=N raises it)";

std::string too_large(const std::string& path, std::uint64_t size, std::uint64_t limit) {
  return quarn_host::input_too_large(path, size, limit) + std::string(RAISE_INPUT_BYTES);
}

std::string message_of(const quarn_host::InputFileError& error) {
  return error.fault == quarn_host::InputFileFault::too_large ? error.message + std::string(RAISE_INPUT_BYTES)
                                                              : error.message;
}

// Opens a regular file for reading with the library's checks (its type and
// size before any byte is read, without blocking on a FIFO); returns the open
// file and its size.
std::pair<int, std::uint64_t> open_input(const std::string& path, std::uint64_t limit) {
  auto file = quarn_host::open_input_file(path, limit);
  if (!file) throw InputError(message_of(file.error()));
  const std::uint64_t size = file->size();
  return {file->release(), size};
}

// Reads up to `size` bytes at `data`; 0 at the end of the file.
std::size_t read_some(int fd, char* data, std::size_t size, const std::string& path) {
  const auto count = quarn_host::read_input_piece(fd, data, size, path);
  if (!count) throw InputError(count.error().message);
  return *count;
}

// Reads a whole regular file (see open_input); a file that grows while it is
// read is stopped at the limit too.
std::string read_bytes(const std::string& path) {
  auto content = quarn_host::read_input_file(path, read_limits().input_bytes);
  if (!content) throw InputError(message_of(content.error()));
  return std::move(*content);
}

// The stream buffer of an InputFile: pieces of 1 MiB read as they are taken.
class FileBuffer : public std::streambuf {
 public:
  FileBuffer(std::string path, int fd, std::uint64_t limit)
      : path_(std::move(path)), file_{fd}, limit_(limit) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (piece_.empty()) piece_.resize(PIECE);
    const std::size_t count = read_some(file_.fd, piece_.data(), piece_.size(), path_);
    if (count == 0) return traits_type::eof();
    read_ += count;
    if (read_ > limit_) throw InputError(too_large(path_, read_, limit_));
    setg(piece_.data(), piece_.data(), piece_.data() + count);
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr std::size_t PIECE = std::size_t{1} << 20;
  std::string path_;
  Descriptor file_;  // owned from the constructor's first statement on
  std::uint64_t limit_;
  std::uint64_t read_ = 0;
  std::vector<char> piece_;
};

}  // namespace

const ReadLimits& read_limits() { return current_read_limits(); }

void set_read_limits(const ReadLimits& limits) { current_read_limits() = limits; }

std::string read_text_file(const std::string& path) { return read_bytes(path); }

struct InputFile::Impl {
  FileBuffer buffer;
  std::istream stream;
  Impl(std::string path, int fd, std::uint64_t limit) : buffer(std::move(path), fd, limit), stream(&buffer) {}
};

InputFile::InputFile(const std::string& path) {
  const std::uint64_t limit = read_limits().input_bytes;
  std::string name = path;  // copied before the file is open
  // `file` owns the descriptor until the buffer takes it over.
  Descriptor file{open_input(path, limit).first};
  auto impl = std::unique_ptr<Impl>(new Impl(std::move(name), file.fd, limit));
  file.fd = -1;  // the buffer owns it now
  impl_ = std::move(impl);
}

InputFile::~InputFile() = default;

std::istream& InputFile::stream() { return impl_->stream; }

std::vector<std::uint8_t> read_binary_file(const std::string& path) {
  const std::string bytes = read_bytes(path);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

namespace {

void write_all(std::ostream& out, std::string_view content) {
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The temporary files of this process that exist now, so that a signal that
// ends it (SIGINT, SIGTERM, SIGHUP) removes them first. The handler may run
// at any point of the main thread, so it reads only fixed slots: a slot's
// path is complete before its state says so, and unlink() is safe in a
// handler. A path that finds no slot (more than `SLOTS` files at once, or a
// path longer than `PATH_BYTES`) is still removed on every other way out.
struct TemporarySlot {
  std::atomic<int> state{0};
  char path[4096]{};
};

class TemporaryFiles {
 public:
  static constexpr std::size_t SLOTS = 64;
  static constexpr std::size_t PATH_BYTES = sizeof(TemporarySlot::path);
  using Slot = TemporarySlot;

  // Returns the slot holding `path`, or SLOTS when none is free.
  static std::size_t add(const std::filesystem::path& path) {
    install_handlers();
    const std::string& text = path.native();
    if (text.size() >= PATH_BYTES) return SLOTS;
    for (std::size_t i = 0; i < SLOTS; ++i) {
      int expected = FREE;
      if (!slots_[i].state.compare_exchange_strong(expected, WRITING)) continue;
      std::memcpy(slots_[i].path, text.c_str(), text.size() + 1);
      slots_[i].state.store(HELD);
      return i;
    }
    return SLOTS;
  }

  static void remove(std::size_t slot) {
    if (slot < SLOTS) slots_[slot].state.store(FREE);
  }

 private:
  enum State : int { FREE, WRITING, HELD };
  static_assert(std::atomic<int>::is_always_lock_free);

  static void on_signal(int signal_number) {
    for (Slot& slot : slots_) {
      if (slot.state.load() == HELD) ::unlink(slot.path);
    }
    // End as the signal would have ended the process.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    ::raise(signal_number);
  }

  // Once per process; a signal the process was told to ignore stays ignored.
  static void install_handlers() {
    static const bool installed = [] {
      for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
      }
      return true;
    }();
    (void)installed;
  }

  static inline Slot slots_[SLOTS];
};

// The process id of a staged file's name ".<name>.tmp-<pid>", or 0.
pid_t staging_process(const std::string& name) {
  const auto mark = name.rfind(".tmp-");
  if (name.empty() || name[0] != '.' || mark == std::string::npos || mark == 0) return 0;
  const std::string_view digits = std::string_view(name).substr(mark + 5);
  if (digits.empty() || digits.size() > 9) return 0;
  pid_t pid = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Removes, once per run and folder, the staged files a process that no
// longer exists left in `directory` (one killed by a signal no handler
// sees, SIGKILL or a power cut). A process id that is alive again, perhaps
// for another program, keeps its files.
void remove_stale_temporaries(const std::filesystem::path& directory) {
  static std::set<std::filesystem::path> cleaned;
  std::error_code code;
  const auto folder = std::filesystem::absolute(directory.empty() ? "." : directory, code);
  if (code || !cleaned.insert(folder).second) return;
  for (std::filesystem::directory_iterator entry(folder, code), end; !code && entry != end;
       entry.increment(code)) {
    const pid_t pid = staging_process(entry->path().filename().string());
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (entry->is_regular_file(ignored)) std::filesystem::remove(entry->path(), ignored);
  }
}

// Writes `content` to a hidden temporary file next to `path` and returns its
// name and registry slot; throws `InputError` naming `path` (nothing is left
// behind) on failure, and removes the file when `write` throws.
std::pair<std::filesystem::path, std::size_t> write_temporary(
    const std::filesystem::path& path, const std::function<void(std::ostream&)>& write) {
  const auto directory = path.parent_path();
  std::error_code code;
  if (!directory.empty()) std::filesystem::create_directories(directory, code);
  if (code) throw InputError(directory.string() + ": cannot create directory: " + code.message());
  remove_stale_temporaries(directory);
  // Appended piece by piece: GCC 12's -Wrestrict misfires on "." + string
  // in optimised builds.
  std::string hidden_name = ".";
  hidden_name += path.filename().string();
  hidden_name += ".tmp-";
  hidden_name += std::to_string(::getpid());
  auto temporary = directory / hidden_name;
  const std::size_t slot = TemporaryFiles::add(temporary);
  const auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    TemporaryFiles::remove(slot);
  };
  try {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw InputError(path.string() + ": cannot write: " + reason_of(errno));
    write(out);
    out.close();
    if (!out) throw InputError(path.string() + ": cannot write: " + reason_of(errno));
  } catch (...) {
    discard();
    throw;
  }
  return {temporary, slot};
}

}  // namespace

OutputSet::~OutputSet() { discard(); }

void OutputSet::discard() {
  std::error_code ignored;
  for (auto& file : files_) {
    if (!file.temporary.empty()) std::filesystem::remove(file.temporary, ignored);
    TemporaryFiles::remove(file.slot);
    file.temporary.clear();
    file.slot = TemporaryFiles::SLOTS;
  }
}

void OutputSet::add(std::filesystem::path path, std::string content) {
  files_.push_back({std::move(path), std::move(content), {}, TemporaryFiles::SLOTS});
}

void OutputSet::add(std::filesystem::path path, std::vector<std::uint8_t> content) {
  files_.push_back({std::move(path), std::string(content.begin(), content.end()), {}, TemporaryFiles::SLOTS});
}

void OutputSet::stage(std::filesystem::path path, std::string_view content) {
  stage(std::move(path), [content](std::ostream& out) { write_all(out, content); });
}

void OutputSet::stage(std::filesystem::path path, const std::function<void(std::ostream&)>& write) {
  auto [temporary, slot] = write_temporary(path, write);
  files_.push_back({std::move(path), {}, std::move(temporary), slot});
}

std::vector<std::filesystem::path> OutputSet::commit() {
  try {
    for (auto& file : files_) {
      if (file.temporary.empty()) {
        std::tie(file.temporary, file.slot) =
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
    TemporaryFiles::remove(file.slot);
    file.temporary.clear();
    file.slot = TemporaryFiles::SLOTS;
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
