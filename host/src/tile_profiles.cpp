/*
 * Turns tile inputs into profile steps, and those steps into the positions of each tile's samples
 * in a result buffer. The first stage resolves the physical tile numbers, prepares a shared index
 * where the granularity has steps, and then profiles the tiles through the per-tile helper. The
 * second stage packs the tiles back to back in the order given, so its input order decides the
 * file offsets.
 */
#include "quarn/host/tile_profiles.hpp"

#include <optional>
#include <string>
#include <utility>

#include "per_tile.hpp"
#include "quarn/exchange/topology.hpp"
#include "quarn/runtime/profile_index.hpp"

namespace quarn_host {

quarn_runtime::Result<std::vector<TileProfileSteps>> build_profile_steps(
    const quarn_compiler::Schedule& schedule, std::span<const TileInput> tiles,
    quarn_runtime::ProfileGranularity granularity, const TileWork& work) {
  const auto topology = quarn_exchange::Topology::carrow();
  std::vector<std::uint32_t> physical(tiles.size());
  // Physical numbers are resolved before any profiling, so a tile number without a physical tile
  // is reported for the lowest such input and no per-tile work starts.
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const auto number = topology.physical(tiles[i].program.tile);
    if (!number)
      return quarn_runtime::fail("tiles[" + std::to_string(i) +
                                 "].program.tile: " + number.error().message());
    physical[i] = *number;
  }
  // No index at `Graph` granularity (its profiles have no steps); otherwise
  // one holding only the phases and tiles these programs read.
  std::optional<quarn_runtime::ProfileIndex> index;
  if (granularity != quarn_runtime::ProfileGranularity::Graph) {
    std::vector<const quarn_compiler::LoweredTileProgram*> programs(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) programs[i] = &tiles[i].program;
    index.emplace(schedule, programs);
  }
  return detail::for_each_tile<TileProfileSteps>(
      tiles.size(), work, "profiling tiles", [&](std::size_t i) -> quarn_runtime::Result<TileProfileSteps> {
        auto steps = index ? quarn_runtime::profile_steps(*index, tiles[i].program, granularity)
                           : quarn_runtime::profile_steps(schedule, tiles[i].program, granularity);
        return TileProfileSteps{.tile = tiles[i].program.tile,
                                .physical_tile = physical[i],
                                .steps = std::move(steps.steps),
                                .boundaries = std::move(steps.boundaries)};
      });
}

quarn_runtime::ProfileLayout profile_layout(std::span<const TileProfileSteps> profiles,
                                            std::uint64_t output_offset, bool boundary_samples) {
  quarn_runtime::ProfileLayout layout;
  layout.output_offset = output_offset;
  layout.tiles.reserve(profiles.size());
  // Offsets count from the first tile's samples; output_offset is stored beside them and not added
  // in.
  std::uint64_t offset = 0;
  for (const auto& tile : profiles) {
    layout.tiles.push_back(quarn_runtime::ProfileTileLayout{.physical_tile = tile.physical_tile,
                                                            .file_offset = offset,
                                                            .steps = tile.steps,
                                                            .boundary_samples = boundary_samples});
    // Shared boundaries take one 4-byte sample more than there are steps, separate ones 8 bytes
    // per step: 3 steps take 16 bytes or 24.
    offset += boundary_samples ? 4 * (tile.steps.size() + 1) : 8 * tile.steps.size();
  }
  return layout;
}

}  // namespace quarn_host
