/*
 * Spreads allocator regions over phases by handing each tile to fill_live_bytes, which writes into
 * a vector local to the call; the profile-wide list runs the single-tile function on each tile in
 * turn.
 */
#include "views/live_bytes.hpp"

#include "views/memory_stats.hpp"

namespace quarn_inspect {

std::vector<std::uint64_t> tile_live_bytes(const quarn_package::memory_profile::TileMemory& tile,
                                           std::uint64_t phases) {
  std::vector<std::uint64_t> live;
  fill_live_bytes(tile, phases, live);
  return live;
}

std::vector<TileLiveBytes> live_bytes_per_tile(const quarn_package::memory_profile::MemoryProfile& profile,
                                               std::uint64_t phases) {
  std::vector<TileLiveBytes> out;
  out.reserve(profile.tiles.size());
  for (const auto& tile : profile.tiles)
    out.push_back({.physical_tile = tile.physical_tile, .per_phase = tile_live_bytes(tile, phases)});
  return out;
}

}  // namespace quarn_inspect
