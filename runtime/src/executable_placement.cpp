#include "quarn/runtime/executable_placement.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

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
// This gives the same regions as sorting the widened ranges by (start, end)
// and walking them from FIRST_REGION_START up with a cursor (skip a range
// that ends at or below the cursor or starts at or above the memory end; emit
// the region from the cursor to the range's start when there is one; move the
// cursor to the range's end), in one pass over the ranges:
// - a widened range starting at or above the memory end is ignored;
// - a non-empty widened range covers its elements (those at or above
//   FIRST_REGION_START and below the memory end);
// - an empty widened range (start == end, on an element boundary) ends a
//   region at that boundary when the elements on both sides are free;
//   elsewhere it changes nothing;
// - the regions are then the maximal runs of uncovered elements, split at
//   those boundaries and clipped at the memory end.
// A widened range whose start lies above its end is the one case where the
// walk would move the cursor backwards (when its end lies above the cursor
// it reaches). That case, and only that one, reads the range as the empty
// range at its start (widened, it claims the element holding its start
// unless the start lies on a boundary); otherwise such a range is skipped, as
// the walk skips it. Whether the cursor lies below its end depends on the
// ranges sorted before it, so these ranges (few: only caller-supplied ranges
// can be inverted) are kept aside and resolved once all ranges are in, from
// the largest end of the ranges starting in each element.
// The memory end is fixed (`tile_memory_end`); its elements fit in one word
// of flags.
constexpr std::size_t MAX_ELEMENTS = 64;
static_assert((element_align_up(std::uint64_t{TILE_MEMORY_BASE} + TILE_MEMORY_SIZE) - FIRST_REGION_START) /
                  ELEMENT <=
              MAX_ELEMENTS);

class ElementMap {
 public:
  explicit ElementMap(std::uint64_t memory_end)
      : memory_end_(memory_end), elements_end_(std::max(element_align_up(memory_end), FIRST_REGION_START)) {}

  void reserve(AddressRange range) {
    const std::uint64_t start = element_align_down(range.start);
    const std::uint64_t end = element_align_up(range.end);
    if (start <= end) {
      reserve_widened(start, end);
    } else if (start < memory_end_ && end > FIRST_REGION_START) {
      // Only such a range can lie above the cursor; the others are skipped.
      inverted_.push_back(Inverted{start, end, element_align_up(range.start)});
    }
  }

  // `start` and `end` widened to whole elements, start <= end. Widening is
  // done in 64 bits, so an end near the top of the 32-bit space cannot wrap.
  void reserve_widened(std::uint64_t start, std::uint64_t end) {
    if (start >= memory_end_) return;
    if (start < FIRST_REGION_START) {
      end_below_ = std::max(end_below_, end);
    } else {
      std::uint64_t& largest = largest_end_[index(start)];
      largest = std::max(largest, end);
    }
    if (end <= FIRST_REGION_START) return;
    if (start == end) {
      split_ |= std::uint64_t{1} << index(start);
      return;
    }
    const std::size_t first = index(std::max(start, FIRST_REGION_START));
    const std::size_t count = index(std::min(end, elements_end_)) - first;
    covered_ |= (count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1) << first;
  }

  std::vector<AddressRange> regions() const {
    if (inverted_.empty()) return free_runs();
    ElementMap resolved = *this;
    resolved.resolve_inverted();
    return resolved.free_runs();
  }

 private:
  // A widened range whose start lies above its end, and the end of the empty
  // range at its (unwidened) start, widened.
  struct Inverted {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t empty_end;
    friend auto operator<=>(const Inverted&, const Inverted&) = default;
  };

  static std::size_t index(std::uint64_t boundary) {
    return static_cast<std::size_t>((boundary - FIRST_REGION_START) / ELEMENT);
  }

  // Follows the cursor of the sorting walk through the elements: in each
  // element the inverted ranges starting there come first (their ends lie
  // below every other end of a range starting there), in (start, end) order;
  // one whose end lies above the cursor is read as the empty range at its
  // start.
  void resolve_inverted() {
    std::vector<Inverted> inverted = std::move(inverted_);
    inverted_.clear();
    std::sort(inverted.begin(), inverted.end());
    std::uint64_t cursor = std::max(FIRST_REGION_START, end_below_);
    auto next = inverted.begin();
    for (std::size_t element = 0; element < index(elements_end_) && next != inverted.end(); ++element) {
      for (; next != inverted.end() && index(next->start) == element; ++next) {
        if (next->end <= cursor) continue;
        reserve_widened(next->start, next->empty_end);
        cursor = std::max(cursor, next->empty_end);
      }
      cursor = std::max(cursor, largest_end_[element]);
    }
  }

  std::vector<AddressRange> free_runs() const {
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

  std::uint64_t memory_end_;
  std::uint64_t elements_end_;
  std::uint64_t covered_ = 0;  // bit i: element i is covered
  std::uint64_t split_ = 0;    // bit i: a region may not run across the start of element i
  // The largest widened end of the ranges starting below FIRST_REGION_START,
  // and of those starting in each element.
  std::uint64_t end_below_ = 0;
  std::array<std::uint64_t, MAX_ELEMENTS> largest_end_{};
  std::vector<Inverted> inverted_;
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
  return fail(ErrorKind::DoesNotFit,
              "no " + label + "tile-memory interval can hold " + std::to_string(required) +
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
