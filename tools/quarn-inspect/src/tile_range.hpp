// `--tile-range A-B`: a closed range of logical tiles, and the parts of a
// memory profile and a decoded profile that lie in it.
//
// "A-B" with A <= B, both decimal or 0x-hexadecimal logical tile numbers; a
// single number "A" means A-A. A range past the run's tiles keeps what lies in
// it (possibly nothing); the commands reject a range that selects no tile.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "quarn/package/memory_profile.hpp"
#include "quarn/package/profile.hpp"

namespace quarn_inspect {

struct TileRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0xFFFF;
  bool contains(std::uint16_t tile) const { return tile >= first && tile <= last; }
  bool operator==(const TileRange&) const = default;
};

// InputError "<option>: expected A-B with logical tiles A <= B, got "..."".
TileRange parse_tile_range(const std::string& text, const std::string& option);

// "logical tiles A..B" (or "logical tile A").
std::string tile_range_text(const TileRange& range);

// The profile's tiles whose logical tile lies in `range`, in order.
quarn_package::memory_profile::MemoryProfile tiles_in_range(
    const quarn_package::memory_profile::MemoryProfile& profile, const TileRange& range);

// The report's tiles whose physical tile is in `physical_tiles`, in order.
quarn_package::ProfileReport tiles_in_range(const quarn_package::ProfileReport& report,
                                            const std::unordered_set<std::uint32_t>& physical_tiles);

}  // namespace quarn_inspect
