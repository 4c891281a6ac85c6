// The whole-chip tables as columns: `timeline_rows`, `operations` and
// `memory_peak`, computed by the host library as the tool computes them.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "columns.hpp"
#include "quarn/host/input_limits.hpp"
#include "quarn/host/memory_peak.hpp"
#include "quarn/host/profile_tables.hpp"
#include "quarn/host/tile_memory.hpp"
#include "quarn/runtime/verify.hpp"

namespace py = pybind11;

namespace quarn_python {

namespace {

using quarn_package::ProfileReport;
using quarn_package::memory_profile::MemoryProfile;

// Computes each table in the host library with the GIL released, then builds the dict of columns
// with it held again, since creating Python objects needs it. The timeline rows feed both
// `timeline` and `operations`, while `memory_peak` works from a graph and an optional memory
// profile. `bind_tables` exposes the three to Python.
py::dict timeline(const ProfileReport& report) {
  const auto rows = without_gil([&] { return quarn_host::timeline_rows(report); });
  return timeline_columns(rows);
}

py::dict operations(const ProfileReport& report) {
  // The timeline is computed afresh from the report, so callers need not have asked for
  // `timeline_rows` first.
  const auto rows =
      without_gil([&] { return quarn_host::operation_table(quarn_host::timeline_rows(report)); });
  return operation_columns(rows);
}

py::dict memory_peak(const quarn_runtime::ExecutableGraph& graph, const MemoryProfile* memory) {
  // Read before the GIL is released, because `current_limits` imports a module and reads Python
  // attributes. The lambda then uses this copy and touches no Python state.
  const auto limits = current_limits();
  const auto peaks = without_gil([&]() -> quarn_host::MemoryPeaks {
    // The graph is verified either way: its schedule names the phases.
    if (auto sound = quarn_runtime::verify_executable_graph(graph); !sound) throw Error(sound.error());
    // A supplied profile skips both the limit check and the description below; the graph then
    // contributes its schedule alone.
    if (memory != nullptr) return quarn_host::memory_peaks(*memory, graph.schedule);
    // Describing the memory repeats the graph's text: held to its limits first.
    check_limit_result(quarn_host::check_graph_limits(graph, limits), "graph: ");
    return quarn_host::memory_peaks(unwrap(quarn_host::describe_tile_memory(graph)), graph.schedule);
  });
  return peak_columns(peaks);
}

}  // namespace

void bind_tables(py::module_& module) {
  module.def(
      "timeline_rows", &timeline, py::arg("report"),
      "Every sample of a quarn.ProfileReport as columns: logical_tile (-1 when the physical tile is not "
      "on the device), physical_tile, phase, kind, operation, start_cycle, end_cycle (start plus the "
      "wrapped 32-bit duration).");
  module.def(
      "operations", &operations, py::arg("report"),
      "Every operation (label) of a quarn.ProfileReport across the tiles that run it, longest first, "
      "as columns: operation, kind, tiles, samples, total_cycles, min_cycles, mean_cycles, max_cycles, "
      "imbalance (max / mean), longest_logical_tile, longest_physical_tile, span_share.");
  // The default None reaches `memory_peak` as a null pointer, which selects the path that
  // describes the memory from the graph.
  module.def(
      "memory_peak", &memory_peak, py::arg("graph"), py::arg("memory") = py::none(),
      "What fills memory at its peaks, as columns: one row per allocation live at the peak of the tile "
      "with the highest peak (scope \"tile\"), then at the chip's peak phase (scope \"chip\"), largest "
      "first: scope, logical_tile and physical_tile (-1 for the chip), phase, phase_kind, operation, "
      "peak_bytes, name, category, tensor (-1 without one), bytes, share, regions, tiles. `memory` is "
      "the graph's quarn.MemoryProfile, described from the graph (verified first) when not given.");
}

}  // namespace quarn_python
