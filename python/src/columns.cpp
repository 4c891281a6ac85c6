// Results as columns: one NumPy array per field, one row per memory region,
// profile step or cycle sample, in the order of the records. Every field has
// one dtype in every column set (and in Plan.ranges()): tile numbers
// (`tile`, `physical_tile`) are uint32, all other counts, addresses, sizes,
// phases and cycles uint64, `tensor` int64 (-1 for none); texts are object
// arrays of str (equal texts share one str); `pandas.DataFrame(columns)`
// takes the dict as it is.
#include "columns.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn/json/documents.hpp"
#include "quarn/package/memory_profile.hpp"
#include "quarn/package/profile.hpp"

namespace py = pybind11;

namespace quarn_python {
namespace {

// The columns of one table of `rows` rows, added in order.
class Columns {
 public:
  explicit Columns(std::size_t rows) : rows_(rows) {}

  // The span points into the new array's own buffer; the dict holds a reference to that array, so
  // the span stays usable while the dict lives. The elements start uninitialised, so the caller
  // must write each of the `rows_` elements before handing the table out.
  template <class T>
  std::span<T> numbers(const char* name) {
    py::array_t<T> column(static_cast<py::ssize_t>(rows_));
    columns_[name] = column;
    return {column.mutable_data(), rows_};
  }

  // An object array; every element starts as None.
  std::span<PyObject*> objects(const char* name) {
    // Slots hold owned references to None rather than null pointers, so a row left unwritten is
    // still a valid Python object and `put` can drop the old value in the ordinary way.
    py::array column = py::module_::import("numpy").attr("full")(rows_, py::none(), "object");
    columns_[name] = column;
    return {static_cast<PyObject**>(column.mutable_data()), rows_};
  }

  // Moves the dict out, so it is called once, after the rows are filled. A dict keeps insertion
  // order, so the columns appear in the order they were requested.
  py::dict result() { return std::move(columns_); }

 private:
  std::size_t rows_;
  py::dict columns_;
};

// The array owns one reference per slot. The old one is dropped, and `release` hands the new one
// over without lowering its count; storing the bare pointer of a temporary would leave the slot
// dangling. Needs the interpreter lock.
void put(PyObject*& slot, py::object value) {
  Py_XDECREF(slot);
  slot = value.release().ptr();
}

// Equal texts of a column as one str object.
class Texts {
 public:
  py::object operator()(const std::string& text) {
    // A text seen before gives another reference to its cached str; a new one is converted and
    // stored first. A column with 10,000 rows of "Compute" thus needs one str. The cache owns
    // references too, so it must be destroyed under the interpreter lock.
    auto found = cache_.find(text);
    if (found == cache_.end()) {
      found = cache_.emplace(text, py::str(text)).first;
    }
    return found->second;
  }

 private:
  std::unordered_map<std::string, py::object> cache_;
};

py::object metadata(const std::vector<quarn_package::ProfileMetadata>& entries) {
  // Each call makes a fresh list, so changing the list in one row leaves the other rows alone. No
  // entries give an empty list, not None.
  py::list list(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    list[i] = py::make_tuple(entries[i].name, entries[i].value);
  }
  return list;
}

// The step fields shared by profile steps and cycle samples, one row at a time.
struct StepColumns {
  explicit StepColumns(Columns& columns)
      : local_index(columns.numbers<std::uint64_t>("local_index")),
        phase(columns.numbers<std::uint64_t>("phase")),
        epoch(columns.numbers<std::uint64_t>("epoch")),
        kind(columns.objects("kind")),
        operation(columns.objects("operation")),
        kernel(columns.objects("kernel")),
        metadata(columns.objects("metadata")) {}

  // Must be called for each row of the table: the three number columns have no default value, so a
  // skipped row would show whatever the memory held.
  void set(std::size_t row, const quarn_package::ProfileStep& step) {
    local_index[row] = step.local_index;
    phase[row] = step.phase;
    epoch[row] = step.epoch;
    put(kind[row], texts(quarn_package::to_string(step.kind)));
    put(operation[row], texts(step.operation));
    put(kernel[row], texts(step.kernel));
    // The qualified name is needed: inside this struct, plain `metadata` is the column of that
    // name, not the function.
    put(metadata[row], quarn_python::metadata(step.metadata));
  }

  // Members are initialised in declaration order, whatever the constructor's list says, and each
  // initialiser adds a column. Reordering these two lines, or the names in them, reorders the
  // columns of the dict.
  std::span<std::uint64_t> local_index, phase, epoch;
  std::span<PyObject*> kind, operation, kernel, metadata;
  Texts texts;
};

}  // namespace

py::dict memory_columns(const quarn_package::memory_profile::MemoryProfile& profile) {
  std::size_t rows = 0;
  // The arrays cannot grow, so the regions are counted first; the filling loops below walk the
  // same vectors and end with `row == rows`. A tile without regions contributes no row.
  for (const auto& tile : profile.tiles) rows += tile.regions.size();
  Columns columns(rows);
  auto tile = columns.numbers<std::uint32_t>("tile");
  auto physical_tile = columns.numbers<std::uint32_t>("physical_tile");
  auto start = columns.numbers<std::uint64_t>("start");
  auto end = columns.numbers<std::uint64_t>("end");
  auto size = columns.numbers<std::uint64_t>("size");
  auto live_from = columns.numbers<std::uint64_t>("live_from");
  auto live_until = columns.numbers<std::uint64_t>("live_until");
  auto category = columns.objects("category");
  auto name = columns.objects("name");
  auto tensor = columns.numbers<std::int64_t>("tensor");
  Texts texts;
  std::size_t row = 0;
  for (const auto& memory : profile.tiles) {
    for (const auto& region : memory.regions) {
      tile[row] = memory.logical_tile;
      physical_tile[row] = memory.physical_tile;
      start[row] = region.address;
      // Widened before the addition, which would wrap in 32 bits: address 0xFFFFFF00 with size
      // 0x200 ends at 0x100000100, not at 0x100. The end is exclusive.
      end[row] = std::uint64_t{region.address} + region.size;
      size[row] = region.size;
      live_from[row] = region.live_from;
      live_until[row] = region.live_until;
      put(category[row], texts(region.category));
      put(name[row], py::str(region.name));
      // Tensor 0 is a valid value, so absence needs a number outside the unsigned range; this is
      // why the column is signed.
      tensor[row] = region.tensor ? static_cast<std::int64_t>(*region.tensor) : -1;
      ++row;
    }
  }
  return columns.result();
}

py::dict profile_columns(const quarn_json::ProfileDocument& profile) {
  std::size_t rows = 0;
  for (const auto& tile : profile.tiles) rows += tile.steps.size();
  Columns columns(rows);
  auto tile = columns.numbers<std::uint32_t>("tile");
  auto physical_tile = columns.numbers<std::uint32_t>("physical_tile");
  auto step = columns.numbers<std::uint64_t>("step");
  StepColumns steps(columns);
  std::size_t row = 0;
  for (const auto& tile_steps : profile.tiles) {
    // `i` restarts for each tile while `row` runs on across tiles: after a tile with 3 steps, the
    // next tile's first step has `step` 0 in row 3.
    for (std::size_t i = 0; i < tile_steps.steps.size(); ++i, ++row) {
      tile[row] = tile_steps.tile;
      physical_tile[row] = tile_steps.physical_tile;
      step[row] = i;
      steps.set(row, tile_steps.steps[i]);
    }
  }
  return columns.result();
}

py::dict report_columns(const quarn_package::ProfileReport& report) {
  std::size_t rows = 0;
  for (const auto& tile : report.tiles) rows += tile.samples.size();
  Columns columns(rows);
  auto physical_tile = columns.numbers<std::uint32_t>("physical_tile");
  auto step = columns.numbers<std::uint64_t>("step");
  // Adds the shared step columns between `step` and the cycle columns; moving this line changes
  // the column order.
  StepColumns steps(columns);
  auto start_cycle = columns.numbers<std::uint64_t>("start_cycle");
  auto end_cycle = columns.numbers<std::uint64_t>("end_cycle");
  std::size_t row = 0;
  for (const auto& tile : report.tiles) {
    for (std::size_t i = 0; i < tile.samples.size(); ++i, ++row) {
      const auto& sample = tile.samples[i];
      physical_tile[row] = tile.physical_tile;
      step[row] = i;
      steps.set(row, sample.step);
      start_cycle[row] = sample.start_cycle;
      end_cycle[row] = sample.end_cycle;
    }
  }
  return columns.result();
}

py::dict timeline_columns(const quarn_host::Timeline& timeline) {
  Columns columns(timeline.rows.size());
  auto logical_tile = columns.numbers<std::int32_t>("logical_tile");
  auto physical_tile = columns.numbers<std::uint32_t>("physical_tile");
  auto phase = columns.numbers<std::uint32_t>("phase");
  auto kind = columns.objects("kind");
  auto operation = columns.objects("operation");
  auto start_cycle = columns.numbers<std::uint64_t>("start_cycle");
  auto end_cycle = columns.numbers<std::uint64_t>("end_cycle");
  // Rows refer to operations by index, so each label is converted once up front, and rows with the
  // same index share its str without hashing the text again.
  std::vector<py::object> labels;
  labels.reserve(timeline.operations.size());
  for (const auto& label : timeline.operations) labels.push_back(py::str(label));
  Texts kinds;
  for (std::size_t row = 0; row < timeline.rows.size(); ++row) {
    const auto& sample = timeline.rows[row];
    logical_tile[row] = sample.logical_tile;
    physical_tile[row] = sample.physical_tile;
    phase[row] = sample.phase;
    put(kind[row], kinds(quarn_package::to_string(sample.kind)));
    // An index past the end of the labels leaves the slot as it was created, so the row shows None
    // for its operation instead of reading out of bounds.
    if (sample.operation < labels.size()) put(operation[row], labels[sample.operation]);
    start_cycle[row] = sample.start_cycle;
    end_cycle[row] = sample.end_cycle;
  }
  return columns.result();
}

py::dict operation_columns(const std::vector<quarn_host::OperationRow>& rows) {
  Columns columns(rows.size());
  auto operation = columns.objects("operation");
  auto kind = columns.objects("kind");
  auto tiles = columns.numbers<std::uint64_t>("tiles");
  auto samples = columns.numbers<std::uint64_t>("samples");
  auto total_cycles = columns.numbers<std::uint64_t>("total_cycles");
  auto min_cycles = columns.numbers<std::uint64_t>("min_cycles");
  auto mean_cycles = columns.numbers<double>("mean_cycles");
  auto max_cycles = columns.numbers<std::uint64_t>("max_cycles");
  auto imbalance = columns.numbers<double>("imbalance");
  auto longest_logical_tile = columns.numbers<std::int32_t>("longest_logical_tile");
  auto longest_physical_tile = columns.numbers<std::uint32_t>("longest_physical_tile");
  auto span_share = columns.numbers<double>("span_share");
  Texts texts;
  // Rows keep the order of the input vector, and the figures are copied as they come; nothing is
  // recomputed here.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    put(operation[i], py::str(row.operation));
    put(kind[i], texts(quarn_package::to_string(row.kind)));
    tiles[i] = row.tiles;
    samples[i] = row.samples;
    total_cycles[i] = row.total_cycles;
    min_cycles[i] = row.min_cycles;
    mean_cycles[i] = row.mean_cycles;
    max_cycles[i] = row.max_cycles;
    imbalance[i] = row.imbalance;
    longest_logical_tile[i] = row.longest_logical_tile;
    longest_physical_tile[i] = row.longest_physical_tile;
    span_share[i] = row.span_share;
  }
  return columns.result();
}

py::dict peak_columns(const quarn_host::MemoryPeaks& peaks) {
  std::size_t rows = 0;
  // Each peak may be absent and then adds no rows. With both absent the result still has all its
  // columns, each of length 0.
  for (const auto* peak : {&peaks.tile, &peaks.chip})
    if (*peak) rows += (*peak)->allocations.size();
  Columns columns(rows);
  auto scope = columns.objects("scope");
  auto logical_tile = columns.numbers<std::int32_t>("logical_tile");
  auto physical_tile = columns.numbers<std::int32_t>("physical_tile");
  auto phase = columns.numbers<std::uint64_t>("phase");
  auto phase_kind = columns.objects("phase_kind");
  auto operation = columns.objects("operation");
  auto peak_bytes = columns.numbers<std::uint64_t>("peak_bytes");
  auto name = columns.objects("name");
  auto category = columns.objects("category");
  auto tensor = columns.numbers<std::int64_t>("tensor");
  auto bytes = columns.numbers<std::uint64_t>("bytes");
  auto share = columns.numbers<double>("share");
  auto regions = columns.numbers<std::uint64_t>("regions");
  auto tiles = columns.numbers<std::uint64_t>("tiles");
  Texts texts;
  std::size_t row = 0;
  // Must visit the same peaks as the counting loop above, since `row` has no bounds check against
  // `rows`.
  for (const auto* peak : {&peaks.tile, &peaks.chip}) {
    if (!*peak) continue;
    const auto& p = **peak;
    // The scope is read from the peak itself, by its negative logical tile, not from which of the
    // two members it came from.
    const bool chip = p.logical_tile < 0;
    for (const auto& allocation : p.allocations) {
      put(scope[row], texts(chip ? "chip" : "tile"));
      logical_tile[row] = p.logical_tile;
      // The whole chip has no single physical tile, so its rows get -1 here; that is why this
      // column is signed, unlike `physical_tile` in the other tables.
      physical_tile[row] = chip ? -1 : static_cast<std::int32_t>(p.physical_tile);
      phase[row] = p.phase;
      put(phase_kind[row], texts(p.phase_kind));
      put(operation[row], texts(p.operation));
      // The peak's total, the same on each of its rows, so summing this column counts it once per
      // allocation; `bytes` below belongs to the row alone.
      peak_bytes[row] = p.bytes;
      put(name[row], texts(allocation.name));
      put(category[row], texts(allocation.category));
      tensor[row] = allocation.tensor ? static_cast<std::int64_t>(*allocation.tensor) : -1;
      bytes[row] = allocation.bytes;
      share[row] = allocation.share;
      regions[row] = allocation.regions;
      tiles[row] = allocation.tiles;
      ++row;
    }
  }
  return columns.result();
}

}  // namespace quarn_python
