// The extension module `quarn._quarn`; the package `quarn` re-exports it.
#include <pybind11/pybind11.h>

#include "bindings.hpp"

PYBIND11_MODULE(_quarn, module) {
  module.doc() = "Bindings of the quarn runtime libraries (use the package `quarn`).";
  // Docstrings start with their own text signature ("name(a, b)\n--\n\n"), which
  // gives the functions and methods an inspect.signature; pybind11's generated
  // first line would hide it.
  pybind11::options options;
  options.disable_function_signatures();
  quarn_python::bind_errors(module);
  quarn_python::bind_limits(module);
  quarn_python::bind_f143(module);
  quarn_python::bind_documents(module);
  quarn_python::bind_host(module);
  quarn_python::bind_tables(module);
}
