// f143 on NumPy arrays.
//
// The array functions work on the caller's memory as it is: the input must
// already be a C-contiguous array of the right dtype (nothing is converted or
// copied), and the outputs are allocated once and filled by the library with
// the interpreter lock released. Blocks are consecutive runs of `block_size`
// values of the flattened array; the last block may be shorter.
#include "quarn/runtime/blocked_data/f143.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "bindings.hpp"

namespace py = pybind11;
namespace blocked = quarn_runtime::blocked_data;

namespace quarn_python {
namespace {

std::string dtype_name(const py::array& array) { return py::str(array.dtype()).cast<std::string>(); }

// `object` as a C-contiguous array of element type T, without conversion;
// otherwise Error naming the argument and what was wrong.
template <class T>
py::array require_array(const py::object& object, const char* argument) {
  if (!py::isinstance<py::array>(object)) {
    throw Error(std::string(argument) + ": expected a numpy.ndarray of " +
                py::str(py::dtype::of<T>()).cast<std::string>() + ", got " +
                py::str(py::type::of(object).attr("__name__")).cast<std::string>());
  }
  auto array = py::reinterpret_borrow<py::array>(object);
  if (!array.dtype().is(py::dtype::of<T>()) && !array.dtype().equal(py::dtype::of<T>())) {
    throw Error(std::string(argument) + ": expected dtype " +
                py::str(py::dtype::of<T>()).cast<std::string>() + ", got " + dtype_name(array));
  }
  if ((array.flags() & py::array::c_style) == 0) {
    throw Error(std::string(argument) + ": expected a C-contiguous array");
  }
  return array;
}

template <class T>
std::span<const T> elements(const py::array& array) {
  return {static_cast<const T*>(array.data()), static_cast<std::size_t>(array.size())};
}

template <class T>
std::span<T> mutable_elements(py::array& array) {
  return {static_cast<T*>(array.mutable_data()), static_cast<std::size_t>(array.size())};
}

std::vector<py::ssize_t> shape_of(const py::array& array) {
  return {array.shape(), array.shape() + array.ndim()};
}

std::size_t block_count(std::size_t values, std::size_t block_size) {
  return block_size == 0 ? 0 : values / block_size + (values % block_size != 0 ? 1 : 0);
}

py::tuple f143_encode(const py::object& object, std::size_t block_size) {
  const py::array values = require_array<float>(object, "values");
  py::array codes = py::array_t<std::uint8_t>(shape_of(values));
  py::array scales = py::array_t<std::int8_t>(
      static_cast<py::ssize_t>(block_count(static_cast<std::size_t>(values.size()), block_size)));
  const auto input = elements<float>(values);
  const auto code_span = mutable_elements<std::uint8_t>(codes);
  const auto scale_span = mutable_elements<std::int8_t>(scales);
  unwrap(without_gil([&] { return blocked::f143_encode_blocks(input, block_size, code_span, scale_span); }));
  return py::make_tuple(codes, scales);
}

py::array f143_decode(const py::object& codes_object, const py::object& scales_object, std::size_t block_size,
                      const py::object& out) {
  const py::array codes = require_array<std::uint8_t>(codes_object, "codes");
  const py::array scales = require_array<std::int8_t>(scales_object, "scales");
  if (scales.ndim() != 1) {
    throw Error("scales: expected a 1-dimensional array, got " + std::to_string(scales.ndim()) +
                " dimensions");
  }
  py::array values;
  if (out.is_none()) {
    values = py::array_t<float>(shape_of(codes));
  } else {
    values = require_array<float>(out, "out");
    if (!values.writeable()) {
      throw Error("out: expected a writable array");
    }
    if (shape_of(values) != shape_of(codes)) {
      throw Error("out: expected the shape of codes");
    }
    const auto may_share = py::module_::import("numpy").attr("may_share_memory");
    if (may_share(values, codes).cast<bool>() || may_share(values, scales).cast<bool>()) {
      throw Error("out: shares memory with codes or scales");
    }
  }
  const auto code_span = elements<std::uint8_t>(codes);
  const auto scale_span = elements<std::int8_t>(scales);
  const auto output = mutable_elements<float>(values);
  unwrap(without_gil([&] { return blocked::f143_decode_blocks(code_span, scale_span, block_size, output); }));
  return values;
}

// Benchmark support: the best of `repeats` timings, in seconds, of the C++
// calls behind f143_encode and f143_decode on the same input memory, with
// their outputs allocated once before the first run.
template <class Call>
double best_seconds(int repeats, Call call) {
  double best = std::numeric_limits<double>::infinity();
  py::gil_scoped_release release;
  for (int run = 0; run < repeats; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = call();
    const auto stop = std::chrono::steady_clock::now();
    if (!result) {
      py::gil_scoped_acquire acquire;
      throw Error(result.error().message());
    }
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  return best;
}

double f143_encode_seconds(const py::object& object, std::size_t block_size, int repeats) {
  const py::array values = require_array<float>(object, "values");
  const auto input = elements<float>(values);
  std::vector<std::uint8_t> codes(input.size());
  std::vector<std::int8_t> scales(block_count(input.size(), block_size));
  return best_seconds(repeats, [&] { return blocked::f143_encode_blocks(input, block_size, codes, scales); });
}

double f143_decode_seconds(const py::object& codes_object, const py::object& scales_object,
                           std::size_t block_size, int repeats) {
  const py::array codes = require_array<std::uint8_t>(codes_object, "codes");
  const py::array scales = require_array<std::int8_t>(scales_object, "scales");
  const auto code_span = elements<std::uint8_t>(codes);
  const auto scale_span = elements<std::int8_t>(scales);
  std::vector<float> values(code_span.size());
  return best_seconds(repeats,
                      [&] { return blocked::f143_decode_blocks(code_span, scale_span, block_size, values); });
}

}  // namespace

void bind_f143(py::module_& module) {
  module.def(
      "f143_scale",
      [](const py::object& object) {
        const py::array values = require_array<float>(object, "values");
        return blocked::f143_scale(elements<float>(values));
      },
      py::arg("values"), "The f143 scale of one block: a C-contiguous float32 array of any shape.");
  module.def("f143_from_f32", &blocked::f143_from_f32, py::arg("value"), py::arg("scale"),
             "The f143 code of one value at a scale (-128..127).");
  module.def("f143_to_f32", &blocked::f143_to_f32, py::arg("bits"), py::arg("scale"),
             "The value of one f143 code at a scale (-128..127).");
  module.def("f143_encode", &f143_encode, py::arg("values"), py::arg("block_size"),
             "Encodes a C-contiguous float32 array of any shape in consecutive blocks of block_size values "
             "of its flattened form; returns (codes, scales): uint8 codes of the same shape and one int8 "
             "scale per block.");
  module.def(
      "f143_decode", &f143_decode, py::arg("codes"), py::arg("scales"), py::arg("block_size"),
      py::arg("out") = py::none(),
      "Decodes uint8 codes written by f143_encode with their int8 scales (one per block); returns "
      "float32 values of the codes' shape, written into `out` (a C-contiguous float32 array of that shape) "
      "when given.");
  module.def("_f143_encode_seconds", &f143_encode_seconds, py::arg("values"), py::arg("block_size"),
             py::arg("repeats"));
  module.def("_f143_decode_seconds", &f143_decode_seconds, py::arg("codes"), py::arg("scales"),
             py::arg("block_size"), py::arg("repeats"));
}

}  // namespace quarn_python
