// Straightforward forms of executable region placement and single data
// region placement, the oracles the placement fuzz target compares the
// library with. They follow the walks step by step over sorted reserved
// lists in 64-bit arithmetic (so no alignment step can wrap), with no
// shortcuts; the packing oracle is `pack_data_objects_by_scan`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/runtime/address.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_fuzz {

struct WideRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend auto operator<=>(const WideRange&, const WideRange&) = default;
};

inline std::uint64_t wide_align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

inline std::uint64_t wide_align_down(std::uint64_t value, std::uint64_t alignment) {
  return value / alignment * alignment;
}

inline constexpr std::uint64_t MEMORY_END =
    std::uint64_t{quarn_runtime::TILE_MEMORY_BASE} + quarn_runtime::TILE_MEMORY_SIZE;

// The reserved ranges of executable placement: the fixed ones, the runtime,
// then the caller's, in that order.
inline std::vector<quarn_runtime::AddressRange> executable_reserved(
    const std::vector<quarn_runtime::AddressRange>& allocation_ranges, std::uint32_t runtime_end,
    const std::vector<quarn_runtime::AddressRange>& additional_reserved) {
  std::vector<quarn_runtime::AddressRange> reserved{quarn_runtime::RESERVED_HEAD,
                                                    quarn_runtime::RESERVED_LOW_BLOCK,
                                                    quarn_runtime::INTERLEAVED_BLOCK,
                                                    {quarn_runtime::RUNTIME_BASE, runtime_end}};
  reserved.insert(reserved.end(), allocation_ranges.begin(), allocation_ranges.end());
  reserved.insert(reserved.end(), additional_reserved.begin(), additional_reserved.end());
  return reserved;
}

// Element-aligned free regions: widen every reserved range to whole elements,
// sort by (start, end), and walk them with a cursor from the first element
// boundary past RESERVED_HEAD. A range that the walk reaches (its widened end
// above the cursor) with its widened start above its widened end would move
// the cursor backwards; it is read as the empty range at its start.
inline std::vector<quarn_runtime::AddressRange> executable_regions_by_scan(
    const std::vector<quarn_runtime::AddressRange>& reserved) {
  constexpr std::uint64_t ELEMENT = quarn_runtime::MEMORY_ELEMENT_SIZE;
  struct Widened {
    WideRange range;
    std::uint64_t empty_end;  // the widened end of the empty range at its start
    auto operator<=>(const Widened&) const = default;
  };
  std::vector<Widened> widened;
  for (const quarn_runtime::AddressRange& range : reserved) {
    widened.push_back({{wide_align_down(range.start, ELEMENT), wide_align_up(range.end, ELEMENT)},
                       wide_align_up(range.start, ELEMENT)});
  }
  std::sort(widened.begin(), widened.end());
  std::vector<quarn_runtime::AddressRange> regions;
  const auto emit = [&regions](std::uint64_t start, std::uint64_t end) {
    regions.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)});
  };
  std::uint64_t cursor = wide_align_up(quarn_runtime::RESERVED_HEAD.end, ELEMENT);
  for (const auto& [range, empty_end] : widened) {
    if (range.end <= cursor) continue;
    if (range.start >= MEMORY_END) continue;
    const std::uint64_t end = range.start > range.end ? empty_end : range.end;
    if (cursor < range.start) emit(cursor, std::min(range.start, MEMORY_END));
    cursor = wide_align_up(std::max(cursor, end), ELEMENT);
  }
  if (cursor < MEMORY_END) emit(cursor, MEMORY_END);
  return regions;
}

// First fit of `required_size` bytes, rounded up to whole elements.
inline quarn_runtime::Result<std::uint32_t> executable_base_by_scan(
    const std::vector<quarn_runtime::AddressRange>& regions, std::optional<std::uint16_t> tile,
    std::uint32_t required_size) {
  const std::uint64_t required = wide_align_up(required_size, quarn_runtime::MEMORY_ELEMENT_SIZE);
  std::uint64_t free = 0;
  std::uint64_t largest = 0;
  for (const quarn_runtime::AddressRange& region : regions) {
    if (region.end - region.start >= required) return region.start;
  }
  for (const quarn_runtime::AddressRange& region : regions) {
    free += region.end - region.start;
    largest = std::max<std::uint64_t>(largest, region.end - region.start);
  }
  const std::string label = tile ? "tile " + std::to_string(*tile) + " " : std::string("common ");
  return quarn_runtime::fail(quarn_runtime::ErrorKind::DoesNotFit,
                             "no " + label + "tile-memory interval can hold " + std::to_string(required) +
                                 " bytes of executable code: " + std::to_string(free) +
                                 " executable bytes free, " + std::to_string(largest) + "-byte largest gap");
}

// The reserved ranges of single data region placement (INTERLEAVED_BLOCK is
// not among them).
inline std::vector<quarn_runtime::AddressRange> data_region_reserved(
    const std::vector<quarn_runtime::AddressRange>& allocation_ranges, std::uint32_t runtime_end,
    const std::vector<quarn_runtime::AddressRange>& additional_reserved) {
  std::vector<quarn_runtime::AddressRange> reserved{quarn_runtime::RESERVED_HEAD,
                                                    quarn_runtime::RESERVED_LOW_BLOCK,
                                                    {quarn_runtime::RUNTIME_BASE, runtime_end}};
  reserved.insert(reserved.end(), allocation_ranges.begin(), allocation_ranges.end());
  reserved.insert(reserved.end(), additional_reserved.begin(), additional_reserved.end());
  return reserved;
}

// First fit of one data region: sorted reserved ranges used as given, a
// cursor from TILE_MEMORY_BASE aligned up, the gaps counted as it goes.
inline quarn_runtime::Result<std::uint32_t> data_region_base_by_scan(
    std::vector<quarn_runtime::AddressRange> reserved, std::uint16_t tile, std::uint32_t required_size,
    std::uint32_t alignment) {
  if (required_size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) {
    return quarn_runtime::fail("data region size must be nonzero and alignment must be a power of two");
  }
  std::sort(reserved.begin(), reserved.end());
  std::uint64_t cursor = wide_align_up(quarn_runtime::TILE_MEMORY_BASE, alignment);
  std::uint64_t free = 0;
  std::uint64_t largest = 0;
  const auto count_gap = [&](std::uint64_t gap) {
    free = std::min<std::uint64_t>(free + gap, 0xFFFFFFFF);
    largest = std::max(largest, gap);
  };
  for (const quarn_runtime::AddressRange& range : reserved) {
    if (cursor >= range.end) continue;
    if (range.start >= MEMORY_END) continue;
    count_gap(range.start > cursor ? range.start - cursor : 0);
    if (cursor + required_size > 0xFFFFFFFF)
      return quarn_runtime::fail(quarn_runtime::ErrorKind::DoesNotFit, "data region address overflow");
    if (cursor + required_size <= range.start) return static_cast<std::uint32_t>(cursor);
    cursor = wide_align_up(std::max<std::uint64_t>(cursor, range.end), alignment);
  }
  count_gap(MEMORY_END > cursor ? MEMORY_END - cursor : 0);
  if (cursor + required_size <= 0xFFFFFFFF && cursor + required_size <= MEMORY_END) {
    return static_cast<std::uint32_t>(cursor);
  }
  return quarn_runtime::fail(quarn_runtime::ErrorKind::DoesNotFit,
                             "no tile-memory interval can hold " + std::to_string(required_size) +
                                 " bytes of static data on tile " + std::to_string(tile) + ": " +
                                 std::to_string(free) + " free bytes, " + std::to_string(largest) +
                                 "-byte largest gap");
}

}  // namespace quarn_fuzz
