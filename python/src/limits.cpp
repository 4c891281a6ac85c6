// The input limits in Python: the limits in force (quarn.input_limits keeps
// them in a context variable, set by `quarn.limits(...)`), their defaults
// from the library, and reading a file within `input_bytes` through the
// library's reader.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "bindings.hpp"
#include "quarn/host/input_file.hpp"
#include "quarn/host/input_limits.hpp"

namespace py = pybind11;

namespace quarn_python {

// Carries the input limits between Python and the library and applies them to file reads and
// result buffers. One table of names, `INPUT_LIMIT_NAMES`, serves both directions: it selects the
// attributes read from the limits in force and the keys of the published defaults. `_read_file`
// takes the limits at each call and hands `input_bytes` to the reader. Operating system failures
// become Python's OSError classes; the others become `Error`, with a hint naming the limit where
// raising it helps.
quarn_host::InputLimits current_limits() {
  const py::object limits = py::module_::import("quarn.input_limits").attr("current_limits")();
  quarn_host::InputLimits values;
  for (const auto& limit : quarn_host::INPUT_LIMIT_NAMES) {
    // An attribute that is missing, negative or beyond 64 bits throws here, so no partly filled
    // limits are returned.
    values.*limit.member = limits.attr(std::string(limit.name).c_str()).cast<std::uint64_t>();
  }
  return values;
}

std::string raise_hint(std::string_view name) {
  return " (quarn.limits(" + std::string(name) + "=N) raises it)";
}

void check_limit_result(const quarn_runtime::Result<void>& checked, const std::string& prefix) {
  if (!checked) throw Error(prefix + checked.error().message());
}

// The limit itself is allowed: with `input_bytes` 100, a size of 100 passes and 101 throws.
void check_buffer_size(std::uint64_t size, std::uint64_t limit, const std::string& argument) {
  if (size > limit) {
    throw Error(argument + ": the layout needs a result buffer of " + std::to_string(size) +
                " bytes, more than the limit input_bytes " + std::to_string(limit) +
                raise_hint("input_bytes"));
  }
}

std::string read_input(const std::string& path, std::uint64_t input_bytes) {
  auto content = without_gil([&] { return quarn_host::read_input_file(path, input_bytes); });
  if (content) return std::move(*content);
  const auto& error = content.error();
  if (error.error_number != 0) {
    // FileNotFoundError, PermissionError, IsADirectoryError, ... with the path.
    errno = error.error_number;
    // Python picks the OSError subclass from `errno`, so nothing may run between the assignment
    // and this call.
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  throw Error(error.fault == quarn_host::InputFileFault::too_large ? error.message + raise_hint("input_bytes")
                                                                   : error.message);
}

void bind_limits(py::module_& module) {
  const quarn_host::InputLimits defaults;
  py::dict limit_defaults;
  for (const auto& limit : quarn_host::INPUT_LIMIT_NAMES) {
    limit_defaults[py::str(std::string(limit.name))] = defaults.*limit.member;
  }
  module.attr("_limit_defaults") = limit_defaults;
  module.def(
      "_read_file",
      [](const std::string& path) {
        const std::string content = read_input(path, current_limits().input_bytes);
        // The explicit size keeps zero bytes inside the content.
        return py::bytes(content.data(), content.size());
      },
      py::arg("path"));
}

}  // namespace quarn_python
