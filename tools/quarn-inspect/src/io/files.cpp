#include "io/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <system_error>

#include "quarn/host/input_limits.hpp"
#include "quarn/runtime/verify.hpp"

namespace quarn_inspect {

void verify_document(const quarn_runtime::ExecutableGraph& graph, const std::string& path) {
  const auto verified = quarn_runtime::verify_executable_graph(graph);
  if (!verified) throw InputError(path + ": " + verified.error().message());
  const auto bounded = quarn_host::check_graph_limits(graph, read_limits().flow);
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

// What a file that is not a regular file is, for its message.
const char* special_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISCHR(mode)) return "not a regular file (a character device)";
  if (S_ISBLK(mode)) return "not a regular file (a block device)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  return "not a regular file";
}

// An open file descriptor, closed on every path out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string too_large(const std::string& path, std::uint64_t size, std::uint64_t limit) {
  return path + ": " + std::to_string(size) + " bytes are more than the limit input_bytes " +
         std::to_string(limit) + " (--limit input_bytes=N raises it)";
}

// Opens a regular file for reading. The file is opened without blocking (a
// FIFO with no writer would block an ordinary open) and its type and size
// are checked before any byte is read; returns the open file and its size.
std::pair<int, std::uint64_t> open_input(const std::string& path, std::uint64_t limit) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) throw InputError(path + ": cannot read: " + reason_of(errno));
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) throw InputError(path + ": cannot read: " + reason_of(errno));
  if (!S_ISREG(status.st_mode)) throw InputError(path + ": cannot read: " + special_kind(status.st_mode));
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > limit) throw InputError(too_large(path, size, limit));
  const int fd = file.fd;
  file.fd = -1;
  return {fd, size};
}

// Reads up to `size` bytes at `data`; 0 at the end of the file.
std::size_t read_some(int fd, char* data, std::size_t size, const std::string& path) {
  while (true) {
    const ssize_t count = ::read(fd, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw InputError(path + ": cannot read: " + reason_of(errno));
    return static_cast<std::size_t>(count);
  }
}

// Reads a whole regular file (see open_input); a file that grows while it is
// read is stopped at the limit too.
std::string read_bytes(const std::string& path) {
  const std::uint64_t limit = read_limits().input_bytes;
  const auto [fd, size] = open_input(path, limit);
  const Descriptor file{fd};
  // The measured size at once, then whatever a growing file adds, in pieces.
  std::string content;
  std::size_t done = 0;
  content.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* data, std::size_t room) {
    while (done < room) {
      const std::size_t count = read_some(file.fd, data + done, room - done, path);
      if (count == 0) break;
      done += count;
    }
    return done;
  });
  char piece[1 << 16];
  while (const std::size_t count = read_some(file.fd, piece, sizeof piece, path)) {
    if (content.size() + std::uint64_t{count} > limit)
      throw InputError(too_large(path, content.size() + std::uint64_t{count}, limit));
    content.append(piece, count);
  }
  return content;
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

}  // namespace quarn_inspect
