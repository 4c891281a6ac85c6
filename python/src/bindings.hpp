// Pieces of the extension module `quarn._quarn`, one function per area, and
// the error conventions they share.
//
// Errors: a library error (a `quarn_runtime::Error` value, or an input the
// bindings reject before calling the library) raises the subclass of
// `quarn.Error` (a ValueError subclass) of its kind, with the message as it
// is: the classes are those of the table in
// support/include/quarn/support/error_kinds.hpp, and an input the bindings
// reject is invalid input. `InternalError` raises RuntimeError. The bindings
// never let a C++ exception or a crash reach the interpreter.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/host/input_limits.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_python {

// Raised in Python as the subclass of `quarn.Error` of its kind.
class Error : public std::runtime_error {
 public:
  // An input the bindings reject: invalid input.
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  // A library error: its message and kind.
  explicit Error(const quarn_runtime::Error& error)
      : std::runtime_error(error.message()), kind_(error.kind()) {}
  quarn_runtime::ErrorKind kind() const { return kind_; }

 private:
  quarn_runtime::ErrorKind kind_ = quarn_runtime::ErrorKind::InvalidInput;
};

// The value of a library result, or `Error` with the library's message and kind.
template <class T>
T unwrap(quarn_runtime::Result<T> result) {
  if (!result) {
    throw Error(result.error());
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(*result);
  }
}

// The result of `work()`, run with the interpreter lock released: `work`
// must not touch Python objects.
template <class Work>
auto without_gil(Work&& work) {
  pybind11::gil_scoped_release release;
  return work();
}

// The input limits in force for this thread or task (quarn.limits(...)),
// read with the interpreter lock held.
quarn_host::InputLimits current_limits();
// " (quarn.limits(NAME=N) raises it)".
std::string raise_hint(std::string_view name);
// Error with `prefix` and the check's message when it failed.
void check_limit_result(const quarn_runtime::Result<void>& checked, const std::string& prefix);
// Error naming `argument` when a result buffer of `size` bytes exceeds
// input_bytes `limit` (the tool's `simulate` refuses it in the same words).
void check_buffer_size(std::uint64_t size, std::uint64_t limit, const std::string& argument);
// The content of the file `path` within input_bytes, read by the library's
// reader with the interpreter lock released; the matching OSError for a
// file that cannot be opened or is a directory, Error for any other refusal.
std::string read_input(const std::string& path, std::uint64_t input_bytes);

void bind_errors(pybind11::module_& module);
void bind_limits(pybind11::module_& module);
void bind_f143(pybind11::module_& module);
void bind_documents(pybind11::module_& module);
void bind_host(pybind11::module_& module);
void bind_tables(pybind11::module_& module);

}  // namespace quarn_python
