// Error values of the runtime.
//
// Every operation that input can make fail returns `Result<T>`: the value, or
// an `Error` carrying one fixed English message. `InternalError` is thrown only
// for a broken invariant of a lowered program, a programming error of the
// caller; its `what()` is the whole message.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarn_runtime {

// A failure of an operation: one message, owned by the error.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // The message, e.g. "tile 3: template t requires at least two instances".
  const std::string& message() const { return message_; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_{};
};

// The value of an operation, or the `Error` it failed with.
template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail("message");`.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(std::in_place, std::move(message));
}

// A broken invariant of a lowered program (a caller's programming error); never
// thrown for input that the verifiers (verify.hpp) accept.
class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws `InternalError` with "internal error: entered unreachable code: " + what.
[[noreturn]] void unreachable(const std::string& what);

}  // namespace quarn_runtime
