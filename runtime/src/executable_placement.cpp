#include "quarn/runtime/executable_placement.hpp"

#include <algorithm>
#include <string>

namespace quarn_runtime {
namespace {

constexpr std::uint64_t ELEMENT = MEMORY_ELEMENT_SIZE;

constexpr std::uint64_t element_align_up(std::uint64_t value) {
  return (value + ELEMENT - 1) & ~(ELEMENT - 1);
}
constexpr std::uint64_t element_align_down(std::uint64_t value) { return value & ~(ELEMENT - 1); }

// The element holding RESERVED_HEAD is never a region: regions start at or
// above the first element boundary past it.
constexpr std::uint64_t FIRST_REGION_START = element_align_up(RESERVED_HEAD.end);

// The memory elements from FIRST_REGION_START to the end of tile memory, each
// marked when a reserved range widened to whole elements covers it, and the
// element boundaries at which an empty range splits a run of free elements.
//
// This gives the same regions as sorting the widened ranges and merging them
// from FIRST_REGION_START up, in one pass over the ranges:
// - a widened range starting at or above the memory end is ignored;
// - a non-empty widened range covers its elements (those at or above
//   FIRST_REGION_START and below the memory end);
// - an empty widened range (an empty or inverted range whose start lies on an
//   element boundary) ends a region at that boundary when the elements on
//   both sides are free; elsewhere it changes nothing;
// - the regions are then the maximal runs of uncovered elements, split at
//   those boundaries and clipped at the memory end.
// The memory end is fixed (`tile_memory_end`); its elements fit in one word
// of flags.
static_assert((element_align_up(std::uint64_t{TILE_MEMORY_BASE} + TILE_MEMORY_SIZE) - FIRST_REGION_START) /
                  ELEMENT <=
              64);

class ElementMap {
 public:
  explicit ElementMap(std::uint64_t memory_end)
      : memory_end_(memory_end), elements_end_(std::max(element_align_up(memory_end), FIRST_REGION_START)) {}

  void reserve(AddressRange range) {
    // An inverted range is read as the empty range at its start.
    reserve_widened(element_align_down(range.start), element_align_up(std::max(range.start, range.end)));
  }

  // `start` and `end` widened to whole elements, start <= end. Widening is
  // done in 64 bits, so an end near the top of the 32-bit space cannot wrap.
  void reserve_widened(std::uint64_t start, std::uint64_t end) {
    if (start >= memory_end_ || end <= FIRST_REGION_START) return;
    if (start == end) {
      split_ |= std::uint64_t{1} << index(start);
      return;
    }
    const std::size_t first = index(std::max(start, FIRST_REGION_START));
    const std::size_t count = index(std::min(end, elements_end_)) - first;
    covered_ |= (count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1) << first;
  }

  std::vector<AddressRange> regions() const {
    std::vector<AddressRange> regions;
    const auto emit = [this, &regions](std::uint64_t start, std::uint64_t end) {
      // Both lie at or below the end of tile memory, so they fit in 32 bits.
      regions.push_back(AddressRange{static_cast<std::uint32_t>(start),
                                     static_cast<std::uint32_t>(std::min(end, memory_end_))});
    };
    const std::size_t elements = index(elements_end_);
    bool open = false;
    std::uint64_t region_start = 0;
    for (std::size_t element = 0; element < elements; ++element) {
      const std::uint64_t address = FIRST_REGION_START + element * ELEMENT;
      const bool covered = ((covered_ >> element) & 1) != 0;
      if (open && (covered || ((split_ >> element) & 1) != 0)) {
        emit(region_start, address);
        open = false;
      }
      if (!open && !covered) {
        region_start = address;
        open = true;
      }
    }
    if (open) emit(region_start, elements_end_);
    return regions;
  }

 private:
  static std::size_t index(std::uint64_t boundary) {
    return static_cast<std::size_t>((boundary - FIRST_REGION_START) / ELEMENT);
  }

  std::uint64_t memory_end_;
  std::uint64_t elements_end_;
  std::uint64_t covered_ = 0;  // bit i: element i is covered
  std::uint64_t split_ = 0;    // bit i: a region may not run across the start of element i
};

// An element map holding the ranges always reserved: RESERVED_HEAD,
// RESERVED_LOW_BLOCK, INTERLEAVED_BLOCK and the runtime image.
Result<ElementMap> fixed_element_map(std::uint32_t runtime_end) {
  const auto memory_end = tile_memory_end();
  if (!memory_end) return std::unexpected(memory_end.error());
  ElementMap map(*memory_end);
  map.reserve(RESERVED_HEAD);
  map.reserve(RESERVED_LOW_BLOCK);
  map.reserve(INTERLEAVED_BLOCK);
  map.reserve(AddressRange{RUNTIME_BASE, runtime_end});
  return map;
}

Result<std::uint32_t> first_fit(const std::vector<AddressRange>& regions, std::optional<std::uint16_t> tile,
                                std::uint32_t required_size) {
  const std::uint64_t required = element_align_up(required_size);
  std::uint64_t free = 0;
  std::uint64_t largest = 0;
  for (const AddressRange& region : regions) {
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

}  // namespace

Result<std::vector<AddressRange>> executable_regions_for_tile(
    const std::vector<AddressRange>& allocation_ranges, std::uint32_t runtime_end,
    const std::vector<AddressRange>& additional_reserved) {
  auto map = fixed_element_map(runtime_end);
  if (!map) return std::unexpected(map.error());
  for (const AddressRange& range : allocation_ranges) map->reserve(range);
  for (const AddressRange& range : additional_reserved) map->reserve(range);
  return map->regions();
}

Result<std::uint32_t> executable_region_base_for_tile(const std::vector<AddressRange>& allocation_ranges,
                                                      std::optional<std::uint16_t> tile,
                                                      std::uint32_t runtime_end, std::uint32_t required_size,
                                                      const std::vector<AddressRange>& additional_reserved) {
  const auto regions = executable_regions_for_tile(allocation_ranges, runtime_end, additional_reserved);
  if (!regions) return std::unexpected(regions.error());
  return first_fit(*regions, tile, required_size);
}

Result<std::uint32_t> executable_region_base(const ExecutableGraph& graph, std::uint32_t runtime_end,
                                             std::uint32_t required_size) {
  // The allocations are marked as they are read, without collecting their
  // ranges; an allocation overflow is still reported before a failure of the
  // memory end, as when the ranges are collected first.
  auto map = fixed_element_map(runtime_end);
  for (const auto& allocation : graph.schedule.allocations) {
    // allocation_range's check, inline; its message on failure.
    const std::uint64_t end = std::uint64_t{allocation.address} + allocation.size;
    if (end > UINT32_MAX) return std::unexpected(allocation_range(allocation).error());
    if (map) map->reserve_widened(element_align_down(allocation.address), element_align_up(end));
  }
  if (!map) return std::unexpected(map.error());
  return first_fit(map->regions(), std::nullopt, required_size);
}

}  // namespace quarn_runtime
