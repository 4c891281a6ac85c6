// Reading an input file within the limit `input_bytes`: the one part of
// quarn::host that touches files, shared by the front ends (the tool and the
// Python package) so that they refuse the same files in the same words.
//
// An input must be a regular file of at most `input_bytes` bytes. It is
// opened without blocking (an ordinary open of a FIFO waits for a writer),
// and its type and size are checked before a byte of it is read; a file that
// grows while it is read is stopped at the limit too. Every error is one line
// that starts with the path as the caller gave it:
//
//   "<path>: cannot read: <reason>"                 (a failed open, fstat or read)
//   "<path>: cannot read: is a directory"
//   "<path>: cannot read: not a regular file (a FIFO)"   (a character device, a block device, a socket)
//   "<path>: N bytes are more than the limit input_bytes L"
//
// A front end adds to the last how its user raises the limit. The error also
// says which of these it is and the `errno` behind it, so that a front end
// can raise its platform's own error for a file that cannot be opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace quarn_host {

enum class InputFileFault : std::uint8_t {
  system,       // an open, fstat or read failed: `error_number` says why
  not_regular,  // a directory (`error_number` EISDIR), a FIFO, a device or a socket
  too_large,    // more bytes than the limit input_bytes
};

struct InputFileError {
  InputFileFault fault = InputFileFault::system;
  // The errno of the failed call, EISDIR for a directory, else 0.
  int error_number = 0;
  std::string message;
};

template <class T>
using InputFileResult = std::expected<T, InputFileError>;

// A file open for reading: its descriptor, closed when this is destroyed
// unless released, and its size when it was opened.
class OpenInputFile {
 public:
  OpenInputFile(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
  OpenInputFile(OpenInputFile&& other) noexcept;
  OpenInputFile& operator=(OpenInputFile&& other) noexcept;
  OpenInputFile(const OpenInputFile&) = delete;
  OpenInputFile& operator=(const OpenInputFile&) = delete;
  ~OpenInputFile();

  int descriptor() const { return descriptor_; }
  std::uint64_t size() const { return size_; }
  // The descriptor, which the caller now owns (-1 here afterwards).
  int release();

 private:
  int descriptor_ = -1;
  std::uint64_t size_ = 0;
};

// Opens `path` for reading after the checks above (its type and its size
// against `input_bytes`); nothing of it is read.
[[nodiscard]] InputFileResult<OpenInputFile> open_input_file(const std::string& path,
                                                             std::uint64_t input_bytes);

// Reads up to `size` bytes of an open file at `data`; 0 at its end. An
// interrupted read is retried; `path` names the file in an error.
[[nodiscard]] InputFileResult<std::size_t> read_input_piece(int descriptor, char* data, std::size_t size,
                                                            const std::string& path);

// The whole content of `path`, at most `input_bytes` bytes (see above).
[[nodiscard]] InputFileResult<std::string> read_input_file(const std::string& path,
                                                           std::uint64_t input_bytes);

// "<path>: N bytes are more than the limit input_bytes L", the message of a
// file found larger than the limit, for readers that count as they read.
std::string input_too_large(const std::string& path, std::uint64_t bytes, std::uint64_t limit);

}  // namespace quarn_host
