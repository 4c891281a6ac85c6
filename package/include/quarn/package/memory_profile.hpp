// A memory profile: for every logical tile of a schedule, the labelled regions
// of its memory and the phases during which each is live.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn_package::memory_profile {

struct MemoryRegion {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::string category{};  // "home" or "exchange_staging"
  std::string name{};
  std::optional<std::uint64_t> tensor{};
  std::uint64_t live_from = 0;
  std::uint64_t live_until = 0;
  bool operator==(const MemoryRegion&) const = default;
};

struct TileMemory {
  std::uint16_t logical_tile = 0;
  std::uint16_t physical_tile = 0;
  std::vector<MemoryRegion> regions{};
  bool operator==(const TileMemory&) const = default;
};

struct MemoryProfile {
  std::uint32_t memory_base = 0;
  std::uint32_t memory_size = 0;
  std::vector<TileMemory> tiles{};
  bool operator==(const MemoryProfile&) const = default;
};

}  // namespace quarn_package::memory_profile
