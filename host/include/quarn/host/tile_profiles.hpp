// Profile steps of every tile and where their timestamps go: the third step
// of a host's typical use.
//
// Steps are built with one `ProfileIndex` shared by all tiles, holding only
// the phases and tiles the given programs read (none at `Graph`
// granularity, whose profiles have no steps), so the work follows what was
// asked rather than the schedule's phases x tile count.
// The layout puts the tiles' timestamp areas one after the other in the order
// of the list, from `output_offset`: with boundary samples a tile takes
// 4 x (steps + 1) bytes, with a start and an end per step 8 x steps bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarn/host/tile_input.hpp"
#include "quarn/host/tile_work.hpp"
#include "quarn/package/profile.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/profile_layout.hpp"
#include "quarn/runtime/profile_steps.hpp"

namespace quarn_host {

struct TileProfileSteps {
  std::uint16_t tile = 0;
  std::uint32_t physical_tile = 0;
  std::vector<quarn_package::ProfileStep> steps;
  std::vector<quarn_runtime::ProfileBoundary> boundaries;
  bool operator==(const TileProfileSteps&) const = default;
};

// Every tile's steps at `granularity`, in the order of `tiles`, as new values.
// The tiles must have passed `verify_tile_inputs` with this schedule's graph
// (otherwise the profile builders may throw `InternalError`). Fails with
// "tiles[i].program.tile: logical tile {t} is out of range" for the first tile
// without a physical tile number.
[[nodiscard]] quarn_runtime::Result<std::vector<TileProfileSteps>> build_profile_steps(
    const quarn_compiler::Schedule& schedule, std::span<const TileInput> tiles,
    quarn_runtime::ProfileGranularity granularity, const TileWork& work);

// The layout of `profiles` in the host result: one tile layout per profile,
// in order, with copies of its steps and the areas placed one after the other
// from `output_offset` (see above). Never fails.
quarn_runtime::ProfileLayout profile_layout(std::span<const TileProfileSteps> profiles,
                                            std::uint64_t output_offset, bool boundary_samples);

}  // namespace quarn_host
