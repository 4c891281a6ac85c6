// Checks of the tile inputs against what the host flow relies on, made before
// any planning so that hostile input ends in an error naming the offending
// record, never in a crash or a broken invariant.
//
// Messages start with the path of the record in the list of tile inputs,
// e.g. "tiles[3].program.steps[0].phase: phase 999 is not below the
// schedule's 49 phases". Per tile, in order:
// - the program: with a graph, `quarn_runtime::verify_lowered_program`
//   against its schedule (paths "tiles[i].program..."); without one, only
//   that phases never decrease and every command has one address per input;
// - "tiles[i].program.tile: tile {} already has a program (tiles[{}])";
// - "tiles[i].plan_addresses" / "tiles[i].plan_patches": "{} entries for {}
//   exchange steps" when a list is longer than the program's `Exchange` steps;
// - the template regions: `quarn_runtime::verify_template_regions` (paths
//   "tiles[i].template_regions...").
// The graph itself is checked by `quarn_runtime::verify_executable_graph`
// (its paths name the graph's fields); `plan_host` runs that first.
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
