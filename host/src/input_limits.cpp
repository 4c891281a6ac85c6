#include "quarn/host/input_limits.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quarn/exchange/topology.hpp"
#include "quarn/runtime/lowered_rules.hpp"

namespace quarn_host {

namespace {

using quarn_compiler::KernelCommand;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::Phase;
using quarn_runtime::fail;
using quarn_runtime::Result;

// What one repeated string costs beyond its bytes: its quotes, name and
// indentation in the outputs, its object in memory.
constexpr std::uint64_t ENTRY_COST = 16;
// A fixed text (a number, a generated name such as "tensor 12 home").
constexpr std::uint64_t FIXED_TEXT = 64;
// The text each region or step may repeat without counting: about what its
// own record takes in a document, so that only amplification counts.
constexpr std::uint64_t ALLOWANCE = 512;
constexpr std::uint64_t NO_PHASE = std::numeric_limits<std::uint64_t>::max();

// What `total` exceeds the allowance of `records` regions or steps by.
std::uint64_t beyond_allowance(std::uint64_t total, std::uint64_t records) {
  const std::uint64_t allowance = records > NO_PHASE / ALLOWANCE ? NO_PHASE : records * ALLOWANCE;
  return total > allowance ? total - allowance : 0;
}

std::uint64_t add(std::uint64_t left, std::uint64_t right) {
  return left > NO_PHASE - right ? NO_PHASE : left + right;
}

std::uint64_t times(std::uint64_t left, std::uint64_t right) {
  if (left != 0 && right > NO_PHASE / left) return NO_PHASE;
  return left * right;
}

std::string indexed(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// ".name" for a plain identifier, else ["name"] (as the JSON paths write
// member names; the names checked here are within the string limit).
std::string member(const std::string& name) {
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (plain) return "." + name;
  std::string quoted = "[\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  }
  return quoted + "\"]";
}

// The strings of a record, checked against `string_bytes`; paths are built
// only for the one reported.
class StringCheck {
 public:
  explicit StringCheck(std::uint64_t limit) : limit_(limit) {}

  template <class Path>
  Result<void> check(const std::string& text, Path path) const {
    if (text.size() <= limit_) return {};
    return fail(path() + ": a string of " + std::to_string(text.size()) +
                " bytes is longer than the limit string_bytes " + std::to_string(limit_));
  }

  // A command's kernel, role and metadata (names and values), under `path`
  // (a function giving the command's path).
  template <class Command, class Path>
  Result<void> check_command(const Command& command, Path path) const {
    const auto& key = command.specialization;
    if (auto checked = check(key.operation, [&] { return path() + ".specialization.operation"; }); !checked)
      return checked;
    if (auto checked = check(key.role, [&] { return path() + ".specialization.role"; }); !checked)
      return checked;
    for (const auto& [name, value] : command.metadata) {
      if (auto checked = check(name, [&] { return path() + ".metadata"; }); !checked) return checked;
      if (auto checked = check(value, [&] { return path() + ".metadata" + member(name); }); !checked)
        return checked;
    }
    return {};
  }

 private:
  std::uint64_t limit_;
};

// The bytes `text` takes as written in a JSON document: a control character
// is written as a six-byte escape, a quote or backslash as two bytes, so text
// made of them is counted as what it becomes, not as its raw bytes.
std::uint64_t written(std::string_view text) {
  std::uint64_t size = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    size += byte < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
  }
  return size;
}

// The text a command's profile steps repeat: kernel, role, shape, metadata.
template <class Command>
std::uint64_t command_text(const Command& command) {
  const auto& key = command.specialization;
  std::uint64_t text = FIXED_TEXT + written(key.operation) + written(key.role) + 21 * key.shape.size();
  for (const auto& [name, value] : command.metadata)
    text = add(text, written(name) + written(value) + ENTRY_COST);
  return text;
}

// The name a command gives a region it produces or reads: its label (or
// kernel), and for a GEMM its block coordinates.
std::uint64_t command_name_text(const KernelCommand& command) {
  std::uint64_t text = FIXED_TEXT + written(command.specialization.operation);
  for (const char* name : {"label", "output_block_row", "output_block_column"}) {
    if (const auto found = command.metadata.find(name); found != command.metadata.end())
      text += written(found->second);
  }
  return text;
}

// A key of a (tile, tensor) or (tile, phase) pair.
std::uint64_t tile_key(std::uint16_t tile, std::uint64_t index) { return (index << 16) ^ tile; }

Result<void> text_violation(const char* path, const char* what, std::uint64_t limit) {
  return fail(std::string(path) + ": " + what + " would repeat more than " + std::to_string(limit) +
              " bytes of text, the limit text_bytes");
}

}  // namespace

Result<void> check_graph_limits(const quarn_runtime::ExecutableGraph& graph, const InputLimits& limits) {
  const auto& schedule = graph.schedule;
  const auto& phases = schedule.phases;
  const std::uint64_t phase_tiles = times(phases.size(), schedule.tile_count);
  if (phase_tiles > limits.phase_tiles) {
    return fail("schedule.phases: " + std::to_string(phases.size()) + " phases on " +
                std::to_string(schedule.tile_count) + " tiles are " + std::to_string(phase_tiles) +
                " phase-tiles, more than the limit phase_tiles " + std::to_string(limits.phase_tiles));
  }

  const StringCheck strings(limits.string_bytes);
  for (std::size_t p = 0; p < phases.size(); ++p) {
    const auto* compute = std::get_if<Phase::Compute>(&phases[p].value);
    if (compute == nullptr) continue;
    for (std::size_t c = 0; c < compute->commands.size(); ++c) {
      const auto path = [p, c] { return indexed(indexed("schedule.phases", p) + ".commands", c); };
      if (auto checked = strings.check_command(compute->commands[c], path); !checked) return checked;
    }
  }
  const std::pair<const char*, const std::vector<quarn_package::Binding>*> binding_lists[] = {
      {"outputs", &graph.outputs},
      {"host_inputs", &graph.host_inputs},
      {"host_outputs", &graph.host_outputs}};
  for (const auto& [field, bindings] : binding_lists) {
    for (std::size_t b = 0; b < bindings->size(); ++b) {
      const auto& binding = (*bindings)[b];
      const auto path = [field, b](const char* member) { return indexed(field, b) + "." + member; };
      if (auto checked = strings.check(binding.name, [&] { return path("name"); }); !checked) return checked;
      if (auto checked = strings.check(binding.dtype, [&] { return path("dtype"); }); !checked)
        return checked;
    }
  }

  // The names of the memory regions: the names of the bindings whose slices
  // overlap a region are joined into its name, so each slice's name counts
  // once for every allocation of its tile it overlaps.
  const auto& physical_of = quarn_exchange::Topology::carrow().logical_to_physical;
  struct Intervals {
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;
  };
  std::vector<Intervals> by_physical(physical_of.size());
  for (const auto& allocation : schedule.allocations) {
    if (allocation.tile >= physical_of.size()) continue;
    Intervals& tile = by_physical[physical_of[allocation.tile]];
    tile.starts.push_back(allocation.address);
    tile.ends.push_back(std::uint64_t{allocation.address} + allocation.size);
  }
  for (Intervals& tile : by_physical) {
    std::sort(tile.starts.begin(), tile.starts.end());
    std::sort(tile.ends.begin(), tile.ends.end());
  }
  std::uint64_t total = 0;
  for (const auto& [field, bindings] : binding_lists) {
    for (const auto& binding : *bindings) {
      const std::uint64_t name_text = written(binding.name) + 2;
      for (const auto& slice : binding.slices) {
        if (slice.tile >= by_physical.size()) continue;
        const Intervals& tile = by_physical[slice.tile];
        const std::uint64_t start = slice.tile_address;
        const std::uint64_t end = start + slice.size;
        // Allocations starting before the slice ends, less those ending
        // before it starts.
        const auto begun =
            std::lower_bound(tile.starts.begin(), tile.starts.end(), end) - tile.starts.begin();
        const auto ended = std::upper_bound(tile.ends.begin(), tile.ends.end(), start) - tile.ends.begin();
        if (begun > ended) total = add(total, times(static_cast<std::uint64_t>(begun - ended), name_text));
      }
    }
  }
  // Names made from a producing or reading command.
  std::unordered_map<std::uint64_t, std::uint64_t> producer_text;
  std::vector<std::uint64_t> phase_label_text(phases.size(), 0);
  for (std::size_t p = 0; p < phases.size(); ++p) {
    const auto* compute = std::get_if<Phase::Compute>(&phases[p].value);
    if (compute == nullptr) continue;
    for (const KernelCommand& command : compute->commands) {
      const std::uint64_t text = command_name_text(command);
      auto& produced = producer_text[tile_key(command.tile, command.output.index)];
      produced = std::max(produced, text);
      phase_label_text[p] = std::max(phase_label_text[p], text);
    }
  }
  for (const auto& allocation : schedule.allocations) {
    total = add(total, FIXED_TEXT);
    if (const auto found = producer_text.find(tile_key(allocation.tile, allocation.tensor.index));
        found != producer_text.end()) {
      total = add(total, found->second);
    }
    if (const auto* staging =
            std::get_if<quarn_compiler::AllocationKind::ExchangeStaging>(&allocation.kind.value)) {
      if (staging->phase < phases.size() && staging->phase + 1 < phases.size())
        total = add(total, phase_label_text[staging->phase + 1]);
    }
  }
  if (beyond_allowance(total, schedule.allocations.size()) > limits.text_bytes)
    return text_violation("schedule.allocations", "the names of the memory regions", limits.text_bytes);
  return {};
}

Result<void> check_tile_input_limits(const quarn_runtime::ExecutableGraph* graph,
                                     std::span<const TileInput> tiles, const InputLimits& limits,
                                     std::uint64_t copies) {
  const StringCheck strings(limits.string_bytes);
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const auto& steps = tiles[t].program.steps;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const auto* compute = std::get_if<LoweredTileStep::Compute>(&steps[k].value);
      if (compute == nullptr) continue;
      const auto path = [t, k] { return indexed(indexed("tiles", t) + ".program.steps", k) + ".command"; };
      if (auto checked = strings.check_command(compute->command, path); !checked) return checked;
    }
    const auto& regions = tiles[t].template_regions;
    for (std::size_t r = 0; r < regions.size(); ++r) {
      const auto path = [t, r] { return indexed(indexed("tiles", t) + ".template_regions", r) + ".name"; };
      if (auto checked = strings.check(regions[r].name, path); !checked) return checked;
    }
  }
  if (graph == nullptr) return {};

  // Per compute phase the longest command text; per phase the next compute
  // phase after it; per exchange phase and tile its sends and receives.
  const auto& phases = graph->schedule.phases;
  std::vector<std::uint64_t> phase_text(phases.size(), FIXED_TEXT);
  std::vector<std::uint64_t> next_compute(phases.size(), NO_PHASE);
  std::unordered_map<std::uint64_t, std::uint64_t> traffic;
  for (std::size_t p = phases.size(); p-- > 0;) {
    if (p + 1 < phases.size())
      next_compute[p] =
          std::holds_alternative<Phase::Compute>(phases[p + 1].value) ? p + 1 : next_compute[p + 1];
    if (const auto* compute = std::get_if<Phase::Compute>(&phases[p].value)) {
      for (const KernelCommand& command : compute->commands)
        phase_text[p] = std::max(phase_text[p], command_text(command));
    } else {
      for (const auto& transfer : std::get<Phase::Exchange>(phases[p].value).transfers) {
        ++traffic[tile_key(transfer.source_tile, p)];
        ++traffic[tile_key(transfer.destination_tile, p)];
      }
    }
  }
  std::uint64_t total = 0;
  std::uint64_t steps = 0;
  for (const TileInput& tile : tiles) {
    for (const LoweredTileStep& step : tile.program.steps) {
      const std::uint64_t phase = quarn_runtime::lowered_step_phase(step);
      if (phase >= phases.size()) continue;  // the verifier reports it
      std::uint64_t text = FIXED_TEXT;
      if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value)) {
        text = add(command_text(compute->command), phase_text[phase]);
      } else if (std::holds_alternative<LoweredTileStep::IdleCompute>(step.value)) {
        text = phase_text[phase];
      } else {
        if (next_compute[phase] != NO_PHASE) text = times(2, phase_text[next_compute[phase]]);
        if (const auto found = traffic.find(tile_key(tile.program.tile, phase)); found != traffic.end())
          text = add(text, times(found->second, FIXED_TEXT));
      }
      total = add(total, text);
      ++steps;
    }
  }
  // Each copy repeats the text beyond what the steps' own records take.
  if (times(copies, beyond_allowance(total, steps)) > limits.text_bytes)
    return text_violation("tiles", "the profile steps", limits.text_bytes);
  return {};
}

}  // namespace quarn_host
