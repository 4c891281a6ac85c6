#include "compare/run_loader.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>

#include "errors.hpp"
#include "io/files.hpp"
#include "json_names.hpp"
#include "quarn/host/input_limits.hpp"
#include "quarn/json/records.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::ProfileReport;
using quarn_package::memory_profile::MemoryProfile;

// A report, memory profile or graph when the file is there. Reports and
// memory profiles need no verification beyond their JSON form (their readers
// check every value they use), so these are read straight from the file in
// pieces, leaving out what `prune` names.
template <class T>
std::optional<T> read_optional(const std::filesystem::path& path, const quarn_json::JsonPrune& prune = {}) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  return read_json_unverified<T>(path.string(), prune);
}

// The comparison reads a sample's phase, kind, operation and cycles only: the
// rest of each step (most of a whole-chip report) is left out as it is read.
quarn_json::JsonPrune report_prune() {
  return {{"tiles[].samples[].step.kernel", "tiles[].samples[].step.metadata"}};
}

// Of a graph, the comparison reads the kind of each phase and the label or
// operation of its first command (`schedule_phase_keys`); the rest of the
// graph (47 MB of text for the whole chip) is left out as it is read.
quarn_json::JsonPrune graph_prune() {
  return {{"schedule.layouts", "schedule.allocations", "schedule.phases[].transfers",
           "schedule.phases[].commands[1:]", "initial_buffers", "outputs", "host_inputs", "host_outputs"}};
}

// An unsigned integer member of a JSON object read for a sketch; a missing
// or wrong one is an InputError naming the file and path.
template <class T>
T sketch_integer(const Json& object, const char* name, const std::string& file, const std::string& path) {
  const std::string where = file + ": " + (path.empty() ? "" : path + ".") + name;
  const auto found = object.find(name);
  if (found == object.end()) throw InputError(where + ": missing field");
  if (found->is_number_unsigned()) {
    const auto value = found->template get<std::uint64_t>();
    if (value <= std::numeric_limits<T>::max()) return static_cast<T>(value);
  } else if (found->is_number_integer()) {
    const auto value = found->template get<std::int64_t>();
    if (value >= 0 && static_cast<std::uint64_t>(value) <= std::numeric_limits<T>::max())
      return static_cast<T>(value);
  }
  throw InputError(where + ": " + quarn_json::integer_description<T>());
}

}  // namespace

RunRecords load_run(const std::string& folder) {
  const std::filesystem::path path(folder);
  if (!std::filesystem::is_directory(path)) throw InputError(folder + ": not a folder");
  RunRecords run;
  run.folder = folder;
  run.report = read_optional<ProfileReport>(path / "report.json", report_prune());
  if (!run.report) run.report = read_optional<ProfileReport>(path / "report.simulated.json", report_prune());
  run.memory = read_optional<MemoryProfile>(path / "memory.json");
  // Not verified: what it keeps is read as its JSON form guarantees (a phase
  // list of compute and exchange phases, texts for labels). The limits on
  // a graph's size and texts still hold for what is kept (the labels end up
  // in the tables written).
  if (const auto graph = read_optional<quarn_runtime::ExecutableGraph>(path / "graph.json", graph_prune())) {
    if (const auto bounded = quarn_host::check_graph_limits(*graph, read_limits()); !bounded)
      throw InputError((path / "graph.json").string() + ": " + bounded.error().message());
    run.phase_count = graph->schedule.phases.size();
    run.phases = schedule_phase_keys(*graph);
  }
  if (!run.report && !run.memory)
    throw InputError(folder + ": holds neither report.json, report.simulated.json nor memory.json");
  return run;
}

RunSketch sketch_run(const std::string& folder) {
  const std::filesystem::path path(folder);
  if (!std::filesystem::is_directory(path)) throw InputError(folder + ": not a folder");
  RunSketch sketch;
  sketch.folder = folder;
  sketch.report = std::filesystem::exists(path / "report.json") ||
                  std::filesystem::exists(path / "report.simulated.json");
  sketch.memory = std::filesystem::exists(path / "memory.json");
  if (!sketch.report && !sketch.memory)
    throw InputError(folder + ": holds neither report.json, report.simulated.json nor memory.json");
  const auto tile_memory = path / "tile_memory.json";
  if (!sketch.memory || !std::filesystem::exists(tile_memory)) return sketch;
  const std::string file = tile_memory.string();
  auto json = quarn_json::parse_json(read_text_file(file));
  if (!json) throw InputError(file + ": " + json.error().message());
  if (!json->is_object()) throw InputError(file + ": expected an object");
  sketch.memory_base = sketch_integer<std::uint32_t>(*json, "memory_base", file, "");
  sketch.memory_size = sketch_integer<std::uint32_t>(*json, "memory_size", file, "");
  const auto tiles = json->find("tiles");
  if (tiles == json->end() || !tiles->is_array()) throw InputError(file + ": tiles: expected an array");
  sketch.tiles.reserve(tiles->size());
  for (std::size_t i = 0; i < tiles->size(); ++i) {
    const std::string where = "tiles[" + std::to_string(i) + "]";
    const Json& tile = (*tiles)[i];
    if (!tile.is_object()) throw InputError(file + ": " + where + ": expected an object");
    const auto logical = sketch_integer<std::uint16_t>(tile, "logical_tile", file, where);
    const auto physical = sketch_integer<std::uint16_t>(tile, "physical_tile", file, where);
    sketch.tiles.emplace_back(logical, physical);
  }
  sketch.tiles_known = true;
  return sketch;
}

}  // namespace quarn_inspect
