#include "quarn/runtime/executable_placement.hpp"

#include <algorithm>
#include <string>

namespace quarn_runtime {
namespace {

constexpr std::uint64_t ELEMENT = MEMORY_ELEMENT_SIZE;

constexpr std::uint64_t element_align_up(std::uint64_t value) { return (value + ELEMENT - 1) & ~(ELEMENT - 1); }

// A reserved range widened to whole elements. The end is kept in 64 bits so
// that widening an end near the top of the 32-bit space cannot wrap.
struct WidenedRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend auto operator<=>(const WidenedRange&, const WidenedRange&) = default;
};

WidenedRange widen(AddressRange range) {
  // An inverted range is read as the empty range at its start.
  const std::uint32_t end = std::max(range.start, range.end);
  return WidenedRange{align_down(range.start, MEMORY_ELEMENT_SIZE), element_align_up(end)};
}

}  // namespace

Result<std::vector<AddressRange>> executable_regions_for_tile(const std::vector<AddressRange>& allocation_ranges,
                                                              std::uint32_t runtime_end,
                                                              const std::vector<AddressRange>& additional_reserved) {
  const auto memory_end_result = tile_memory_end();
  if (!memory_end_result) return std::unexpected(memory_end_result.error());
  const std::uint64_t memory_end = *memory_end_result;

  std::vector<WidenedRange> reserved;
  reserved.reserve(4 + allocation_ranges.size() + additional_reserved.size());
  reserved.push_back(widen(RESERVED_HEAD));
  reserved.push_back(widen(RESERVED_LOW_BLOCK));
  reserved.push_back(widen(INTERLEAVED_BLOCK));
  reserved.push_back(widen(AddressRange{RUNTIME_BASE, runtime_end}));
  for (const AddressRange& range : allocation_ranges) reserved.push_back(widen(range));
  for (const AddressRange& range : additional_reserved) reserved.push_back(widen(range));
  std::sort(reserved.begin(), reserved.end());

  // The element holding RESERVED_HEAD is never a region.
  std::uint64_t cursor = element_align_up(RESERVED_HEAD.end);
  std::vector<AddressRange> regions;
  const auto emit = [&regions](std::uint64_t start, std::uint64_t end) {
    // Both lie at or below the end of tile memory, so they fit in 32 bits.
    regions.push_back(AddressRange{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)});
  };
  for (const WidenedRange& range : reserved) {
    if (range.end <= cursor) continue;
    if (range.start >= memory_end) continue;
    if (cursor < range.start) emit(cursor, std::min(range.start, memory_end));
    cursor = element_align_up(std::max(cursor, range.end));
  }
  if (cursor < memory_end) emit(cursor, memory_end);
  return regions;
}

Result<std::uint32_t> executable_region_base_for_tile(const std::vector<AddressRange>& allocation_ranges,
                                                      std::optional<std::uint16_t> tile, std::uint32_t runtime_end,
                                                      std::uint32_t required_size,
                                                      const std::vector<AddressRange>& additional_reserved) {
  const auto regions = executable_regions_for_tile(allocation_ranges, runtime_end, additional_reserved);
  if (!regions) return std::unexpected(regions.error());

  const std::uint64_t required = element_align_up(required_size);
  std::uint64_t free = 0;
  std::uint64_t largest = 0;
  for (const AddressRange& region : *regions) {
    const std::uint64_t length = region.end - region.start;
    if (length >= required) return region.start;
    free += length;
    largest = std::max(largest, length);
  }

  const std::string label = tile ? "tile " + std::to_string(*tile) + " " : std::string("common ");
  return fail("no " + label + "tile-memory interval can hold " + std::to_string(required) +
              " bytes of executable code: " + std::to_string(free) + " executable bytes free, " +
              std::to_string(largest) + "-byte largest gap");
}

Result<std::uint32_t> executable_region_base(const ExecutableGraph& graph, std::uint32_t runtime_end,
                                             std::uint32_t required_size) {
  const auto& allocations = graph.schedule.allocations;
  std::vector<AddressRange> ranges;
  ranges.reserve(allocations.size());
  for (const auto& allocation : allocations) {
    const auto range = allocation_range(allocation);
    if (!range) return std::unexpected(range.error());
    ranges.push_back(*range);
  }
  return executable_region_base_for_tile(ranges, std::nullopt, runtime_end, required_size, {});
}

}  // namespace quarn_runtime
