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

}  // namespace quarn_inspect
