// The two ways a command fails, and the exit status of each.
//
// `InputError`: the user's input is wrong (a missing or malformed file, a
// value out of its field's range, an unknown option, an output that cannot be
// written). Exit status 2. The message is one line that names the file and the
// JSON path, or the option.
//
// `LibraryError`: a library operation returned an error for well-formed input
// (for example a code image that fits nowhere). Exit status 1; the message is
// the library's, unchanged.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "quarn/runtime/error.hpp"

namespace quarn_inspect {

inline constexpr int EXIT_LIBRARY_ERROR = 1;
inline constexpr int EXIT_INPUT_ERROR = 2;

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of a library result; its error becomes a `LibraryError` with
// `context` (e.g. "tile 3: ") in front of the library's message.
template <class T>
T unwrap(quarn_runtime::Result<T> result, const std::string& context = "") {
  if (!result) throw LibraryError(context + result.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace quarn_inspect
