// The host flow: planning a graph and its programs, decoding a host result
// buffer, describing tile memory, and the built-in sample graph.
//
// Every operation works on the documents' C++ records with the interpreter
// lock released, so other Python threads run meanwhile.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "quarn/host/host_flow.hpp"
#include "quarn/host/input_limits.hpp"
#include "quarn/host/place_request.hpp"
#include "quarn/host/placement.hpp"
#include "quarn/host/result_buffer.hpp"
#include "quarn/host/tile_allocations.hpp"
#include "quarn/host/tile_memory.hpp"
#include "quarn/host/tile_memory_kinds.hpp"
#include "quarn/host/tile_templates.hpp"
#include "quarn/host/verify_input.hpp"
#include "quarn/json/documents.hpp"
#include "quarn/json/plan_documents.hpp"
#include "quarn/json/text.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/profile_layout.hpp"
#include "quarn/runtime/verify.hpp"
#include "quarn/sample/sample_graph.hpp"
#include "quarn/sample/sample_inputs.hpp"

namespace py = pybind11;

namespace quarn_python {
namespace {

// The bytes of a result buffer given as bytes, bytearray, memoryview or a
// C-contiguous NumPy uint8 array; the view stays valid while `buffer` lives.
class ByteView {
 public:
  // The dtype test covers what the buffer request leaves out: PyBUF_C_CONTIGUOUS fixes the memory
  // layout but not the item type, so a float32 array of 4 values would otherwise pass as 16 bytes.
  // If either check throws, the object was never fully constructed and its destructor does not
  // run, so there is no view to release.
  explicit ByteView(const py::object& object) {
    if (py::isinstance<py::array>(object)) {
      const auto array = py::reinterpret_borrow<py::array>(object);
      if (!array.dtype().equal(py::dtype::of<std::uint8_t>())) {
        throw Error("buffer: expected dtype uint8, got " + py::str(array.dtype()).cast<std::string>());
      }
    }
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
      // PyObject_GetBuffer leaves a Python exception set when it fails. It is cleared before the
      // message is built and Error is thrown, since the calls that follow, and the translated
      // exception, must not meet a pending one.
      PyErr_Clear();
      throw Error("buffer: expected bytes or a C-contiguous uint8 array, got " +
                  py::str(py::type::of(object).attr("__name__")).cast<std::string>());
    }
  }
  // Not copyable, because two objects holding the same Py_buffer would release one export twice.
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  // Releasing the buffer touches Python reference counts, so a ByteView has to be destroyed with
  // the interpreter lock held.
  ~ByteView() { PyBuffer_Release(&view_); }

  std::span<const std::uint8_t> bytes() const {
    // Py_buffer's len is the total size in bytes whatever the shape, so a 2 by 8 uint8 array gives
    // a span of 16. The span owns nothing.
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// The buffer is acquired with the interpreter lock held; the decoder then sees plain memory
// through a span and needs no Python call. The view is a local declared outside the lambda, so it
// outlives the decoding and is released after the lock is back. While it is held, a bytearray
// refuses to be resized, which keeps the span's address valid.
quarn_package::ProfileReport decode(const quarn_runtime::ProfileLayout& layout, const py::object& buffer,
                                    std::uint64_t clock_hz) {
  const quarn_host::DecodeOptions options{.clock_hz = clock_hz};
  const ByteView view(buffer);
  return unwrap(without_gil([&] { return quarn_host::decode_result_buffer(layout, view.bytes(), options); }));
}

// Inside the section without the lock, failures travel as Result values; unwrap sees them after
// the section has ended. Verification runs first, so the limit check and the description work on a
// graph that has passed it.
quarn_package::memory_profile::MemoryProfile describe_memory(const quarn_runtime::ExecutableGraph& graph) {
  // Read once before the lock is released, so the whole call is held to a single set of limits.
  const auto limits = current_limits();
  return unwrap(without_gil([&]() -> quarn_runtime::Result<quarn_package::memory_profile::MemoryProfile> {
    if (auto sound = quarn_runtime::verify_executable_graph(graph); !sound) {
      return std::unexpected(std::move(sound.error()));
    }
    // The limit error is rebuilt with a "graph: " prefix to name the offending argument, while the
    // verification error above is handed on unchanged.
    if (auto bounded = quarn_host::check_graph_limits(graph, limits); !bounded) {
      return quarn_runtime::fail("graph: " + bounded.error().message());
    }
    return quarn_host::describe_tile_memory(graph);
  }));
}

// The sample maker reports bad options by throwing std::invalid_argument instead of returning a
// Result, so this function releases the lock itself instead of using without_gil and unwrap. When
// it throws, unwinding destroys `release` and takes the lock back before the handler runs.
py::tuple sample_graph(std::uint16_t tiles, std::uint32_t layers, std::uint64_t seed) {
  quarn_sample::SampleOptions options;
  options.tiles = tiles;
  options.layers = layers;
  options.seed = seed;
  // Declared outside the try block so that it survives the scope without the lock; the tuple below
  // creates Python objects and needs the lock again.
  quarn_sample::SampleInputs sample;
  try {
    py::gil_scoped_release release;
    sample = quarn_sample::make_sample_inputs(options);
  } catch (const std::invalid_argument& error) {
    throw Error(std::string("sample: ") + error.what());
  }
  return py::make_tuple(std::move(sample.graph),
                        quarn_json::ProgramsDocument{.tiles = std::move(sample.tiles)});
}

// A host plan with its documents, made once when the plan is made.
struct Plan {
  quarn_host::HostPlan plan;
  // Derived from `plan` and the options it was made with; the placement, templates and profile
  // properties read from here instead of building their documents on each access.
  quarn_json::PlanDocuments documents;
};

quarn_host::TileWork work_for(unsigned threads) {
  return quarn_host::TileWork{.threads = threads, .progress = {}};
}

// Works in two stages. With the lock held, the arguments are turned into a HostOptions, and an
// unknown granularity is rejected before any limit is checked. Then, without the lock, the graph
// and the programs are checked against the limits, the host plan is made and its documents are
// written. The first failing step ends the call, so no partly filled Plan is returned.
Plan plan(const quarn_runtime::ExecutableGraph& graph, const quarn_json::ProgramsDocument& programs,
          std::uint32_t runtime_end, std::uint32_t code_size, bool compaction,
          const std::vector<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t>>& static_data,
          const std::optional<std::string>& granularity, std::uint64_t profile_output_offset,
          bool boundary_samples, unsigned threads) {
  quarn_host::HostOptions options{.runtime_end = runtime_end,
                                  .code_size = code_size,
                                  .compaction = compaction,
                                  .static_data = {},
                                  .granularity = std::nullopt,
                                  .profile_output_offset = profile_output_offset,
                                  .boundary_samples = boundary_samples,
                                  .work = work_for(threads)};
  // Tuples are read as (tile, size, alignment): (3, 4096, 16) asks for 4096 bytes aligned to 16 on
  // tile 3. Requests keep the caller's order, and two for the same tile stay two entries.
  for (const auto& [tile, size, alignment] : static_data) {
    options.static_data.push_back({.tile = tile, .size = size, .alignment = alignment});
  }
  if (granularity) {
    // An unknown name comes back as an empty optional, which is also how "no granularity" is
    // stored. Without the test below, a misspelt name would silently give a plan without a
    // profile.
    options.granularity = quarn_runtime::granularity_from_option(*granularity);
    if (!options.granularity) {
      throw Error("granularity: expected " + quarn_runtime::granularity_options() + ", got \"" +
                  *granularity + "\"");
    }
  }
  const auto limits = current_limits();
  return unwrap(without_gil([&]() -> quarn_runtime::Result<Plan> {
    if (auto bounded = quarn_host::check_graph_limits(graph, limits); !bounded) {
      return quarn_runtime::fail("graph: " + bounded.error().message());
    }
    // The graph is passed along with the programs here; plan_templates has no graph and passes
    // nullptr to the same check.
    if (auto bounded = quarn_host::check_tile_input_limits(&graph, programs.tiles, limits); !bounded) {
      return quarn_runtime::fail("programs: " + bounded.error().message());
    }
    auto planned = quarn_host::plan_host(graph, programs.tiles, options);
    if (!planned) return std::unexpected(std::move(planned.error()));
    // The documents are built from *planned, so this must come before the next line moves the plan
    // away.
    auto documents = quarn_json::plan_documents(*planned, options);
    return Plan{.plan = std::move(*planned), .documents = std::move(documents)};
  }));
}

// One row per address range the plan placed on a tile, by kind
// (`quarn_host::kinded_ranges`); index counts the ranges of that kind on the
// tile.
py::dict plan_ranges(const Plan& plan) {
  // These vectors grow together, one push each per range, so position i in all of them describes
  // the same row. A tile without ranges adds no row.
  std::vector<std::uint32_t> tiles, physical_tiles;
  std::vector<std::uint64_t> indexes, starts, ends;
  std::vector<quarn_host::TileMemoryKind> kinds;
  for (const auto& tile : plan.plan.tiles) {
    for (const auto& kinded : quarn_host::kinded_ranges(tile.ranges)) {
      tiles.push_back(tile.tile);
      physical_tiles.push_back(tile.physical_tile);
      kinds.push_back(kinded.kind);
      indexes.push_back(kinded.index);
      starts.push_back(kinded.range.start);
      ends.push_back(kinded.range.end);
    }
  }
  py::dict columns;
  // Given a pointer and no base object, array_t copies the data, so the columns stay valid after
  // the local vectors are gone.
  columns["tile"] = py::array_t<std::uint32_t>(static_cast<py::ssize_t>(tiles.size()), tiles.data());
  columns["physical_tile"] =
      py::array_t<std::uint32_t>(static_cast<py::ssize_t>(physical_tiles.size()), physical_tiles.data());
  py::list kind_list;
  for (const auto kind : kinds) kind_list.append(py::str(quarn_host::to_string(kind)));
  // The explicit object dtype keeps the kinds as Python strings. Left to itself, NumPy would
  // choose a fixed-width text dtype, or float64 for an empty list, so the column's type would
  // depend on its contents.
  columns["kind"] = py::module_::import("numpy").attr("array")(kind_list, "object");
  columns["index"] = py::array_t<std::uint64_t>(static_cast<py::ssize_t>(indexes.size()), indexes.data());
  columns["start"] = py::array_t<std::uint64_t>(static_cast<py::ssize_t>(starts.size()), starts.data());
  columns["end"] = py::array_t<std::uint64_t>(static_cast<py::ssize_t>(ends.size()), ends.data());
  return columns;
}

// Plans from the programs alone. There is no graph to check them against, so the tile inputs are
// verified on their own before the limits are applied and the templates planned.
quarn_json::TemplatesDocument plan_templates(const quarn_json::ProgramsDocument& programs,
                                             std::uint32_t cursor, bool compaction, unsigned threads) {
  const auto limits = current_limits();
  auto tiles = unwrap(without_gil([&]() -> quarn_runtime::Result<std::vector<quarn_host::TileTemplates>> {
    if (auto sound = quarn_host::verify_tile_inputs(programs.tiles); !sound) {
      return std::unexpected(std::move(sound.error()));
    }
    if (auto bounded = quarn_host::check_tile_input_limits(nullptr, programs.tiles, limits); !bounded) {
      return quarn_runtime::fail("programs: " + bounded.error().message());
    }
    return quarn_host::plan_templates(programs.tiles, cursor, compaction, work_for(threads));
  }));
  // Records whether compaction was asked for, so a reader of the document can tell runs that were
  // switched off from tiles that simply have none.
  return quarn_json::TemplatesDocument{.runs_enabled = compaction, .tiles = std::move(tiles)};
}

// Keeps the pairs in the caller's order, neither sorted nor merged: (4096, 8192) becomes a range
// with start 4096 and end 8192.
std::vector<quarn_runtime::AddressRange> ranges_of(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  std::vector<quarn_runtime::AddressRange> ranges;
  for (const auto& [start, end] : pairs) ranges.push_back({start, end});
  return ranges;
}

quarn_json::PlaceDocument place(
    const quarn_runtime::ExecutableGraph& graph, std::uint32_t runtime_end,
    std::optional<std::uint32_t> code_size, std::optional<std::uint16_t> tile,
    std::optional<std::uint16_t> last_tile, std::optional<std::uint32_t> data_size, std::uint32_t alignment,
    const std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>>& objects,
    bool allow_interleaved, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& reserve) {
  // Absent and empty differ for `objects`: None stays an empty optional, while an empty list
  // becomes an optional holding an empty vector. `reserve` has no such distinction, and an empty
  // list simply reserves nothing.
  const quarn_host::PlaceRequest request{
      .runtime_end = runtime_end,
      .code_size = code_size,
      .tile = tile,
      .last_tile = last_tile,
      .data_size = data_size,
      .alignment = alignment,
      .objects = objects ? std::optional(ranges_of(*objects)) : std::nullopt,
      .allow_interleaved = allow_interleaved,
      .reserve = ranges_of(reserve)};
  const auto limits = current_limits();
  return unwrap(without_gil([&]() -> quarn_runtime::Result<quarn_host::Placements> {
    if (auto bounded = quarn_host::check_graph_limits(graph, limits); !bounded) {
      return quarn_runtime::fail("graph: " + bounded.error().message());
    }
    return quarn_host::place_request(graph, request);
  }));
}

// The defaults of the host flow's options, from the records that hold them,
// for the keyword arguments of quarn.plan and quarn.place.
py::dict option_defaults() {
  // Default-constructed records supply the values, so a default changed in its C++ record reaches
  // Python without an edit here. A new option does need its own line below.
  const quarn_host::HostOptions host;
  const quarn_host::PlaceRequest place;
  py::dict plan_defaults;
  plan_defaults["runtime_end"] = host.runtime_end;
  plan_defaults["code_size"] = host.code_size;
  plan_defaults["compaction"] = host.compaction;
  // Alignment belongs to a single static data request, not to HostOptions, so its default is read
  // from a fresh request.
  plan_defaults["static_data_alignment"] = quarn_host::StaticDataRequest{}.alignment;
  plan_defaults["profile_output_offset"] = host.profile_output_offset;
  plan_defaults["boundary_samples"] = host.boundary_samples;
  plan_defaults["threads"] = host.work.threads;
  py::dict place_defaults;
  place_defaults["runtime_end"] = place.runtime_end;
  place_defaults["alignment"] = place.alignment;
  place_defaults["allow_interleaved"] = place.allow_interleaved;
  py::dict decode_defaults;
  decode_defaults["clock_hz"] = quarn_host::DecodeOptions{}.clock_hz;
  // The same constant supplies the keyword defaults of sample_graph in bind_host, which keeps the
  // two in agreement.
  constexpr auto sample = quarn_sample::DEMO_SAMPLE_OPTIONS;
  py::dict sample_defaults;
  sample_defaults["tiles"] = sample.tiles;
  sample_defaults["layers"] = sample.layers;
  sample_defaults["seed"] = sample.seed;
  py::dict defaults;
  defaults["plan"] = plan_defaults;
  defaults["place"] = place_defaults;
  defaults["decode"] = decode_defaults;
  defaults["sample"] = sample_defaults;
  return defaults;
}

// The simulated buffers are held to input_bytes before they are made, as
// the tool's `simulate` holds them: a layout's offsets are any 64-bit numbers.
py::bytes simulate_result_buffer(const quarn_runtime::ProfileLayout& layout) {
  check_buffer_size(quarn_host::result_buffer_size(layout), current_limits().input_bytes, "layout");
  // This overload returns the buffer itself, so there is nothing to unwrap; the one taking a plan
  // and its programs returns a Result.
  const auto buffer = without_gil([&] { return quarn_host::simulate_result_buffer(layout); });
  // py::bytes copies the data, so both copies exist for a moment. The explicit length matters
  // because the buffer may contain zero bytes.
  return py::bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// The plan's buffer on one time base for every granularity, as the tool's
// demo simulates it; `programs` are those the plan was made from.
py::bytes simulate_plan_buffer(const Plan& plan, const quarn_json::ProgramsDocument& programs) {
  // Tested first because the layout has meaning only for a plan with a granularity; the `layout`
  // property returns None in the same case.
  if (!plan.plan.granularity) throw Error("simulate_result_buffer: the plan was made without a granularity");
  check_buffer_size(quarn_host::result_buffer_size(plan.plan.layout), current_limits().input_bytes, "plan");
  const auto buffer =
      unwrap(without_gil([&] { return quarn_host::simulate_result_buffer(plan.plan, programs.tiles); }));
  return py::bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

}  // namespace

// Defaults given through py::arg are converted to Python objects once, while the module is being
// set up. The underscored planning and placing functions declare none, so their caller must pass
// every argument, taking the defaults from `_defaults`.
void bind_host(py::module_& module) {
  module.def(
      "decode", &decode, py::arg("layout"), py::arg("buffer"),
      py::arg("clock_hz") = quarn_host::DecodeOptions{}.clock_hz,
      "Decodes a host result buffer (bytes, bytearray, memoryview or a uint8 array) with a profile layout "
      "into a quarn.ProfileReport; clock_hz is recorded in the report.");
  module.def(
      "describe_memory", &describe_memory, py::arg("graph"),
      "The allocator memory profile of every tile of a graph (verified first), as a quarn.MemoryProfile.");
  // Registered before the functions that take or return a Plan, so that their generated signatures
  // show the Python class name. It has no constructor in Python; instances come from `_plan`.
  py::class_<Plan>(
      module, "Plan",
      "The host flow's plan of a graph: placements, templates and runs, profile steps and layout.")
      .def_property_readonly(
          "executable", [](const Plan& p) { return to_python(quarn_json::write_json(p.plan.executable)); },
          "The common executable image: Record(code_size, base).")
      .def_property_readonly(
          "placement", [](const Plan& p) { return p.documents.place; },
          "The placements as a quarn.Placement (place.json): the executable image and, tile "
          "by tile, the static data regions asked for and the template region.")
      .def_property_readonly(
          "templates", [](const Plan& p) { return p.documents.templates; },
          "Every tile's templates and runs as quarn.Templates (templates.json).")
      .def_property_readonly(
          "profile", [](const Plan& p) { return p.documents.profile; },
          "Every tile's profile steps as quarn.Profile (profile.json); None without a "
          "granularity.")
      .def_property_readonly(
          "layout",
          [](const Plan& p) -> std::optional<quarn_runtime::ProfileLayout> {
            // The plan has a layout member even without a granularity, so this test decides
            // whether it is shown. The empty optional becomes None through the casters of
            // pybind11/stl.h.
            if (!p.plan.granularity) return std::nullopt;
            return p.plan.layout;
          },
          "Where the timestamps go, as quarn.ProfileLayout (layout.json); None without a granularity.")
      .def_property_readonly(
          "result_buffer_size", [](const Plan& p) { return quarn_host::result_buffer_size(p.plan.layout); },
          "Bytes a host result buffer needs for every tile's timestamps.")
      .def(
          "tiles",
          [](const Plan& p) {
            // Built afresh on each call: every tile goes through a JSON object and then to_python,
            // so changing the returned list does not alter the plan.
            py::list tiles;
            for (const auto& tile : p.plan.tiles) {
              quarn_json::Json json = quarn_json::Json::object();
              json["tile"] = tile.tile;
              json["physical_tile"] = tile.physical_tile;
              json["static_data"] = quarn_json::write_json(tile.static_data);
              json["template_region"] = quarn_json::write_json(tile.template_region);
              json["templates"] = quarn_json::write_json(tile.templates);
              json["profile"] = quarn_json::write_json(tile.profile);
              tiles.append(to_python(json));
            }
            return tiles;
          },
          "tiles(self)\n--\n\nEvery tile's part of the plan as plain records.")
      .def(
          "ranges", &plan_ranges,
          "ranges(self)\n--\n\nColumns, one row per address range the plan placed on a tile: tile, "
          "physical_tile, kind (code; static_data: the requested regions, then the "
          "template region; template_records: a plan's records and patches; run_tables), index, start, end.");
  module.def("_plan", &plan, py::arg("graph"), py::arg("programs"), py::arg("runtime_end"),
             py::arg("code_size"), py::arg("compaction"), py::arg("static_data"), py::arg("granularity"),
             py::arg("profile_output_offset"), py::arg("boundary_samples"), py::arg("threads"));
  module.def("plan_templates", &plan_templates, py::arg("programs"), py::arg("cursor") = 0,
             py::arg("compaction") = true, py::arg("threads") = 1,
             "Every tile's static templates and compact runs planned from the same cursor (the tool's "
             "`templates` command), as quarn.Templates.");
  // The optional parameters code_size, tile, last_tile, data_size and objects accept None, but
  // must still be passed.
  module.def("_place", &place, py::arg("graph"), py::arg("runtime_end"), py::arg("code_size"),
             py::arg("tile"), py::arg("last_tile"), py::arg("data_size"), py::arg("alignment"),
             py::arg("objects"), py::arg("allow_interleaved"), py::arg("reserve"));
  module.attr("_defaults") = option_defaults();
  py::list granularities;
  for (const auto& entry : quarn_runtime::PROFILE_GRANULARITY_NAMES) {
    // Lower-cased with Python's own str.lower; the order is that of the C++ table.
    granularities.append(py::str(entry.second).attr("lower")());
  }
  // Stored as a tuple so that callers cannot change the shared list of names.
  module.attr("_granularities") = py::tuple(granularities);
  module.def(
      "simulate_result_buffer", &simulate_result_buffer, py::arg("layout"),
      "The bytes a device might write for a profile layout: a deterministic stand-in for demonstrations.");
  module.def("_simulate_plan_buffer", &simulate_plan_buffer, py::arg("plan"), py::arg("programs"));
  module.def(
      "result_buffer_size",
      [](const quarn_runtime::ProfileLayout& layout) { return quarn_host::result_buffer_size(layout); },
      py::arg("layout"), "Bytes a host result buffer needs for a layout's timestamps.");
  // A tile count that does not fit 16 bits, such as 70000, fails argument conversion with a
  // TypeError before sample_graph runs. A count that fits but that the sample maker refuses is
  // raised as quarn.Error with the "sample: " prefix.
  module.def(
      "sample_graph", &sample_graph, py::arg("tiles") = quarn_sample::DEMO_SAMPLE_OPTIONS.tiles,
      py::arg("layers") = quarn_sample::DEMO_SAMPLE_OPTIONS.layers,
      py::arg("seed") = quarn_sample::DEMO_SAMPLE_OPTIONS.seed,
      "The built-in deterministic sample graph and its tile programs, as (quarn.Graph, quarn.Programs); "
      "tiles 1..1472.");
}

}  // namespace quarn_python
