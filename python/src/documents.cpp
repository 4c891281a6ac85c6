// The JSON documents as Python classes.
//
// Each class holds one record of the libraries as it is in C++ (a graph of
// hundreds of thousands of allocations stays one object, not a Python tree)
// and offers its JSON text (exactly what the tool writes), its plain Python
// records, and the way back from either. Reading is as strict as the tool's:
// a bad value raises `quarn.Error` with one line naming its JSON path, and
// bytes that are not UTF-8 raise it naming the offset of the first bad byte.
// Documents pickle as their class name and JSON text (read back by
// quarn.documents._from_pickle), so they unpickle equal.
#include "quarn/json/documents.hpp"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bindings.hpp"
#include "columns.hpp"
#include "convert.hpp"
#include "quarn/host/input_limits.hpp"
#include "quarn/json/string_limit.hpp"
#include "quarn/json/text.hpp"

namespace py = pybind11;

namespace quarn_python {
namespace {

// The offset of the first byte of `text` that does not belong to a
// well-formed UTF-8 sequence (no overlong forms, surrogates or code points
// above U+10FFFF), or npos when all of it is UTF-8.
std::size_t invalid_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (i + length > text.size()) {
      return i;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint8_t next = byte(i + k);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
        return i;
      }
    }
    i += length;
  }
  return std::string_view::npos;
}

// The checks of a document's own limits once it is read, as the tool reads
// it: a graph's strings, phases x tiles and repeated text; tile programs'
// strings. Other documents are held to input_bytes alone.
template <class T>
quarn_runtime::Result<void> check_document(const T& value, const quarn_host::InputLimits& limits) {
  if constexpr (std::is_same_v<T, quarn_runtime::ExecutableGraph>) {
    return quarn_host::check_graph_limits(value, limits);
  } else if constexpr (std::is_same_v<T, quarn_json::ProgramsDocument>) {
    return quarn_host::check_tile_input_limits(nullptr, value.tiles, limits);
  } else {
    (void)value;
    (void)limits;
    return {};
  }
}

// A document from its text within the limits; `name` (a file name) starts
// every message when given.
template <class T>
T read_text_within(std::string_view text, const quarn_host::InputLimits& limits, const std::string& name) {
  const std::string prefix = name.empty() ? "" : name + ": ";
  if (text.size() > limits.input_bytes) {
    throw Error((name.empty() ? "text" : name) + ": " + std::to_string(text.size()) +
                " bytes are more than the limit input_bytes " + std::to_string(limits.input_bytes) +
                raise_hint("input_bytes"));
  }
  if (const auto bad = invalid_utf8(text); bad != std::string_view::npos) {
    throw Error(prefix + "invalid UTF-8 at byte " + std::to_string(bad));
  }
  auto value = without_gil([&]() -> quarn_runtime::Result<T> {
    auto read = quarn_json::read_document<T>(text);
    if (!read) return read;
    if (auto checked = check_document(*read, limits); !checked)
      return std::unexpected(std::move(checked.error()));
    return read;
  });
  if (!value) throw Error(prefix + value.error().message());
  return std::move(*value);
}

template <class T>
T read_text(std::string_view text) {
  return read_text_within<T>(text, current_limits(), "");
}

template <class T>
T read_file(const std::string& path) {
  const auto limits = current_limits();
  return read_text_within<T>(read_input(path, limits.input_bytes), limits, path);
}

template <class T>
T from_records(py::handle records) {
  auto value = unwrap(quarn_json::from_json<T>(from_python(records)));
  const auto limits = current_limits();
  check_limit_result(without_gil([&] { return check_document(value, limits); }), "");
  return value;
}

template <class T>
std::string json_text(const T& value) {
  return without_gil([&] { return quarn_json::write_document(value); });
}

// The text of `to_json`: no string longer than string_bytes, as the readers
// would refuse it (checked before any text is made).
template <class T>
std::string checked_json_text(const T& value) {
  const std::uint64_t string_bytes = current_limits().string_bytes;
  check_limit_result(without_gil([&] { return quarn_json::check_string_bytes(value, string_bytes); }),
                     "to_json: ");
  return json_text(value);
}

// What a document's repr says about it besides its class.
std::string summary(const quarn_runtime::ExecutableGraph& graph) {
  return std::to_string(graph.schedule.tile_count) + " tiles, " +
         std::to_string(graph.schedule.phases.size()) + " phases, " +
         std::to_string(graph.schedule.allocations.size()) + " allocations";
}

std::string tile_count(std::size_t tiles) {
  return std::to_string(tiles) + (tiles == 1 ? " tile" : " tiles");
}

std::string summary(const quarn_json::ProgramsDocument& programs) {
  return tile_count(programs.tiles.size());
}

std::string summary(const quarn_package::memory_profile::MemoryProfile& memory) {
  std::size_t regions = 0;
  for (const auto& tile : memory.tiles) regions += tile.regions.size();
  return tile_count(memory.tiles.size()) + ", " + std::to_string(regions) + " regions";
}

std::string summary(const quarn_json::PlaceDocument& place) {
  return std::string(place.executable ? "executable image, " : "no executable image, ") +
         std::to_string(place.data_regions.size()) + " data regions" + (place.packing ? ", packing" : "");
}

std::string summary(const quarn_json::TemplatesDocument& templates) {
  return tile_count(templates.tiles.size()) + (templates.runs_enabled ? ", runs" : ", no runs");
}

std::string summary(const quarn_json::ProfileDocument& profile) {
  std::size_t steps = 0;
  for (const auto& tile : profile.tiles) steps += tile.steps.size();
  return tile_count(profile.tiles.size()) + ", " + std::to_string(steps) + " steps";
}

std::string summary(const quarn_runtime::ProfileLayout& layout) {
  return tile_count(layout.tiles.size()) + ", output offset " + std::to_string(layout.output_offset);
}

std::string summary(const quarn_package::ProfileReport& report) {
  std::size_t samples = 0;
  for (const auto& tile : report.tiles) samples += tile.samples.size();
  return tile_count(report.tiles.size()) + ", " + std::to_string(samples) + " samples, " +
         std::to_string(report.clock_hz) + " Hz";
}

template <class T>
py::class_<T> bind_document(py::module_& module, const char* name, const char* description) {
  py::class_<T> type(module, name, description);
  type.def_static(
          "from_json", &read_text<T>, py::arg("text"),
          "from_json(text)\n--\n\n"
          "Reads the document from its JSON text (str or UTF-8 bytes); quarn.Error names the JSON path "
          "of a bad value, or the offset of a byte that is not UTF-8.")
      .def_static("_read_file", &read_file<T>, py::arg("path"))
      .def("to_json", &checked_json_text<T>,
           "to_json(self)\n--\n\nThe JSON text of the document, as the tool writes it (made with the "
           "interpreter lock released).")
      .def_static(
          "from_records", &from_records<T>, py::arg("records"),
          "from_records(records)\n--\n\nBuilds the document from plain Python records (as records() returns "
          "them).")
      .def(
          "records", [](const T& value) { return to_python(quarn_json::write_json(value)); },
          "records(self)\n--\n\nThe document as plain Python objects: quarn.Record (a dict with attribute "
          "access), lists, numbers, strings and None, as in its JSON form.")
      .def(
          "__eq__", [](const T& a, const T& b) { return a == b; }, py::is_operator())
      .def("__repr__",
           [name](const T& value) { return "<quarn." + std::string(name) + ": " + summary(value) + ">"; })
      .def("__copy__", [](const T& value) { return T(value); })
      .def(
          "__deepcopy__", [](const T& value, py::handle) { return T(value); }, py::arg("memo"))
      .def("__reduce__", [name](const T& value) {
        // By name through a module function, so every pickle protocol works.
        return py::make_tuple(py::module_::import("quarn.documents").attr("_from_pickle"),
                              py::make_tuple(name, json_text(value)));
      });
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
      .def(
          "columns", &memory_columns,
          "columns(self)\n--\n\nOne row per memory region: tile, physical_tile, start, end, size, live_from, "
          "live_until, category, name, tensor (-1 for none).");
  bind_document<quarn_json::PlaceDocument>(module, "Placement",
                                           "Code and static data placements (place.json).");
  bind_document<quarn_json::TemplatesDocument>(module, "Templates",
                                               "Every tile's static templates and compact runs "
                                               "(templates.json).");
  bind_document<quarn_json::ProfileDocument>(module, "Profile",
                                             "Every tile's profile steps and boundaries (profile.json).")
      .def("columns", &profile_columns,
           "columns(self)\n--\n\nOne row per profile step: tile, physical_tile, step (position in the tile's "
           "list), local_index, phase, epoch, kind, operation, kernel, metadata (a list of (name, value) "
           "pairs).");
  bind_document<quarn_runtime::ProfileLayout>(module, "ProfileLayout",
                                              "Where each tile's timestamps lie in the host result buffer "
                                              "(layout.json).");
  bind_document<quarn_package::ProfileReport>(module, "ProfileReport",
                                              "Decoded cycle samples of every tile (report.json).")
      .def(
          "columns", &report_columns,
          "columns(self)\n--\n\nOne row per cycle sample: physical_tile, step (position in the tile's list), "
          "local_index, phase, epoch, kind, operation, kernel, metadata, start_cycle, end_cycle.");
}

}  // namespace quarn_python
