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

}  // namespace quarn_inspect
