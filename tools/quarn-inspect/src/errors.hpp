// The ways a command fails, and the exit status of each.
//
// `InputError`: the user's input is wrong as the tool itself finds it (a
// missing or malformed file, a value out of its field's range, an unknown
// option, an output that cannot be written). Exit status 2, that of invalid
// input. The message is one line that names the file and the JSON path, or
// the option.
//
// `LibraryError`: a library operation returned an error; the message is the
// library's, unchanged, with the command's context in front. Its exit status
// follows from the error's kind by the table of
// support/include/quarn/support/error_kinds.hpp (which also gives the Python
// exception classes): 2 for invalid input and documents that do not belong
// together, 1 for well-formed input that does not fit (for example a code
// image that fits nowhere).
//
// Anything else that reaches the command line (an `InternalError` of the
// libraries, memory exhausted) exits with `EXIT_INTERNAL_ERROR`, 1.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "quarn/runtime/error.hpp"
#include "quarn/support/error_kinds.hpp"

namespace quarn_inspect {

// The exit status of an error of `kind`.
constexpr int exit_status(quarn_runtime::ErrorKind kind) {
  return quarn_support::error_kind_row(kind).exit_status;
}

inline constexpr int EXIT_INPUT_ERROR = exit_status(quarn_runtime::ErrorKind::InvalidInput);
inline constexpr int EXIT_INTERNAL_ERROR = 1;

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LibraryError : public std::runtime_error {
 public:
  LibraryError(quarn_runtime::ErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  quarn_runtime::ErrorKind kind() const { return kind_; }
  int exit_status() const { return quarn_inspect::exit_status(kind_); }

 private:
  quarn_runtime::ErrorKind kind_;
};

// The value of a library result; its error becomes a `LibraryError` of its
// kind with `context` (e.g. "tile 3: ") in front of the library's message.
template <class T>
T unwrap(quarn_runtime::Result<T> result, const std::string& context = "") {
  if (!result) throw LibraryError(result.error().kind(), context + result.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace quarn_inspect
