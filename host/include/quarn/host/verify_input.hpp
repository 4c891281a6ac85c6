// Checks of the tile inputs against what the host flow relies on, made before
// any planning so that hostile input ends in an error naming the offending
// record, never in a crash or a broken invariant.
//
// Messages start with the path of the record in the list of tile inputs,
// e.g. "tiles[3].program.steps[0].phase: phase 999 is not below the
// schedule's 49 phases". Both checks read their arguments during the call
// only and are total: any input gives a result without throwing.
#pragma once

#include <span>

#include "quarn/host/tile_input.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_host {

// Succeeds when every tile input keeps what the host flow relies on without a
// schedule to check against; otherwise fails with the first violation, tile by
// tile in list order and per tile in this order:
// - the program: its phases never decrease ("tiles[i].program.steps[k].phase:
//   phase {p} follows phase {q}; phases must not decrease along a program")
//   and every command has one address per input
//   ("tiles[i].program.steps[k].command.input_addresses: {n} addresses for {m}
//   inputs");
// - "tiles[i].program.tile: tile {} already has a program (tiles[{}])";
// - "tiles[i].plan_addresses: {} entries for {} exchange steps" (likewise
//   "tiles[i].plan_patches") when a list is longer than the program's
//   `Exchange` steps;
// - the errors of `quarn_runtime::verify_template_regions`, with paths
//   "tiles[i].template_regions...".
[[nodiscard]] quarn_runtime::Result<void> verify_tile_inputs(std::span<const TileInput> tiles);

// As above, but each program is checked against the schedule of `graph` by
// `quarn_runtime::verify_lowered_program` (its errors with paths
// "tiles[i].program...", of kind `Mismatch` when a program disagrees with the
// schedule). The graph itself is checked by
// `quarn_runtime::verify_executable_graph` (its paths name the graph's
// fields); `plan_host` runs that first.
[[nodiscard]] quarn_runtime::Result<void> verify_tile_inputs(const quarn_runtime::ExecutableGraph& graph,
                                                             std::span<const TileInput> tiles);

}  // namespace quarn_host
