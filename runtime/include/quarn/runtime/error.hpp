// Error values of the runtime.
//
// Every operation that input can make fail returns `Result<T>`: the value, or
// an `Error` carrying one fixed English message and the kind of failure it is
// (`ErrorKind`). The kind says what the failure is, not where it was found:
// the same problem has the same kind whichever operation reports it, and an
// error reported again with context in front (`fail(context, cause)`) keeps
// its cause's kind. What the callers make of a kind (the exit status of
// quarn-inspect, the class of the Python exception) is one table,
// support/include/quarn/support/error_kinds.hpp.
//
// `InternalError` is thrown only for a broken invariant of a lowered program,
// a programming error of the caller; its `what()` is the whole message. It has
// no kind.
#pragma once

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarn_runtime {

// What kind of failure an error is. The libraries do no I/O, so there is no
// kind for a file that cannot be read: the tools and bindings that read files
// report those themselves.
enum class ErrorKind : std::uint8_t {
  // An input breaks a rule of its own: text that is not JSON, a field of the
  // wrong type or out of range, a document the verifiers reject (a tile of
  // the schedule beyond its tile_count, template instances of different
  // lengths), an argument the operation does not take. The kind of
  // `Error(message)` and `fail(message)`, the common case.
  InvalidInput,
  // Inputs that are each sound but do not belong together: tile programs of
  // another graph (a tile or phase its schedule does not have, a command it
  // does not place there), a profile of other programs, a result buffer too
  // short for its layout.
  Mismatch,
  // Sound inputs whose result does not fit where it must go: code, a data
  // region or data objects that no free tile-memory interval holds, template
  // records, patches or run tables beyond the 32-bit address space or their
  // slot counts, a count beyond its 32-bit field.
  DoesNotFit,
};

// A failure of an operation: its kind and one message, owned by the error.
class Error {
 public:
  // An error of kind `ErrorKind::InvalidInput`.
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  // What kind of failure this is.
  ErrorKind kind() const { return kind_; }
  // The message, e.g. "tile 3: template t requires at least two instances".
  const std::string& message() const { return message_; }
  // Errors are equal when their kinds and their messages are.
  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_ = ErrorKind::InvalidInput;
  std::string message_{};
};

// The value of an operation, or the `Error` it failed with.
template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure of invalid input: `return fail("message");`.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(std::in_place, std::move(message));
}

// A failure of kind `kind`: `return fail(ErrorKind::DoesNotFit, "message");`.
[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(std::in_place, kind, std::move(message));
}

// `cause` reported for a whole of which it concerns one part: `context` (e.g.
// "tile 3: ") in front of its message, its kind kept.
[[nodiscard]] inline std::unexpected<Error> fail(const std::string& context, const Error& cause) {
  return std::unexpected<Error>(std::in_place, cause.kind(), context + cause.message());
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
