#include "views/live_bytes.hpp"

#include "views/memory_stats.hpp"

namespace quarn_inspect {

std::vector<std::uint64_t> tile_live_bytes(const quarn_package::memory_profile::TileMemory& tile,
                                           std::uint64_t phases) {
  // A difference list: +size where a region's life starts, -size after it
  // ends, summed once.
  std::vector<std::uint64_t> live(phases + 1, 0);
  for (const auto& region : tile.regions) {
    const auto [first, last] = live_phases(region, phases);
    if (first > last) continue;
    live[first] += region.size;
    live[last + 1] -= region.size;
  }
  std::uint64_t running = 0;
  for (auto& value : live) {
    running += value;
    value = running;
  }
  live.resize(phases);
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
