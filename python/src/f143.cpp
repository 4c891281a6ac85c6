// f143 on NumPy arrays: the strict, zero-copy core behind quarn.f143.
//
// These functions take arrays exactly as the library reads and writes them:
// C-contiguous, native-order float32 values, uint8 codes and int8 scales, all
// allocated by the caller (the Python layer in quarn/f143.py checks the
// arguments, allocates outputs, converts on request and shapes the scales).
// The work runs with the interpreter lock released.
//
// Blocks: the values are cut into rows of `row_length` values (the whole
// array is one row when row_length equals its size) and every row into
// consecutive blocks of `block_size` values, the last of a row possibly
// shorter; the scales hold ceil(row_length / block_size) entries per row.
#include "quarn/runtime/blocked_data/f143.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bindings.hpp"

namespace py = pybind11;
namespace blocked = quarn_runtime::blocked_data;

namespace quarn_python {
namespace {

std::string type_name(const py::handle& object) {
  return py::str(py::type::of(object).attr("__name__")).cast<std::string>();
}

// `object` as a C-contiguous array of element type T, without conversion;
// otherwise TypeError (not an array, wrong dtype) or Error (layout) naming
// the argument.
template <class T>
py::array require_array(const py::object& object, const char* argument, bool writable = false) {
  // The dtype's name is made only for a message: numpy makes it slowly.
  const auto expected = [] { return py::str(py::dtype::of<T>()).cast<std::string>(); };
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(argument) + ": expected a numpy.ndarray of " + expected() + ", got " +
                         type_name(object));
  }
  auto array = py::reinterpret_borrow<py::array>(object);
  if (!array.dtype().equal(py::dtype::of<T>())) {
    throw py::type_error(std::string(argument) + ": expected dtype " + expected() + ", got " +
                         py::str(array.dtype()).cast<std::string>());
  }
  if ((array.flags() & py::array::c_style) == 0) {
    throw Error(std::string(argument) + ": expected a C-contiguous array");
  }
  if (writable && !array.writeable()) {
    throw Error(std::string(argument) + ": expected a writable array");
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

// Float32 values as the library reads them. A NumPy array may lie at any
// byte address (a view into a buffer at an odd offset: flags.aligned is
// False), where reading a float through `const float&` is undefined
// behaviour; such an array is read through an aligned copy of its bytes.
class FloatInput {
 public:
  explicit FloatInput(const py::array& array) {
    const auto size = static_cast<std::size_t>(array.size());
    if (reinterpret_cast<std::uintptr_t>(array.data()) % alignof(float) == 0) {
      values_ = {static_cast<const float*>(array.data()), size};
    } else {
      copy_.resize(size);
      std::memcpy(copy_.data(), array.data(), size * sizeof(float));
      values_ = copy_;
    }
  }
  std::span<const float> values() const { return values_; }

 private:
  std::vector<float> copy_;
  std::span<const float> values_;
};

// Float32 values the library writes: the array itself when aligned, else an
// aligned buffer whose bytes `finish` copies into the array.
class FloatOutput {
 public:
  explicit FloatOutput(py::array& array) : target_(array.mutable_data()) {
    const auto size = static_cast<std::size_t>(array.size());
    if (reinterpret_cast<std::uintptr_t>(target_) % alignof(float) == 0) {
      values_ = {static_cast<float*>(target_), size};
    } else {
      copy_.resize(size);
      values_ = copy_;
    }
  }
  std::span<float> values() const { return values_; }
  void finish() {
    if (!copy_.empty()) std::memcpy(target_, copy_.data(), copy_.size() * sizeof(float));
  }

 private:
  void* target_;
  std::vector<float> copy_;
  std::span<float> values_;
};

std::size_t block_count(std::size_t values, std::size_t block_size) {
  return block_size == 0 ? 0 : values / block_size + (values % block_size != 0 ? 1 : 0);
}

// The number of rows of `values` values of `row_length` each; Error unless
// they divide evenly and the scales hold one entry per block of every row.
std::size_t rows_of(std::size_t values, std::size_t row_length, std::size_t block_size, std::size_t scales) {
  if (block_size == 0) {
    throw Error("block_size: expected an integer of at least 1, got 0");
  }
  if (row_length == 0) {
    if (values != 0 || scales != 0) {
      throw Error("row_length: 0 with values or scales");
    }
    return 0;
  }
  if (values % row_length != 0) {
    throw Error("row_length: " + std::to_string(row_length) + " does not divide " + std::to_string(values) +
                " values");
  }
  const std::size_t rows = values / row_length;
  const std::size_t expected = rows * block_count(row_length, block_size);
  if (scales != expected) {
    throw Error("scales: expected " + std::to_string(expected) + " scales (" + std::to_string(rows) +
                " rows of " + std::to_string(row_length) + " values in blocks of " +
                std::to_string(block_size) + "), got " + std::to_string(scales));
  }
  return rows;
}

// Runs `call(row)` for every row with the interpreter lock released, stopping
// at the first error.
template <class Call>
void each_row(std::size_t rows, Call call) {
  const auto result = without_gil([&]() -> quarn_runtime::Result<void> {
    for (std::size_t row = 0; row < rows; ++row) {
      if (auto done = call(row); !done) {
        return done;
      }
    }
    return {};
  });
  unwrap(result);
}

void encode_into(const py::object& values_object, std::size_t block_size, std::size_t row_length,
                 const py::object& codes_object, const py::object& scales_object) {
  const py::array values = require_array<float>(values_object, "values");
  py::array codes = require_array<std::uint8_t>(codes_object, "codes", true);
  py::array scales = require_array<std::int8_t>(scales_object, "scales", true);
  if (codes.size() != values.size()) {
    throw Error("codes: expected " + std::to_string(values.size()) + " codes, got " +
                std::to_string(codes.size()));
  }
  const FloatInput aligned(values);
  const auto input = aligned.values();
  const auto code_span = mutable_elements<std::uint8_t>(codes);
  const auto scale_span = mutable_elements<std::int8_t>(scales);
  const std::size_t rows = rows_of(input.size(), row_length, block_size, scale_span.size());
  const std::size_t per_row = block_count(row_length, block_size);
  each_row(rows, [&](std::size_t row) {
    return blocked::f143_encode_blocks(input.subspan(row * row_length, row_length), block_size,
                                       code_span.subspan(row * row_length, row_length),
                                       scale_span.subspan(row * per_row, per_row));
  });
}

void decode_into(const py::object& codes_object, const py::object& scales_object, std::size_t block_size,
                 std::size_t row_length, const py::object& values_object) {
  const py::array codes = require_array<std::uint8_t>(codes_object, "codes");
  const py::array scales = require_array<std::int8_t>(scales_object, "scales");
  py::array values = require_array<float>(values_object, "out", true);
  if (values.size() != codes.size()) {
    throw Error("out: expected " + std::to_string(codes.size()) + " values, got " +
                std::to_string(values.size()));
  }
  const auto code_span = elements<std::uint8_t>(codes);
  const auto scale_span = elements<std::int8_t>(scales);
  FloatOutput aligned(values);
  const auto output = aligned.values();
  const std::size_t rows = rows_of(code_span.size(), row_length, block_size, scale_span.size());
  const std::size_t per_row = block_count(row_length, block_size);
  each_row(rows, [&](std::size_t row) {
    return blocked::f143_decode_blocks(code_span.subspan(row * row_length, row_length),
                                       scale_span.subspan(row * per_row, per_row), block_size,
                                       output.subspan(row * row_length, row_length));
  });
  aligned.finish();
}

// Benchmark support: the best of `repeats` timings, in seconds, of the C++
// calls behind f143_encode and f143_decode on the same input memory. The
// outputs are the caller's arrays when given (the memory the Python calls
// with `out=` write, so that both sides find the same memory in the same
// state), else allocated once before the first run.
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
      throw Error(result.error());
    }
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  return best;
}

double f143_encode_seconds(const py::object& object, std::size_t block_size, int repeats,
                           const py::object& codes_object, const py::object& scales_object) {
  const py::array values = require_array<float>(object, "values");
  const FloatInput aligned(values);
  const auto input = aligned.values();
  std::vector<std::uint8_t> own_codes;
  std::vector<std::int8_t> own_scales;
  std::span<std::uint8_t> codes;
  std::span<std::int8_t> scales;
  if (codes_object.is_none()) {
    own_codes.resize(input.size());
    own_scales.resize(block_count(input.size(), block_size));
    codes = own_codes;
    scales = own_scales;
  } else {
    py::array code_array = require_array<std::uint8_t>(codes_object, "codes", true);
    py::array scale_array = require_array<std::int8_t>(scales_object, "scales", true);
    codes = mutable_elements<std::uint8_t>(code_array);
    scales = mutable_elements<std::int8_t>(scale_array);
  }
  return best_seconds(repeats, [&] { return blocked::f143_encode_blocks(input, block_size, codes, scales); });
}

double f143_decode_seconds(const py::object& codes_object, const py::object& scales_object,
                           std::size_t block_size, int repeats, const py::object& values_object) {
  const py::array codes = require_array<std::uint8_t>(codes_object, "codes");
  const py::array scales = require_array<std::int8_t>(scales_object, "scales");
  const auto code_span = elements<std::uint8_t>(codes);
  const auto scale_span = elements<std::int8_t>(scales);
  std::vector<float> own_values;
  std::optional<FloatOutput> given;
  std::span<float> values;
  if (values_object.is_none()) {
    own_values.resize(code_span.size());
    values = own_values;
  } else {
    py::array value_array = require_array<float>(values_object, "out", true);
    values = given.emplace(value_array).values();
  }
  const double seconds = best_seconds(
      repeats, [&] { return blocked::f143_decode_blocks(code_span, scale_span, block_size, values); });
  if (given) given->finish();
  return seconds;
}

}  // namespace

void bind_f143(py::module_& module) {
  // The per-value functions and the block scale are wrapped with argument
  // checks in quarn/f143.py; these take values the caster has converted.
  module.def(
      "_f143_scale",
      [](const py::object& object) {
        const py::array values = require_array<float>(object, "values");
        return blocked::f143_scale(FloatInput(values).values());
      },
      py::arg("values"));
  module.def("_f143_from_f32", &blocked::f143_from_f32, py::arg("value"), py::arg("scale"));
  module.def("_f143_to_f32", &blocked::f143_to_f32, py::arg("bits"), py::arg("scale"));
  module.def("_f143_encode_into", &encode_into, py::arg("values"), py::arg("block_size"),
             py::arg("row_length"), py::arg("codes"), py::arg("scales"));
  module.def("_f143_decode_into", &decode_into, py::arg("codes"), py::arg("scales"), py::arg("block_size"),
             py::arg("row_length"), py::arg("out"));
  module.def("_f143_encode_seconds", &f143_encode_seconds, py::arg("values"), py::arg("block_size"),
             py::arg("repeats"), py::arg("codes") = py::none(), py::arg("scales") = py::none());
  module.def("_f143_decode_seconds", &f143_decode_seconds, py::arg("codes"), py::arg("scales"),
             py::arg("block_size"), py::arg("repeats"), py::arg("out") = py::none());
}

}  // namespace quarn_python
