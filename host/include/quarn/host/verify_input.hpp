// Checks of the tile inputs against what the host flow relies on, made before
// any planning so that hostile input ends in an error naming the offending
// record, never in a crash or a broken invariant.
//
// Messages start with the path of the record in the list of tile inputs,
// e.g. "tiles[3].program.steps[0].phase: phase 999 is beyond the schedule's
// 49 phases". Checks, per tile in order:
// - "tiles[i].program.tile": below the schedule's tile_count, and a tile of
//   the device (it has a physical tile number); each tile has one program;
// - "tiles[i].program.steps[k].phase" (".command.phase" for compute steps):
//   phases never decrease along the program; each is a phase of the schedule
//   of the step's kind (exchange steps in exchange phases, compute and idle
//   steps in compute phases);
// - "tiles[i].program.steps[k].command.input_addresses": one address per input;
// - "tiles[i].plan_addresses", "tiles[i].plan_patches": not more entries
//   than the program has `Exchange` steps.
// Without a graph only the checks that need no schedule are made.
#pragma once

#include <span>

#include "quarn/host/tile_input.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_host {

[[nodiscard]] quarn_runtime::Result<void> verify_tile_inputs(std::span<const TileInput> tiles);

[[nodiscard]] quarn_runtime::Result<void> verify_tile_inputs(const quarn_runtime::ExecutableGraph& graph,
                                                             std::span<const TileInput> tiles);

}  // namespace quarn_host
