#include "quarn/host/verify_input.hpp"

#include <string>
#include <unordered_map>
#include <variant>

#include "quarn/exchange/topology.hpp"
#include "quarn/runtime/lowered_rules.hpp"

namespace quarn_host {

namespace {

using quarn_compiler::LoweredTileStep;
using quarn_runtime::fail;
using quarn_runtime::Result;

std::string tile_path(std::size_t index) { return "tiles[" + std::to_string(index) + "]"; }

std::string step_path(std::size_t tile_index, std::size_t step_index) {
  return tile_path(tile_index) + ".program.steps[" + std::to_string(step_index) + "]";
}

Result<void> verify(const quarn_runtime::ExecutableGraph* graph, std::span<const TileInput> tiles) {
  const auto topology = quarn_exchange::Topology::carrow();
  std::unordered_map<std::uint16_t, std::size_t> seen;
  seen.reserve(tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const auto& program = tiles[i].program;
    const std::string where = tile_path(i) + ".program.tile: ";
    if (graph != nullptr && program.tile >= graph->schedule.tile_count) {
      return fail(where + "tile " + std::to_string(program.tile) +
                  " is not below the schedule's tile_count " + std::to_string(graph->schedule.tile_count));
    }
    if (graph != nullptr) {
      const auto physical = topology.physical(program.tile);
      if (!physical) return fail(where + physical.error().message());
    }
    const auto [previous, inserted] = seen.emplace(program.tile, i);
    if (!inserted) {
      return fail(where + "tile " + std::to_string(program.tile) + " already has a program (tiles[" +
                  std::to_string(previous->second) + "])");
    }
    std::uint64_t last_phase = 0;
    std::size_t exchange_steps = 0;
    for (std::size_t k = 0; k < program.steps.size(); ++k) {
      const LoweredTileStep& step = program.steps[k];
      const std::uint64_t phase = quarn_runtime::lowered_step_phase(step);
      const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value);
      const bool exchange = std::holds_alternative<LoweredTileStep::Exchange>(step.value);
      if (exchange) ++exchange_steps;
      const std::string phase_path = step_path(i, k) + (compute != nullptr ? ".command.phase: " : ".phase: ");
      if (phase < last_phase) {
        return fail(phase_path + "phase " + std::to_string(phase) + " follows phase " +
                    std::to_string(last_phase) + "; phases must not decrease along a program");
      }
      last_phase = phase;
      if (compute != nullptr && compute->command.inputs.size() != compute->command.input_addresses.size()) {
        return fail(step_path(i, k) +
                    ".command.input_addresses: " + std::to_string(compute->command.input_addresses.size()) +
                    " addresses for " + std::to_string(compute->command.inputs.size()) + " inputs");
      }
      if (graph == nullptr) continue;
      const auto& phases = graph->schedule.phases;
      if (phase >= phases.size()) {
        return fail(phase_path + "phase " + std::to_string(phase) + " is beyond the schedule's " +
                    std::to_string(phases.size()) + " phases");
      }
      const bool exchange_phase =
          std::holds_alternative<quarn_compiler::Phase::Exchange>(phases[phase].value);
      if (exchange != exchange_phase) {
        return fail(phase_path + "phase " + std::to_string(phase) + " is " +
                    (exchange_phase ? "an exchange phase" : "a compute phase") + ", but the step is " +
                    (exchange ? "an exchange step" : "a compute step"));
      }
    }
    const auto check_count = [&](std::size_t count, const char* field) -> Result<void> {
      if (count <= exchange_steps) return {};
      return fail(tile_path(i) + "." + field + ": " + std::to_string(count) + " entries for " +
                  std::to_string(exchange_steps) + " exchange steps");
    };
    if (auto counted = check_count(tiles[i].plan_addresses.size(), "plan_addresses"); !counted)
      return counted;
    if (auto counted = check_count(tiles[i].plan_patches.size(), "plan_patches"); !counted) return counted;
  }
  return {};
}

}  // namespace

Result<void> verify_tile_inputs(std::span<const TileInput> tiles) { return verify(nullptr, tiles); }

Result<void> verify_tile_inputs(const quarn_runtime::ExecutableGraph& graph,
                                std::span<const TileInput> tiles) {
  return verify(&graph, tiles);
}

}  // namespace quarn_host
