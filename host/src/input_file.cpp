/*
 * Reads regular files whole, up to a byte limit. open_input_file opens the path, then checks kind
 * and size on the open descriptor, and read_input_file reads through that same descriptor, so both
 * concern one file even if the path is replaced meanwhile. OpenInputFile owns the descriptor, with
 * -1 for none, and closes it on every early return. Failures come back as values holding a fault
 * kind, an error number and a message that starts with the path.
 */
#include "quarn/host/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace quarn_host {

namespace {

InputFileError system_error(const std::string& path, int error_number) {
  return {InputFileFault::system, error_number, path + ": cannot read: " + std::strerror(error_number)};
}

// What a file that is not a regular file is, for its message.
const char* special_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISCHR(mode)) return "not a regular file (a character device)";
  if (S_ISBLK(mode)) return "not a regular file (a block device)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  return "not a regular file";
}

}  // namespace

// The source is left with -1, so its destructor closes nothing.
OpenInputFile::OpenInputFile(OpenInputFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

OpenInputFile& OpenInputFile::operator=(OpenInputFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    size_ = other.size_;
  }
  return *this;
}

OpenInputFile::~OpenInputFile() {
  // 0 is a valid descriptor, hence the comparison with >= 0.
  if (descriptor_ >= 0) ::close(descriptor_);
}

// The caller takes over closing the descriptor.
int OpenInputFile::release() { return std::exchange(descriptor_, -1); }

std::string input_too_large(const std::string& path, std::uint64_t bytes, std::uint64_t limit) {
  return path + ": " + std::to_string(bytes) + " bytes are more than the limit input_bytes " +
         std::to_string(limit);
}

InputFileResult<OpenInputFile> open_input_file(const std::string& path, std::uint64_t input_bytes) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the kind
  // check below then refuses.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(system_error(path, errno));
  // Owns the descriptor from here on, so the error returns below close it; the size is not known
  // yet.
  OpenInputFile file(descriptor, 0);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return std::unexpected(system_error(path, errno));
  if (!S_ISREG(status.st_mode)) {
    // No system call failed here, so the error number is 0 except for a directory, which gets
    // EISDIR.
    return std::unexpected(InputFileError{InputFileFault::not_regular, S_ISDIR(status.st_mode) ? EISDIR : 0,
                                          path + ": cannot read: " + special_kind(status.st_mode)});
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // A file of exactly input_bytes is accepted.
  if (size > input_bytes) {
    return std::unexpected(
        InputFileError{InputFileFault::too_large, 0, input_too_large(path, size, input_bytes)});
  }
  return OpenInputFile(file.release(), size);
}

// May return fewer bytes than asked for; 0 means end of file when size is not 0. A read
// interrupted by a signal is repeated.
InputFileResult<std::size_t> read_input_piece(int descriptor, char* data, std::size_t size,
                                              const std::string& path) {
  while (true) {
    const ssize_t count = ::read(descriptor, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(system_error(path, errno));
    return static_cast<std::size_t>(count);
  }
}

InputFileResult<std::string> read_input_file(const std::string& path, std::uint64_t input_bytes) {
  auto file = open_input_file(path, input_bytes);
  if (!file) return std::unexpected(std::move(file.error()));
  // The measured size at once, then whatever a growing file adds, in pieces.
  std::string content;
  std::size_t done = 0;
  std::optional<InputFileError> failure;
  // The callback must return the final length, so an error leaves through `failure`. If the file
  // has shrunk, the content ends at the bytes really read.
  content.resize_and_overwrite(static_cast<std::size_t>(file->size()), [&](char* data, std::size_t room) {
    while (done < room) {
      auto count = read_input_piece(file->descriptor(), data + done, room - done, path);
      if (!count) {
        failure = std::move(count.error());
        break;
      }
      if (*count == 0) break;
      done += *count;
    }
    return done;
  });
  if (failure) return std::unexpected(std::move(*failure));
  char piece[1 << 16];
  while (true) {
    auto count = read_input_piece(file->descriptor(), piece, sizeof piece, path);
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count == 0) break;
    // Checked before appending, so the content never grows past the limit: with 10 bytes read, a
    // limit of 12 and a piece of 5, 15 is refused.
    if (content.size() + std::uint64_t{*count} > input_bytes) {
      return std::unexpected(InputFileError{InputFileFault::too_large, 0,
                                            input_too_large(path, content.size() + *count, input_bytes)});
    }
    content.append(piece, *count);
  }
  return content;
}

}  // namespace quarn_host
