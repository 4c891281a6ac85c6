// Pieces of the extension module `quarn._quarn`, one function per area, and
// the error conventions they share.
//
// Errors: a library error (a `quarn_runtime::Error` value, or an input the
// bindings reject before calling the library) raises `quarn.Error`, a
// ValueError subclass, with the message as it is; `InternalError` raises
// RuntimeError. The bindings never let a C++ exception or a crash reach the
// interpreter.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "quarn/runtime/error.hpp"

namespace quarn_python {

// Raised as `quarn.Error` in Python.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of a library result, or `Error` with the library's message.
template <class T>
T unwrap(quarn_runtime::Result<T> result) {
  if (!result) {
    throw Error(result.error().message());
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
