/*
 * Checks tile inputs before planning, with or without a graph, and reports the first problem with
 * the path of the offending field. Both public overloads lead into one loop, where a null graph
 * selects the checks that need no schedule. Each tile passes through its program check, then the
 * host's own checks, then the template region check. A map shared across the loop remembers which
 * input first claimed a tile number.
 */
#include "quarn/host/verify_input.hpp"

#include <string>
#include <unordered_map>
#include <variant>

#include "quarn/runtime/lowered_rules.hpp"
#include "quarn/runtime/verify.hpp"

namespace quarn_host {

namespace {

using quarn_compiler::LoweredTileStep;
using quarn_runtime::fail;
using quarn_runtime::Result;

std::string tile_path(std::size_t index) { return "tiles[" + std::to_string(index) + "]"; }

// `result`'s error with the tile's path in front of the verifier's path.
Result<void> in_tile(Result<void> result, std::size_t index) {
  if (result) return result;
  return fail(tile_path(index) + ".", result.error());
}

// What the verifier checks of a program when there is no schedule to check
// it against: phases never decrease, one address per command input.
Result<void> verify_program_alone(const quarn_compiler::LoweredTileProgram& program, std::size_t index) {
  // Starting at 0 lets the first step have any phase, since an unsigned phase cannot be lower.
  std::uint64_t last_phase = 0;
  for (std::size_t k = 0; k < program.steps.size(); ++k) {
    const LoweredTileStep& step = program.steps[k];
    const std::uint64_t phase = quarn_runtime::lowered_step_phase(step);
    // A compute step is reported through its command, so this pointer also selects the field path
    // used in the message.
    const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value);
    const std::string step_path = tile_path(index) + ".program.steps[" + std::to_string(k) + "]";
    // Only a drop is refused, so steps may share a phase or skip some: 0, 1, 1, 3 passes, while 0,
    // 2, 1 fails at steps[2].
    if (phase < last_phase) {
      return fail(step_path + (compute != nullptr ? ".command.phase: " : ".phase: ") + "phase " +
                  std::to_string(phase) + " follows phase " + std::to_string(last_phase) +
                  "; phases must not decrease along a program");
    }
    last_phase = phase;
    if (compute != nullptr && compute->command.inputs.size() != compute->command.input_addresses.size()) {
      return fail(step_path +
                  ".command.input_addresses: " + std::to_string(compute->command.input_addresses.size()) +
                  " addresses for " + std::to_string(compute->command.inputs.size()) + " inputs");
    }
  }
  return {};
}

// The checks of the host flow itself: one program per tile, plan lists no
// longer than the program's `Exchange` steps.
Result<void> verify_host_fields(std::span<const TileInput> tiles, std::size_t index,
                                std::unordered_map<std::uint16_t, std::size_t>& seen) {
  const TileInput& tile = tiles[index];
  // emplace leaves an existing entry alone, so on a duplicate `previous` still holds the index of
  // the first input for that tile, which the message names.
  const auto [previous, inserted] = seen.emplace(tile.program.tile, index);
  if (!inserted) {
    return fail(tile_path(index) + ".program.tile: tile " + std::to_string(tile.program.tile) +
                " already has a program (tiles[" + std::to_string(previous->second) + "])");
  }
  std::size_t exchange_steps = 0;
  for (const auto& step : tile.program.steps)
    if (std::holds_alternative<LoweredTileStep::Exchange>(step.value)) ++exchange_steps;
  const auto check_count = [&](std::size_t count, const char* field) -> Result<void> {
    // Shorter lists are accepted, including empty ones; only entries without a matching exchange
    // step are an error.
    if (count <= exchange_steps) return {};
    return fail(tile_path(index) + "." + field + ": " + std::to_string(count) + " entries for " +
                std::to_string(exchange_steps) + " exchange steps");
  };
  if (auto counted = check_count(tile.plan_addresses.size(), "plan_addresses"); !counted) return counted;
  return check_count(tile.plan_patches.size(), "plan_patches");
}

Result<void> verify(const quarn_runtime::ExecutableGraph* graph, std::span<const TileInput> tiles) {
  std::unordered_map<std::uint16_t, std::size_t> seen;
  seen.reserve(tiles.size());
  // Built once for the whole loop; without a graph it stays empty and is not consulted.
  const quarn_runtime::TileCommandIndex index = graph != nullptr
                                                    ? quarn_runtime::index_tile_commands(graph->schedule)
                                                    : quarn_runtime::TileCommandIndex{};
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const auto& program = tiles[i].program;
    // The program check comes first, so a duplicate tile whose steps also disagree with the
    // schedule is reported for the disagreement, not for the duplicate.
    auto checked = graph != nullptr
                       ? in_tile(quarn_runtime::verify_lowered_program(graph->schedule, index, program), i)
                       : verify_program_alone(program, i);
    if (!checked) return checked;
    if (checked = verify_host_fields(tiles, i, seen); !checked) return checked;
    if (checked = in_tile(quarn_runtime::verify_template_regions(program, tiles[i].template_regions), i);
        !checked)
      return checked;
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
