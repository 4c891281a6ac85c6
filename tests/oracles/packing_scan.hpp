// The straightforward form of static data object packing, kept as the oracle
// that `pack_data_objects_for_tile` is compared with (tests and benchmarks).
//
// For every object, largest first (equal sizes in input order), it scans all
// gaps in ascending order and takes the one with the smallest slack, the
// lowest gap on ties: the cost is objects x gaps. Results, including failure
// messages, are the same as those of `pack_data_objects_for_tile`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "quarn/runtime/address.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_data_placement.hpp"

namespace quarn_test {

inline quarn_runtime::Result<quarn_runtime::PackedDataObjects> pack_data_objects_by_scan(
    const std::vector<quarn_runtime::AddressRange>& allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, const std::vector<quarn_runtime::AddressRange>& objects,
    bool allow_interleaved, const std::vector<quarn_runtime::AddressRange>& additional_reserved) {
  using quarn_runtime::AddressRange;
  const std::uint64_t memory_end =
      std::uint64_t{quarn_runtime::TILE_MEMORY_BASE} + quarn_runtime::TILE_MEMORY_SIZE;
  const auto align8 = [](std::uint64_t value) { return (value + 7) & ~std::uint64_t{7}; };

  // Reserved ranges, sorted as given.
  std::vector<AddressRange> reserved{quarn_runtime::RESERVED_HEAD,
                                     quarn_runtime::RESERVED_LOW_BLOCK,
                                     {quarn_runtime::RUNTIME_BASE, runtime_end}};
  if (!allow_interleaved) reserved.push_back(quarn_runtime::INTERLEAVED_BLOCK);
  reserved.insert(reserved.end(), allocation_ranges.begin(), allocation_ranges.end());
  reserved.insert(reserved.end(), additional_reserved.begin(), additional_reserved.end());
  std::sort(reserved.begin(), reserved.end());

  struct Gap {
    std::uint64_t start;
    std::uint64_t end;
  };
  std::vector<Gap> gaps;
  std::uint64_t cursor = quarn_runtime::TILE_MEMORY_BASE;
  for (const AddressRange& range : reserved) {
    if (cursor >= range.end || range.start >= memory_end) continue;
    if (align8(cursor) < range.start) gaps.push_back({align8(cursor), range.start});
    // A range reached here whose start lies above its end would move the
    // cursor backwards: it counts as the empty range at its start.
    cursor = range.end < range.start ? range.start : std::max<std::uint64_t>(cursor, range.end);
  }
  if (align8(cursor) < memory_end) gaps.push_back({align8(cursor), memory_end});

  const auto size_of = [](const AddressRange& object) -> std::uint64_t {
    return object.end > object.start ? object.end - object.start : 0;
  };
  std::vector<std::size_t> order(objects.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
    const std::uint64_t left_size = size_of(objects[left]);
    const std::uint64_t right_size = size_of(objects[right]);
    return left_size != right_size ? left_size > right_size : left < right;
  });

  quarn_runtime::PackedDataObjects packed;
  std::vector<AddressRange> placed;
  for (const std::size_t index : order) {
    const std::uint64_t size = size_of(objects[index]);
    std::optional<std::size_t> best;
    std::uint64_t best_slack = 0;
    for (std::size_t gap = 0; gap < gaps.size(); ++gap) {
      const std::uint64_t address = align8(gaps[gap].start);
      if (address + size > 0xFFFFFFFFu || address + size > gaps[gap].end) continue;
      const std::uint64_t slack = gaps[gap].end - (address + size);
      if (!best || slack < best_slack) {
        best = gap;
        best_slack = slack;
      }
    }
    if (!best) {
      std::uint64_t free = 0;
      std::uint64_t largest = 0;
      for (const Gap& gap : gaps) {
        free += gap.end - gap.start;
        largest = std::max(largest, gap.end - gap.start);
      }
      return quarn_runtime::fail(quarn_runtime::ErrorKind::DoesNotFit,
                                 "no tile-memory gap can hold a " + std::to_string(size) +
                                     "-byte static data object on tile " + std::to_string(tile) + ": " +
                                     std::to_string(free) + " free bytes, " + std::to_string(largest) +
                                     "-byte largest gap");
    }
    const auto address = static_cast<std::uint32_t>(align8(gaps[*best].start));
    gaps[*best].start = address + size;
    packed.relocations[objects[index].start] = address;
    placed.push_back({address, static_cast<std::uint32_t>(address + size)});
  }

  std::sort(placed.begin(), placed.end());
  for (const AddressRange& range : placed) {
    if (!packed.ranges.empty() && packed.ranges.back().end >= range.start) {
      packed.ranges.back().end = std::max(packed.ranges.back().end, range.end);
    } else {
      packed.ranges.push_back(range);
    }
  }
  return packed;
}

}  // namespace quarn_test
