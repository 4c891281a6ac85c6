#include "quarn/runtime/static_data_placement.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <utility>

namespace quarn_runtime {
namespace {

constexpr std::uint64_t U32_MAX = 0xFFFFFFFFu;
constexpr std::uint32_t OBJECT_ALIGNMENT = 8;

constexpr bool is_power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Aligns in 64 bits: the result may pass 0xFFFFFFFF but never wraps.
constexpr std::uint64_t wide_align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

std::uint32_t object_size(AddressRange object) { return object.end > object.start ? object.end - object.start : 0; }

// The free gaps left by `reserved` (sorted), each starting 8-byte aligned.
struct Gap {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

std::vector<Gap> free_gaps(const std::vector<AddressRange>& reserved, std::uint64_t memory_end) {
  std::vector<Gap> gaps;
  std::uint64_t cursor = TILE_MEMORY_BASE;
  for (const AddressRange& range : reserved) {
    if (cursor >= range.end || range.start >= memory_end) continue;
    const std::uint64_t gap_start = wide_align_up(cursor, OBJECT_ALIGNMENT);
    if (gap_start < range.start) gaps.push_back(Gap{static_cast<std::uint32_t>(gap_start), range.start});
    cursor = std::max<std::uint64_t>(cursor, range.end);
  }
  const std::uint64_t gap_start = wide_align_up(cursor, OBJECT_ALIGNMENT);
  if (gap_start < memory_end) {
    gaps.push_back(Gap{static_cast<std::uint32_t>(gap_start), static_cast<std::uint32_t>(memory_end)});
  }
  return gaps;
}

std::vector<AddressRange> merge_ranges(std::vector<AddressRange> placed) {
  std::sort(placed.begin(), placed.end());
  std::vector<AddressRange> merged;
  for (const AddressRange& range : placed) {
    if (!merged.empty() && merged.back().end >= range.start) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace

Result<std::uint32_t> data_region_base_for_tile(const std::vector<AddressRange>& allocation_ranges, std::uint16_t tile,
                                                std::uint32_t runtime_end, std::uint32_t required_size,
                                                std::uint32_t alignment,
                                                const std::vector<AddressRange>& additional_reserved) {
  if (required_size == 0 || !is_power_of_two(alignment)) {
    return fail("data region size must be nonzero and alignment must be a power of two");
  }
  const auto memory_end_result = tile_memory_end();
  if (!memory_end_result) return std::unexpected(memory_end_result.error());
  const std::uint64_t memory_end = *memory_end_result;

  std::vector<AddressRange> reserved;
  reserved.reserve(3 + allocation_ranges.size() + additional_reserved.size());
  reserved.push_back(RESERVED_HEAD);
  reserved.push_back(RESERVED_LOW_BLOCK);
  reserved.push_back(AddressRange{RUNTIME_BASE, runtime_end});
  reserved.insert(reserved.end(), allocation_ranges.begin(), allocation_ranges.end());
  reserved.insert(reserved.end(), additional_reserved.begin(), additional_reserved.end());
  std::sort(reserved.begin(), reserved.end());

  std::uint64_t cursor = wide_align_up(TILE_MEMORY_BASE, alignment);
  std::uint64_t free = 0;
  std::uint64_t largest = 0;
  const auto count_gap = [&free, &largest](std::uint64_t gap) {
    free = std::min(free + gap, U32_MAX);
    largest = std::max(largest, gap);
  };
  for (const AddressRange& range : reserved) {
    if (cursor >= range.end || range.start >= memory_end) continue;
    count_gap(range.start > cursor ? range.start - cursor : 0);
    // Here cursor < range.end, so it fits in 32 bits.
    const std::uint64_t candidate_end = cursor + required_size;
    if (candidate_end > U32_MAX) return fail("data region address overflow");
    if (candidate_end <= range.start) return static_cast<std::uint32_t>(cursor);
    cursor = wide_align_up(std::max<std::uint64_t>(cursor, range.end), alignment);
  }
  count_gap(memory_end > cursor ? memory_end - cursor : 0);
  if (cursor + required_size <= memory_end) return static_cast<std::uint32_t>(cursor);

  return fail("no tile-memory interval can hold " + std::to_string(required_size) + " bytes of static data on tile " +
              std::to_string(tile) + ": " + std::to_string(free) + " free bytes, " + std::to_string(largest) +
              "-byte largest gap");
}

Result<PackedDataObjects> pack_data_objects_for_tile(const std::vector<AddressRange>& allocation_ranges,
                                                     std::uint16_t tile, std::uint32_t runtime_end,
                                                     const std::vector<AddressRange>& objects, bool allow_interleaved,
                                                     const std::vector<AddressRange>& additional_reserved) {
  const auto memory_end_result = tile_memory_end();
  if (!memory_end_result) return std::unexpected(memory_end_result.error());

  // An inverted range is read as the empty range at its start.
  const auto normalized = [](AddressRange range) { return AddressRange{range.start, std::max(range.start, range.end)}; };
  std::vector<AddressRange> reserved;
  reserved.reserve(4 + allocation_ranges.size() + additional_reserved.size());
  reserved.push_back(RESERVED_HEAD);
  reserved.push_back(RESERVED_LOW_BLOCK);
  reserved.push_back(normalized(AddressRange{RUNTIME_BASE, runtime_end}));
  if (!allow_interleaved) reserved.push_back(INTERLEAVED_BLOCK);
  for (const AddressRange& range : allocation_ranges) reserved.push_back(normalized(range));
  for (const AddressRange& range : additional_reserved) reserved.push_back(normalized(range));
  std::sort(reserved.begin(), reserved.end());

  std::vector<Gap> gaps = free_gaps(reserved, *memory_end_result);

  // Best fit means the smallest slack, gap end - (aligned start + size), which
  // is the smallest usable length (gap end - aligned start) not below the
  // size; ties go to the lowest gap, and gap indices ascend with addresses.
  // The set holds (usable length, gap index) for every gap that can still
  // take an object, so a lower bound finds the gap the full scan would pick.
  std::set<std::pair<std::uint32_t, std::size_t>> by_usable_length;
  const auto offer = [&gaps, &by_usable_length](std::size_t index) {
    const Gap& gap = gaps[index];
    // gap.start <= gap.end <= the end of tile memory, so this cannot overflow.
    const std::uint32_t aligned = align_up(gap.start, OBJECT_ALIGNMENT);
    if (aligned <= gap.end) by_usable_length.emplace(gap.end - aligned, index);
  };
  for (std::size_t index = 0; index < gaps.size(); ++index) offer(index);

  std::vector<std::size_t> order(objects.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&objects](std::size_t left, std::size_t right) {
    return object_size(objects[left]) > object_size(objects[right]);
  });

  PackedDataObjects packed;
  std::vector<AddressRange> placed;
  placed.reserve(objects.size());
  for (const std::size_t object_index : order) {
    const AddressRange object = objects[object_index];
    const std::uint32_t size = object_size(object);
    const auto best = by_usable_length.lower_bound({size, std::size_t{0}});
    if (best == by_usable_length.end()) {
      std::uint64_t free = 0;
      std::uint64_t largest = 0;
      for (const Gap& gap : gaps) {
        free += gap.end - gap.start;
        largest = std::max<std::uint64_t>(largest, gap.end - gap.start);
      }
      return fail("no tile-memory gap can hold a " + std::to_string(size) + "-byte static data object on tile " +
                  std::to_string(tile) + ": " + std::to_string(free) + " free bytes, " + std::to_string(largest) +
                  "-byte largest gap");
    }
    const std::size_t gap_index = best->second;
    by_usable_length.erase(best);
    Gap& gap = gaps[gap_index];
    const std::uint32_t address = align_up(gap.start, OBJECT_ALIGNMENT);
    gap.start = address + size;
    offer(gap_index);
    packed.relocations[object.start] = address;
    placed.push_back(AddressRange{address, address + size});
  }
  packed.ranges = merge_ranges(std::move(placed));
  return packed;
}

}  // namespace quarn_runtime
