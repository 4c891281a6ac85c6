#include "quarn/runtime/static_data_placement.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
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

// 8-byte alignment of an address inside tile memory, where it cannot leave
// the 32-bit range.
constexpr std::uint32_t align_object(std::uint32_t address) {
  return (address + (OBJECT_ALIGNMENT - 1)) & ~(OBJECT_ALIGNMENT - 1);
}

std::uint32_t object_size(AddressRange object) {
  return object.end > object.start ? object.end - object.start : 0;
}

// A free gap of the packing operation. `start` rises as objects go in; it
// never passes `end`, which is at most the end of tile memory.
struct Gap {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// The free gaps left by `reserved` (sorted by (start, end)), each starting
// 8-byte aligned. A range is skipped when it ends at or below the cursor or
// starts at or above the memory end. A range whose start lies above its end
// and that is not skipped (its end lies above the cursor) would move the
// cursor backwards, below the gap just found; it is read as the empty range at
// its start, which ends the gap there and leaves the cursor at its start.
std::vector<Gap> free_gaps(const std::vector<AddressRange>& reserved, std::uint64_t memory_end) {
  std::vector<Gap> gaps;
  std::uint64_t cursor = TILE_MEMORY_BASE;
  for (const AddressRange& range : reserved) {
    if (cursor >= range.end || range.start >= memory_end) continue;
    const std::uint64_t gap_start = wide_align_up(cursor, OBJECT_ALIGNMENT);
    if (gap_start < range.start) gaps.push_back(Gap{static_cast<std::uint32_t>(gap_start), range.start});
    cursor = std::max<std::uint64_t>({cursor, range.start, range.end});
  }
  const std::uint64_t gap_start = wide_align_up(cursor, OBJECT_ALIGNMENT);
  if (gap_start < memory_end) {
    gaps.push_back(Gap{static_cast<std::uint32_t>(gap_start), static_cast<std::uint32_t>(memory_end)});
  }
  return gaps;
}

// The indices 0..count-1 ordered by a 32-bit key, equal keys in index order
// (a least-significant-digit radix sort: linear in count). `Index` holds
// every index below `count`.
template <typename Index, typename Key>
std::vector<Index> stable_radix_order(std::size_t count, Key key) {
  constexpr unsigned DIGIT_BITS = 11;
  constexpr std::size_t BUCKETS = std::size_t{1} << DIGIT_BITS;
  std::vector<Index> order(count);
  std::iota(order.begin(), order.end(), Index{0});
  std::vector<Index> sorted;
  std::vector<std::size_t> bucket_begin(BUCKETS + 1);
  for (unsigned shift = 0; shift < 32 && count > 0; shift += DIGIT_BITS) {
    const auto digit = [&key, shift](Index index) {
      return static_cast<std::size_t>((key(index) >> shift) & (BUCKETS - 1));
    };
    std::fill(bucket_begin.begin(), bucket_begin.end(), std::size_t{0});
    for (const Index index : order) ++bucket_begin[digit(index) + 1];
    // A digit that is the same for every key leaves the order as it is.
    if (std::find(bucket_begin.begin(), bucket_begin.end(), count) != bucket_begin.end()) continue;
    for (std::size_t bucket = 0; bucket < BUCKETS; ++bucket) bucket_begin[bucket + 1] += bucket_begin[bucket];
    sorted.resize(count);
    for (const Index index : order) sorted[bucket_begin[digit(index)]++] = index;
    order.swap(sorted);
  }
  return order;
}

// Finds, for objects offered in order of non-increasing size, the gap that
// best fits each: the smallest usable length (gap end - 8-byte aligned gap
// start) not below the size, the lowest gap index among equals. That is the
// gap with the smallest slack, the one a scan over all gaps in ascending
// order picks.
//
// Because sizes never grow, a gap whose usable length reaches the current
// size stays a candidate for every later object until it is used. Such
// eligible gaps sit in a min segment tree keyed by (usable length, gap
// index), whose root is the answer; the others wait in a max-heap by usable
// length and join the tree once the size drops to their length. Each step
// costs O(log gaps).
class BestFitGaps {
 public:
  explicit BestFitGaps(const std::vector<Gap>& gaps) : gaps_(gaps) {
    while (leaves_ < gaps.size()) leaves_ *= 2;
    tree_.assign(2 * leaves_, NONE);
    waiting_.reserve(gaps.size());
    for (std::size_t index = 0; index < gaps.size(); ++index) {
      if (const auto entry = usable_entry(index)) waiting_.push_back(*entry);
    }
    std::make_heap(waiting_.begin(), waiting_.end());
  }

  // The gap for an object of `size` bytes, a size no larger than any offered
  // before; the caller fills it and then calls `filled`.
  std::optional<std::size_t> best_fit(std::uint32_t size) {
    while (!waiting_.empty() && (waiting_.front() >> 32) >= size) {
      std::pop_heap(waiting_.begin(), waiting_.end());
      lower_leaf(waiting_.back());
      waiting_.pop_back();
    }
    if (tree_[1] == NONE) return std::nullopt;
    return static_cast<std::size_t>(tree_[1] & INDEX_MASK);
  }

  // The best-fit gap `index` has taken an object of `size` bytes.
  void filled(std::size_t index, std::uint32_t size) {
    const std::optional<std::uint64_t> entry = usable_entry(index);
    if (entry && (*entry >> 32) >= size) {
      // Its key only shrank, so it is still the least in the tree.
      lower_leaf(*entry);
      return;
    }
    clear_leaf(index);
    if (entry) {
      waiting_.push_back(*entry);
      std::push_heap(waiting_.begin(), waiting_.end());
    }
  }

 private:
  static constexpr std::uint64_t NONE = ~std::uint64_t{0};
  static constexpr std::uint64_t INDEX_MASK = 0xFFFFFFFFu;

  // (usable length << 32) | gap index, or nothing once even an empty object
  // no longer fits (the aligned start passed the gap end). Gap indices fit in
  // 32 bits: gaps are disjoint and each holds at least one byte.
  std::optional<std::uint64_t> usable_entry(std::size_t index) const {
    const Gap& gap = gaps_[index];
    const std::uint32_t aligned = align_object(gap.start);
    if (aligned > gap.end) return std::nullopt;
    return (std::uint64_t{gap.end - aligned} << 32) | index;
  }

  // Sets a leaf to an entry no greater than its current one.
  void lower_leaf(std::uint64_t entry) {
    std::size_t node = leaves_ + static_cast<std::size_t>(entry & INDEX_MASK);
    tree_[node] = entry;
    for (node /= 2; node >= 1 && tree_[node] > entry; node /= 2) tree_[node] = entry;
  }

  void clear_leaf(std::size_t index) {
    std::size_t node = leaves_ + index;
    tree_[node] = NONE;
    for (node /= 2; node >= 1; node /= 2) {
      const std::uint64_t least = std::min(tree_[2 * node], tree_[2 * node + 1]);
      if (tree_[node] == least) break;
      tree_[node] = least;
    }
  }

  const std::vector<Gap>& gaps_;
  std::size_t leaves_ = 1;
  std::vector<std::uint64_t> tree_;
  std::vector<std::uint64_t> waiting_;  // max-heap of entries not yet eligible
};

// Places the objects into the gaps (see `pack_data_objects_for_tile`).
// `Index` holds every object index and one more value, NO_OBJECT.
template <typename Index>
Result<PackedDataObjects> pack_objects(const std::vector<AddressRange>& objects, std::vector<Gap> gaps,
                                       std::uint16_t tile) {
  constexpr Index NO_OBJECT = std::numeric_limits<Index>::max();
  const std::size_t count = objects.size();
  BestFitGaps gap_finder(gaps);

  // Largest first; equal sizes keep their input order.
  const std::vector<Index> order =
      stable_radix_order<Index>(count, [&objects](Index object) { return ~object_size(objects[object]); });

  // Where each object went, and per gap the objects it took in placement
  // order, as a list threaded through `next_in_gap`. Entries are written
  // before they are read, so the arrays are left uninitialised.
  const auto address_of = std::make_unique_for_overwrite<std::uint32_t[]>(count);
  const auto next_in_gap = std::make_unique_for_overwrite<Index[]>(count);
  std::vector<std::pair<Index, Index>> gap_objects(gaps.size(), {NO_OBJECT, NO_OBJECT});  // first, last
  for (const Index object : order) {
    const std::uint32_t size = object_size(objects[object]);
    const std::optional<std::size_t> gap_index = gap_finder.best_fit(size);
    if (!gap_index) {
      std::uint64_t free = 0;
      std::uint64_t largest = 0;
      for (const Gap& gap : gaps) {
        free += gap.end - gap.start;
        largest = std::max<std::uint64_t>(largest, gap.end - gap.start);
      }
      return fail(ErrorKind::DoesNotFit, "no tile-memory gap can hold a " + std::to_string(size) +
                                             "-byte static data object on tile " + std::to_string(tile) +
                                             ": " + std::to_string(free) + " free bytes, " +
                                             std::to_string(largest) + "-byte largest gap");
    }
    Gap& gap = gaps[*gap_index];
    const std::uint32_t address = align_object(gap.start);
    gap.start = address + size;
    gap_finder.filled(*gap_index, size);
    address_of[object] = address;
    next_in_gap[object] = NO_OBJECT;
    auto& [first, last] = gap_objects[*gap_index];
    (first == NO_OBJECT ? first : next_in_gap[last]) = object;
    last = object;
  }

  PackedDataObjects packed;

  // Relocations. Among objects with one start the last placed wins: the
  // smallest, and of equal sizes the latest in input order. Visiting the
  // objects by start, equal starts in input order, lets the map be filled at
  // its end; input already in start order needs no sort.
  const auto start_of = [&objects](Index object) { return objects[object].start; };
  const bool in_start_order =
      std::is_sorted(objects.begin(), objects.end(),
                     [](AddressRange left, AddressRange right) { return left.start < right.start; });
  std::vector<Index> start_order;
  if (!in_start_order) start_order = stable_radix_order<Index>(count, start_of);
  const auto object_at = [&](std::size_t position) {
    return in_start_order ? static_cast<Index>(position) : start_order[position];
  };
  for (std::size_t position = 0; position < count;) {
    const std::uint32_t start = start_of(object_at(position));
    Index winner = object_at(position);
    for (++position; position < count && start_of(object_at(position)) == start; ++position) {
      if (object_size(objects[object_at(position)]) <= object_size(objects[winner]))
        winner = object_at(position);
    }
    packed.relocations.emplace_hint(packed.relocations.end(), start, address_of[winner]);
  }

  // Placed ranges. Within a gap objects go in at rising addresses and gaps
  // ascend, so walking the gaps in order visits the ranges by start; touching
  // or overlapping neighbours merge. The first walk only counts the merged
  // ranges, so that the list is allocated once.
  const auto merge_placed = [&](auto&& emit) {
    std::optional<AddressRange> open;
    for (const auto& [first, last] : gap_objects) {
      for (Index object = first; object != NO_OBJECT; object = next_in_gap[object]) {
        const AddressRange placed{address_of[object], address_of[object] + object_size(objects[object])};
        if (open && open->end >= placed.start) {
          open->end = std::max(open->end, placed.end);
        } else {
          if (open) emit(*open);
          open = placed;
        }
      }
    }
    if (open) emit(*open);
  };
  std::size_t merged_count = 0;
  merge_placed([&merged_count](AddressRange) { ++merged_count; });
  packed.ranges.reserve(merged_count);
  merge_placed([&packed](AddressRange range) { packed.ranges.push_back(range); });
  return packed;
}

}  // namespace

Result<std::uint32_t> data_region_base_for_tile(const std::vector<AddressRange>& allocation_ranges,
                                                std::uint16_t tile, std::uint32_t runtime_end,
                                                std::uint32_t required_size, std::uint32_t alignment,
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
    if (candidate_end > U32_MAX) return fail(ErrorKind::DoesNotFit, "data region address overflow");
    if (candidate_end <= range.start) return static_cast<std::uint32_t>(cursor);
    cursor = wide_align_up(std::max<std::uint64_t>(cursor, range.end), alignment);
  }
  count_gap(memory_end > cursor ? memory_end - cursor : 0);
  if (cursor + required_size <= memory_end) return static_cast<std::uint32_t>(cursor);

  return fail(ErrorKind::DoesNotFit, "no tile-memory interval can hold " + std::to_string(required_size) +
                                         " bytes of static data on tile " + std::to_string(tile) + ": " +
                                         std::to_string(free) + " free bytes, " + std::to_string(largest) +
                                         "-byte largest gap");
}

Result<PackedDataObjects> pack_data_objects_for_tile(const std::vector<AddressRange>& allocation_ranges,
                                                     std::uint16_t tile, std::uint32_t runtime_end,
                                                     const std::vector<AddressRange>& objects,
                                                     bool allow_interleaved,
                                                     const std::vector<AddressRange>& additional_reserved) {
  const auto memory_end_result = tile_memory_end();
  if (!memory_end_result) return std::unexpected(memory_end_result.error());

  std::vector<AddressRange> reserved;
  reserved.reserve(4 + allocation_ranges.size() + additional_reserved.size());
  reserved.push_back(RESERVED_HEAD);
  reserved.push_back(RESERVED_LOW_BLOCK);
  reserved.push_back(AddressRange{RUNTIME_BASE, runtime_end});
  if (!allow_interleaved) reserved.push_back(INTERLEAVED_BLOCK);
  reserved.insert(reserved.end(), allocation_ranges.begin(), allocation_ranges.end());
  reserved.insert(reserved.end(), additional_reserved.begin(), additional_reserved.end());
  std::sort(reserved.begin(), reserved.end());

  std::vector<Gap> gaps = free_gaps(reserved, *memory_end_result);
  // Object indices are kept in 32 bits whenever they fit, which halves the
  // working lists of large calls.
  if (objects.size() < std::numeric_limits<std::uint32_t>::max()) {
    return pack_objects<std::uint32_t>(objects, std::move(gaps), tile);
  }
  return pack_objects<std::size_t>(objects, std::move(gaps), tile);
}

}  // namespace quarn_runtime
