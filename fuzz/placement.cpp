// Fuzz target: the three placements on structured inputs - reserved ranges
// on and next to element boundaries, near 0xFFFFFFFF, empty and inverted;
// empty and oversized objects; any size and alignment.
//
// Each result is compared with a straightforward scan (`placement_scans.hpp`,
// `pack_data_objects_by_scan`), and what it places is checked on its own:
// inside tile memory, aligned, clear of every reserved range and of the
// other objects.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "fuzz_support.hpp"
#include "packing_scan.hpp"
#include "placement_scans.hpp"
#include "quarn/runtime/executable_placement.hpp"
#include "quarn/runtime/static_data_placement.hpp"

namespace {

using quarn_fuzz::check;
using quarn_fuzz::MEMORY_END;
using quarn_runtime::AddressRange;
using quarn_runtime::ranges_overlap;

// The selector byte picks the shape: empty, two unrelated addresses (either order), inverted or
// empty, ending within 255 of the top, or an ordinary forward range. Callers must therefore accept
// start > end.
AddressRange fuzz_range(quarn_fuzz::FuzzInput& in) {
  const std::uint32_t start = in.address();
  switch (in.u8() % 6) {
    case 0:
      return {start, start};
    case 1:
      return {start, in.address()};
    case 2:
      // Capping the length at start keeps the subtraction from wrapping: start 0x10 with length
      // 0x100 gives an end of 0, not a huge address.
      return {start, start - std::min(start, in.length())};
    case 3:
      return {start, 0xFFFFFFFFu - in.u8()};
    default:
      // The sum is taken in 64 bits and then clamped: 0xFFFFFFF0 plus 0x20 is 0x100000010, which
      // becomes 0xFFFFFFFF instead of wrapping to 0x10.
      return {start, static_cast<std::uint32_t>(
                         std::min<std::uint64_t>(std::uint64_t{start} + in.length(), 0xFFFFFFFF))};
  }
}

std::vector<AddressRange> fuzz_ranges(quarn_fuzz::FuzzInput& in, std::size_t max) {
  std::vector<AddressRange> ranges(in.count(max));
  for (AddressRange& range : ranges) range = fuzz_range(in);
  return ranges;
}

// An object: mostly small, sometimes empty, inverted or huge.
AddressRange fuzz_object(quarn_fuzz::FuzzInput& in) {
  if (in.u8() % 4 == 0) return fuzz_range(in);
  const std::uint32_t start = in.u16();
  // start is at most 0xFFFF and the length at most 0x1FFF, so this sum cannot overflow. Two
  // objects may well draw the same start, which check_packing has to allow for.
  return {start, start + (in.boolean() ? in.u8() : in.u16() % 0x2000)};
}

// Compares regions and base with the scan, then tests the regions on their own, so a mistake
// shared by both implementations can still be caught. An absent tile is a valid input here.
void check_executable(const std::vector<AddressRange>& allocations, std::uint32_t runtime_end,
                      const std::vector<AddressRange>& additional, std::optional<std::uint16_t> tile,
                      std::uint32_t required_size) {
  const auto regions = quarn_runtime::executable_regions_for_tile(allocations, runtime_end, additional);
  check(regions.has_value(), "executable regions never fail with the fixed memory map");
  const std::vector<AddressRange> reserved =
      quarn_fuzz::executable_reserved(allocations, runtime_end, additional);
  check(*regions == quarn_fuzz::executable_regions_by_scan(reserved), "executable regions equal the scan");

  std::uint64_t previous_end = 0;
  // A region may begin exactly where the previous one ended, since the comparison is >=; only
  // overlap and descending order are rejected.
  for (const AddressRange& region : *regions) {
    check(region.start < region.end && region.start >= previous_end, "regions ascend and do not overlap");
    check(region.start % quarn_runtime::MEMORY_ELEMENT_SIZE == 0 &&
              region.end % quarn_runtime::MEMORY_ELEMENT_SIZE == 0,
          "regions are element aligned");
    check(region.start >= quarn_runtime::RUNTIME_BASE && region.end <= MEMORY_END,
          "regions lie in code memory");
    for (const AddressRange& range : reserved) {
      // An element holding a reserved byte (or an empty range strictly
      // inside it) is never code.
      if (range.start > range.end) continue;
      // Code is handed out in whole elements, so the reserved range is widened before comparing.
      // With 0x4000-byte elements, 0x50004..0x50005 becomes 0x50000..0x54000. An empty range at
      // 0x50004 widens the same way, but one at 0x50000 stays empty and is exempted below. The
      // 64-bit type leaves room for an end that rounds up to 0x100000000.
      const std::uint64_t widened_start =
          quarn_fuzz::wide_align_down(range.start, quarn_runtime::MEMORY_ELEMENT_SIZE);
      const std::uint64_t widened_end =
          quarn_fuzz::wide_align_up(range.end, quarn_runtime::MEMORY_ELEMENT_SIZE);
      check(!(region.start < widened_end && widened_start < region.end) || widened_start == widened_end,
            "no region holds an element of a reserved range");
    }
    previous_end = region.end;
  }

  const auto base = quarn_runtime::executable_region_base_for_tile(allocations, tile, runtime_end,
                                                                   required_size, additional);
  // The scan starts from the regions under test, which is sound only because they were found equal
  // to the scanned regions above.
  const auto expected = quarn_fuzz::executable_base_by_scan(*regions, tile, required_size);
  check(base.has_value() == expected.has_value(), "executable base succeeds exactly when the scan does");
  if (expected) {
    check(*base == *expected, "executable base equals the scan");
  } else {
    check(base.error() == expected.error(), "executable base error message");
  }
}

// The alignment may be zero or not a power of two. On failure only the errors are compared and the
// function returns, so the modulo further down is reached only for an alignment that the placement
// accepted.
void check_data_region(const std::vector<AddressRange>& allocations, std::uint32_t runtime_end,
                       const std::vector<AddressRange>& additional, std::uint16_t tile,
                       std::uint32_t required_size, std::uint32_t alignment) {
  const auto base = quarn_runtime::data_region_base_for_tile(allocations, tile, runtime_end, required_size,
                                                             alignment, additional);
  const std::vector<AddressRange> reserved =
      quarn_fuzz::data_region_reserved(allocations, runtime_end, additional);
  const auto expected = quarn_fuzz::data_region_base_by_scan(reserved, tile, required_size, alignment);
  check(base.has_value() == expected.has_value(), "data region succeeds exactly when the scan does");
  if (!expected) {
    check(base.error() == expected.error(), "data region error message");
    return;
  }
  check(*base == *expected, "data region base equals the scan");
  // Kept in 64 bits so that the bound check sees an overflow: base 0x50000 with size 0xFFFFFFFF
  // ends at 0x10004FFFF, which 32 bits would cut to 0x4FFFF. The narrowing cast below relies on
  // that bound check having passed.
  const std::uint64_t end = std::uint64_t{*base} + required_size;
  check(*base % alignment == 0, "data region is aligned");
  check(*base >= quarn_runtime::TILE_MEMORY_BASE && end <= MEMORY_END, "data region lies in tile memory");
  for (const AddressRange& range : reserved) {
    check(!ranges_overlap(*base, static_cast<std::uint32_t>(end), range.start, range.end),
          "data region overlaps no reserved range");
  }
}

// Checks packing in two stages: the merged ranges for any input, then the single objects when
// their starts are distinct. The start is an object's key in the relocations, not the place where
// it ends up.
void check_packing(const std::vector<AddressRange>& allocations, std::uint32_t runtime_end,
                   const std::vector<AddressRange>& additional, std::uint16_t tile,
                   const std::vector<AddressRange>& objects, bool allow_interleaved) {
  const auto packed = quarn_runtime::pack_data_objects_for_tile(allocations, tile, runtime_end, objects,
                                                                allow_interleaved, additional);
  const auto expected = quarn_test::pack_data_objects_by_scan(allocations, tile, runtime_end, objects,
                                                              allow_interleaved, additional);
  check(packed.has_value() == expected.has_value(), "packing succeeds exactly when the scan does");
  if (!expected) {
    check(packed.error() == expected.error(), "packing error message");
    return;
  }
  check(*packed == *expected, "packing equals the scan");

  // The reserved ranges as given.
  std::vector<AddressRange> reserved{quarn_runtime::RESERVED_HEAD,
                                     quarn_runtime::RESERVED_LOW_BLOCK,
                                     {quarn_runtime::RUNTIME_BASE, runtime_end}};
  // The interleaved block counts as reserved only when the caller forbids it; otherwise objects
  // may land there.
  if (!allow_interleaved) reserved.push_back(quarn_runtime::INTERLEAVED_BLOCK);
  reserved.insert(reserved.end(), allocations.begin(), allocations.end());
  reserved.insert(reserved.end(), additional.begin(), additional.end());

  for (std::size_t i = 0; i < packed->ranges.size(); ++i) {
    const AddressRange& range = packed->ranges[i];
    check(range.start % 8 == 0 && range.start <= range.end, "placed ranges start 8-byte aligned");
    check(range.start >= quarn_runtime::TILE_MEMORY_BASE && range.end <= MEMORY_END,
          "placed ranges in tile memory");
    // The strict comparison demands a gap between neighbours: 0x50000..0x50010 followed by
    // 0x50010..0x50020 has to be reported as the single range 0x50000..0x50020.
    check(i == 0 || packed->ranges[i - 1].end < range.start, "placed ranges ascend, merged where they touch");
    // Objects that touch merge across an empty or inverted reserved range
    // between them (it splits the gaps, not the merged ranges); objects are
    // checked against every reserved range below.
    for (const AddressRange& other : reserved) {
      check(other.start >= other.end || !ranges_overlap(range.start, range.end, other.start, other.end),
            "placed ranges avoid reserved ranges");
    }
  }

  // With distinct keys every object's placement is known: each lies in a
  // placed range, and no two objects share a byte.
  std::map<std::uint32_t, std::uint32_t> sizes;
  for (const AddressRange& object : objects) {
    // An inverted object counts as size 0. A repeated start ends the check early: with
    // 0x100..0x108 and 0x100..0x140 a relocation for 0x100 could not be tied to one size.
    if (!sizes.emplace(object.start, object.end > object.start ? object.end - object.start : 0).second)
      return;
  }
  check(packed->relocations.size() == objects.size(), "one relocation per object");
  std::vector<AddressRange> placed;
  for (const auto& [start, address] : packed->relocations) {
    // at() throws for a start that no object had, so a relocation with an unknown key also ends
    // the run as a crash.
    const AddressRange object{address, address + sizes.at(start)};
    check(address % 8 == 0, "objects are 8-byte aligned");
    // Empty and inverted reserved ranges are not exempted here, unlike for the merged ranges: they
    // split gaps, so a single object may not straddle one.
    for (const AddressRange& other : reserved) {
      check(!ranges_overlap(object.start, object.end, other.start, other.end),
            "objects avoid reserved ranges");
    }
    check(std::any_of(packed->ranges.begin(), packed->ranges.end(),
                      [&](const AddressRange& range) {
                        return range.start <= object.start && object.end <= range.end;
                      }),
          "every object lies in a placed range");
    placed.push_back(object);
  }
  std::sort(placed.begin(), placed.end());
  for (std::size_t i = 1; i < placed.size(); ++i) {
    // An empty object holds no byte, so a pair with one passes wherever it sits: 0x50008..0x50008
    // is accepted after 0x50000..0x50010.
    check(placed[i - 1].end <= placed[i].start || placed[i - 1].start == placed[i - 1].end ||
              placed[i].start == placed[i].end,
          "objects do not overlap");
  }
}

}  // namespace

// Builds one set of inputs and runs all three placements on it. The order of the reads gives each
// byte its meaning, so reordering them changes what saved inputs test. Once the bytes run out,
// reads return 0 and the remaining lists come out empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn_fuzz::FuzzInput in(data, size);
  // May fall below RUNTIME_BASE, which makes the runtime's own reserved range inverted.
  const std::uint32_t runtime_end = in.address();
  const std::vector<AddressRange> allocations = fuzz_ranges(in, 12);
  const std::vector<AddressRange> additional = fuzz_ranges(in, 4);
  const std::uint16_t tile = in.u16();
  // Half of the sizes lie within 255 of the 32-bit maximum, to exercise address plus size
  // overflowing.
  const std::uint32_t required_size = in.boolean() ? in.length() : 0xFFFFFFFFu - in.u8();
  // A quarter of the alignments are arbitrary, including 0; the others are powers of two from 1 to
  // 2^31, with the modulo keeping the shift below the type's width.
  const std::uint32_t alignment = in.u8() % 4 == 0 ? in.u32() : std::uint32_t{1} << (in.u8() % 32);
  const bool allow_interleaved = in.boolean();
  std::vector<AddressRange> objects(in.u8() % 4 == 0 ? in.u8() : in.count(12));
  for (AddressRange& object : objects) object = fuzz_object(in);

  // This is the only read inside an argument list; a second one would leave the byte order to the
  // compiler.
  check_executable(allocations, runtime_end, additional,
                   in.boolean() ? std::optional<std::uint16_t>(tile) : std::nullopt, required_size);
  check_data_region(allocations, runtime_end, additional, tile, required_size, alignment);
  check_packing(allocations, runtime_end, additional, tile, objects, allow_interleaved);
  return 0;
}
