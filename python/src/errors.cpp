// quarn.Error, its subclass for each kind of error, and the translation of
// the libraries' exceptions.
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "bindings.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/support/error_kinds.hpp"

namespace py = pybind11;

namespace quarn_python {

namespace {

using KindClasses = std::array<PyObject*, quarn_support::ERROR_KINDS.size()>;

// The class of each kind, by the kind's value: made once when the module is
// imported and kept for the life of the process (the translator below, a
// plain function, finds them here).
KindClasses& kind_classes() {
  static KindClasses classes{};
  return classes;
}

// A new exception class `quarn.<name>`: named in the package that exports it,
// so that its __module__ is "quarn" and pickling finds it there.
py::handle new_class(std::string_view name, const char* doc, PyObject* base) {
  const std::string qualified = "quarn." + std::string(name);
  PyObject* made = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
  if (made == nullptr) throw py::error_already_set();
  return made;
}

}  // namespace

void bind_errors(py::module_& module) {
  const py::handle error = new_class(
      "Error",
      "An error reported by the quarn libraries, or an argument the bindings reject; its message is the "
      "library's, unchanged. Each error is raised as the subclass of its kind: InvalidInputError, "
      "MismatchError or DoesNotFitError.",
      PyExc_ValueError);
  module.add_object("Error", error);
  for (const auto& row : quarn_support::ERROR_KINDS) {
    const std::string doc(row.python_doc);
    const py::handle kind_class = new_class(row.python_class, doc.c_str(), error.ptr());
    module.add_object(std::string(row.python_class).c_str(), kind_class);
    kind_classes()[static_cast<std::size_t>(row.kind)] = kind_class.ptr();
  }
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) {
        std::rethrow_exception(pointer);
      }
    } catch (const Error& e) {
      PyErr_SetString(kind_classes()[static_cast<std::size_t>(e.kind())], e.what());
    } catch (const quarn_runtime::InternalError& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  });
}

}  // namespace quarn_python
