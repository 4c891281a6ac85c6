// The JSON documents as Python classes.
//
// Each class holds one record of the libraries as it is in C++ (a graph of
// hundreds of thousands of allocations stays one object, not a Python tree)
// and offers its JSON text (exactly what the tool writes), its plain Python
// records, and the way back from either. Reading is as strict as the tool's:
// a bad value raises `quarn.Error` with one line naming its JSON path.
#include "quarn/json/documents.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "bindings.hpp"
#include "columns.hpp"
#include "convert.hpp"
#include "quarn/json/text.hpp"

namespace py = pybind11;

namespace quarn_python {
namespace {

template <class T>
py::class_<T> bind_document(py::module_& module, const char* name, const char* description) {
  py::class_<T> type(module, name, description);
  type.def_static(
          "from_json", [](std::string_view text) { return unwrap(quarn_json::read_document<T>(text)); },
          py::arg("text"),
          "Reads the document from its JSON text (str or bytes); quarn.Error names the JSON path of a bad "
          "value.")
      .def(
          "to_json", [](const T& value) { return quarn_json::write_document(value); },
          "The JSON text of the document, as the tool writes it.")
      .def_static(
          "from_records",
          [](py::handle records) { return unwrap(quarn_json::from_json<T>(from_python(records))); },
          py::arg("records"), "Builds the document from plain Python records (as records() returns them).")
      .def(
          "records", [](const T& value) { return to_python(quarn_json::write_json(value)); },
          "The document as plain Python objects: quarn.Record (a dict with attribute access), lists, "
          "numbers, strings and None, as in its JSON form.")
      .def(
          "__eq__", [](const T& a, const T& b) { return a == b; }, py::is_operator())
      .def("__copy__", [](const T& value) { return T(value); })
      .def(
          "__deepcopy__", [](const T& value, py::handle) { return T(value); }, py::arg("memo"));
  return type;
}

}  // namespace

void bind_documents(py::module_& module) {
  bind_document<quarn_runtime::ExecutableGraph>(module, "Graph", "A compiled graph (graph.json).");
  bind_document<quarn_json::ProgramsDocument>(module, "Programs",
                                              "Every tile's lowered program with its planning inputs "
                                              "(programs.json).");
  bind_document<quarn_package::memory_profile::MemoryProfile>(module, "MemoryProfile",
                                                              "What every tile's memory holds over time "
                                                              "(memory.json).")
      .def("columns", &memory_columns,
           "One row per memory region: tile, physical_tile, start, end, size, live_from, live_until, "
           "category, "
           "name, tensor (-1 for none).");
  bind_document<quarn_json::PlaceDocument>(module, "Placement",
                                           "Code and static data placements (place.json).");
  bind_document<quarn_json::TemplatesDocument>(module, "Templates",
                                               "Every tile's static templates and compact runs "
                                               "(templates.json).");
  bind_document<quarn_json::ProfileDocument>(module, "Profile",
                                             "Every tile's profile steps and boundaries (profile.json).")
      .def("columns", &profile_columns,
           "One row per profile step: tile, physical_tile, step (position in the tile's list), local_index, "
           "phase, epoch, kind, operation, kernel, metadata (a list of (name, value) pairs).");
  bind_document<quarn_runtime::ProfileLayout>(module, "ProfileLayout",
                                              "Where each tile's timestamps lie in the host result buffer "
                                              "(layout.json).");
  bind_document<quarn_package::ProfileReport>(module, "ProfileReport",
                                              "Decoded cycle samples of every tile (report.json).")
      .def("columns", &report_columns,
           "One row per cycle sample: physical_tile, step (position in the tile's list), local_index, phase, "
           "epoch, kind, operation, kernel, metadata, start_cycle, end_cycle.");
}

}  // namespace quarn_python
