// quarn.Error and the translation of the libraries' exceptions.
#include <pybind11/pybind11.h>

#include <exception>
#include <new>

#include "bindings.hpp"
#include "quarn/runtime/error.hpp"

namespace py = pybind11;

namespace quarn_python {

void bind_errors(py::module_& module) {
  static py::exception<Error> error(module, "Error", PyExc_ValueError);
  error.doc() = "An error reported by the quarn libraries; its message is the library's, unchanged.";
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) {
        std::rethrow_exception(pointer);
      }
    } catch (const Error& e) {
      PyErr_SetString(error.ptr(), e.what());
    } catch (const quarn_runtime::InternalError& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  });
}

}  // namespace quarn_python
