// Host-visible tensor bindings of a package: a named tensor and the pieces of it
// that live in tile memories. `RegionSlice::tile` is a physical tile number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn_package {

struct RegionSlice {
  std::uint32_t tile = 0;
  std::uint32_t tile_address = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
  bool operator==(const RegionSlice&) const = default;
};

struct Binding {
  std::string name{};
  std::string dtype{};
  std::vector<std::uint32_t> shape{};
  std::vector<RegionSlice> slices{};
  bool operator==(const Binding&) const = default;
};

}  // namespace quarn_package
