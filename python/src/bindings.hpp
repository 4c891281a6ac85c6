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

#include <stdexcept>
#include <string>
#include <utility>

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

void bind_errors(pybind11::module_& module);
void bind_f143(pybind11::module_& module);
void bind_documents(pybind11::module_& module);
void bind_host(pybind11::module_& module);
void bind_tables(pybind11::module_& module);

}  // namespace quarn_python
