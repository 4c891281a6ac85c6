// The host flow: planning a graph and its programs, decoding a host result
// buffer, describing tile memory, and the built-in sample graph.
//
// Every operation works on the documents' C++ records with the interpreter
// lock released, so other Python threads run meanwhile.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "bindings.hpp"
#include "quarn/json/documents.hpp"
#include "quarn/runtime/allocator_memory_profile.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/profile_layout.hpp"
#include "quarn/runtime/verify.hpp"
#include "quarn/sample/sample_graph.hpp"

namespace py = pybind11;

namespace quarn_python {
namespace {

// The bytes of a result buffer given as bytes, bytearray, memoryview or a
// C-contiguous NumPy uint8 array; the view stays valid while `buffer` lives.
class ByteView {
 public:
  explicit ByteView(const py::object& object) {
    if (py::isinstance<py::array>(object)) {
      const auto array = py::reinterpret_borrow<py::array>(object);
      if (!array.dtype().equal(py::dtype::of<std::uint8_t>())) {
        throw Error("buffer: expected dtype uint8, got " + py::str(array.dtype()).cast<std::string>());
      }
    }
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
      PyErr_Clear();
      throw Error("buffer: expected bytes or a C-contiguous uint8 array, got " +
                  py::str(py::type::of(object).attr("__name__")).cast<std::string>());
    }
  }
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  ~ByteView() { PyBuffer_Release(&view_); }

  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

quarn_package::ProfileReport decode(const quarn_runtime::ProfileLayout& layout, const py::object& buffer,
                                    std::uint64_t clock_hz) {
  if (clock_hz == 0) {
    throw Error("clock_hz: expected a frequency above 0");
  }
  const ByteView view(buffer);
  return unwrap(without_gil([&] { return layout.decode(view.bytes(), clock_hz); }));
}

quarn_package::memory_profile::MemoryProfile describe_memory(const quarn_runtime::ExecutableGraph& graph) {
  return unwrap(without_gil([&]() -> quarn_runtime::Result<quarn_package::memory_profile::MemoryProfile> {
    if (auto sound = quarn_runtime::verify_executable_graph(graph); !sound) {
      return std::unexpected(std::move(sound.error()));
    }
    return quarn_runtime::allocator_memory_profile(graph);
  }));
}

py::tuple sample_graph(std::uint16_t tiles, std::uint32_t layers, std::uint64_t seed) {
  quarn_sample::SampleOptions options;
  options.tiles = tiles;
  options.layers = layers;
  options.seed = seed;
  quarn_sample::SampleGraph sample;
  try {
    py::gil_scoped_release release;
    sample = quarn_sample::make_sample_graph(options);
  } catch (const std::invalid_argument& error) {
    throw Error(std::string("sample: ") + error.what());
  }
  quarn_json::ProgramsDocument programs;
  programs.tiles.reserve(sample.tiles.size());
  for (auto& tile : sample.tiles) {
    quarn_json::TileInput input;
    input.program = std::move(tile.program);
    input.plan_addresses = std::move(tile.plan_addresses);
    input.template_regions = std::move(tile.template_regions);
    programs.tiles.push_back(std::move(input));
  }
  return py::make_tuple(std::move(sample.graph), std::move(programs));
}

}  // namespace

void bind_host(py::module_& module) {
  module.def(
      "decode", &decode, py::arg("layout"), py::arg("buffer"), py::arg("clock_hz") = 1500000000,
      "Decodes a host result buffer (bytes, bytearray, memoryview or a uint8 array) with a profile layout "
      "into a quarn.ProfileReport; clock_hz is recorded in the report.");
  module.def(
      "describe_memory", &describe_memory, py::arg("graph"),
      "The allocator memory profile of every tile of a graph (verified first), as a quarn.MemoryProfile.");
  module.def(
      "sample_graph", &sample_graph, py::arg("tiles") = 128, py::arg("layers") = 2, py::arg("seed") = 1,
      "The built-in deterministic sample graph and its tile programs, as (quarn.Graph, quarn.Programs); "
      "tiles 1..1472.");
}

}  // namespace quarn_python
