// Conversion between JSON values and plain Python objects.
#include "convert.hpp"

#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"

namespace py = pybind11;

namespace quarn_python {
namespace {

py::object record_type() { return py::module_::import("quarn.records").attr("Record"); }

// `record` is the class to call for each object; it is looked up once by the public overload and
// passed down, so nested values do not repeat the import.
py::object to_python(const Json& json, const py::object& record) {
  switch (json.type()) {
    case Json::value_t::null:
      return py::none();
    case Json::value_t::boolean:
      return py::bool_(json.get<bool>());
    case Json::value_t::number_integer:
      return py::int_(json.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return py::int_(json.get<std::uint64_t>());
    case Json::value_t::number_float:
      return py::float_(json.get<double>());
    case Json::value_t::string:
      return py::str(json.get_ref<const std::string&>());
    case Json::value_t::array: {
      py::list list(json.size());
      std::size_t index = 0;
      for (const auto& element : json) {
        list[index++] = to_python(element, record);
      }
      return list;
    }
    case Json::value_t::object: {
      py::object object = record();
      for (const auto& [key, value] : json.items()) {
        // PyDict_SetItem takes its own references, so the temporary key and value can die after
        // the call. On failure the Python error is already set and is rethrown.
        if (PyDict_SetItem(object.ptr(), py::str(key).ptr(), to_python(value, record).ptr()) != 0) {
          throw py::error_already_set();
        }
      }
      return object;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  throw Error("a JSON value without a Python form");
}

// A failure inside a nested value; the path is completed on the way out.
struct ConversionError {
  std::vector<std::string> path;  // innermost first
  std::string problem;
};

std::string type_name(py::handle object) {
  return py::str(py::type::of(object).attr("__name__")).cast<std::string>();
}

Json integer(py::handle object) {
  // PyNumber_Index returns a new reference, or null with a Python error set, hence the steal and
  // the check.
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(object.ptr()));
  if (!index) {
    throw py::error_already_set();
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow == 0) {
    // -1 is both a legal value and the error result, so only the pending error tells them apart.
    if (value == -1 && PyErr_Occurred()) {
      throw py::error_already_set();
    }
    // Non-negative values are stored as unsigned, negative ones as signed: 5 becomes unsigned 5,
    // -5 signed -5.
    return value < 0 ? Json(static_cast<std::int64_t>(value)) : Json(static_cast<std::uint64_t>(value));
  }
  // Values from 2^63 to 2^64-1 still fit as unsigned. At 2^64 the call fails, and its error is
  // cleared so that the message below can be built.
  if (overflow > 0) {
    const unsigned long long big = PyLong_AsUnsignedLongLong(index.ptr());
    if (!(big == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      return Json(static_cast<std::uint64_t>(big));
    }
    PyErr_Clear();
  }
  throw ConversionError{{}, "integer " + py::str(index).cast<std::string>() + " does not fit in 64 bits"};
}

Json from_python(py::handle object, int depth) {
  // The outermost value has depth 0, so depth 256 is still converted and 257 is refused.
  if (depth > MAX_RECORD_DEPTH) {
    throw ConversionError{{}, "nested more than " + std::to_string(MAX_RECORD_DEPTH) + " levels deep"};
  }
  if (object.is_none()) {
    return Json(nullptr);
  }
  // Must precede the integer test: Python's bool is a subclass of int, so True would otherwise
  // become 1.
  if (PyBool_Check(object.ptr())) {
    return Json(object.ptr() == Py_True);
  }
  if (PyUnicode_Check(object.ptr())) {
    Py_ssize_t size = 0;
    // Fails for lone surrogates. The buffer belongs to the str, so it is copied, with its size to
    // keep embedded zero bytes.
    const char* text = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
    if (text == nullptr) {
      PyErr_Clear();
      throw ConversionError{{}, "a string that is not valid Unicode"};
    }
    return Json(std::string(text, static_cast<std::size_t>(size)));
  }
  // Excluding floats here keeps a float subclass that also defines `__index__` a float.
  if (PyLong_Check(object.ptr()) || (!PyFloat_Check(object.ptr()) && PyIndex_Check(object.ptr()))) {
    return integer(object);
  }
  if (PyFloat_Check(object.ptr())) {
    return Json(PyFloat_AsDouble(object.ptr()));
  }
  if (PyDict_Check(object.ptr())) {
    Json json = Json::object();
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(object)) {
      if (!PyUnicode_Check(key.ptr())) {
        throw ConversionError{{}, "a key of type " + type_name(key) + " (keys are strings)"};
      }
      std::string name = key.cast<std::string>();
      try {
        json[name] = from_python(value, depth + 1);
      } catch (ConversionError& error) {
        // The exception is caught by reference, so the bare `throw` passes on the same object with
        // this step added.
        error.path.push_back("." + name);
        throw;
      }
    }
    return json;
  }
  if (PyList_Check(object.ptr()) || PyTuple_Check(object.ptr())) {
    Json json = Json::array();
    const py::sequence sequence = py::reinterpret_borrow<py::sequence>(object);
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      try {
        json.push_back(from_python(sequence[i], depth + 1));
      } catch (ConversionError& error) {
        error.path.push_back("[" + std::to_string(i) + "]");
        throw;
      }
    }
    return json;
  }
  throw ConversionError{{}, "a value of type " + type_name(object) + " has no JSON form"};
}

}  // namespace

py::object to_python(const Json& json) { return to_python(json, record_type()); }

Json from_python(py::handle object) {
  try {
    return from_python(object, 0);
  } catch (const ConversionError& error) {
    std::string path;
    // For a bad value at tiles[3].program the parts arrive as ".program", "[3]", ".tiles";
    // reversed they give ".tiles[3].program", and the leading dot is dropped. A path starting with
    // an index stays whole.
    for (auto part = error.path.rbegin(); part != error.path.rend(); ++part) {
      path += *part;
    }
    if (!path.empty() && path.front() == '.') {
      path.erase(0, 1);
    }
    throw Error(path.empty() ? error.problem : path + ": " + error.problem);
  }
}

}  // namespace quarn_python
