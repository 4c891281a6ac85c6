// The extension module `quarn._quarn`; the package `quarn` re-exports it.
#include <pybind11/pybind11.h>

#include "bindings.hpp"

PYBIND11_MODULE(_quarn, module) {
  module.doc() = "Bindings of the quarn runtime libraries (use the package `quarn`).";
  quarn_python::bind_errors(module);
  quarn_python::bind_f143(module);
  quarn_python::bind_documents(module);
  quarn_python::bind_host(module);
  quarn_python::bind_tables(module);
}
