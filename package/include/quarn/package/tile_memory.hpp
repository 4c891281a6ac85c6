// Size of one tile's local memory, shared by the package and runtime libraries.
#pragma once

#include <cstdint>

namespace quarn_package {

// Bytes of tile memory (624 KiB).
inline constexpr std::uint32_t TILE_MEMORY_SIZE = 0x9C000;

}  // namespace quarn_package
