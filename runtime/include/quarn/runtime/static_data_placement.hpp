// Placement of static data (constant tables, initialised buffers) in one
// tile's memory, at byte granularity.
//
// Both operations keep clear of RESERVED_HEAD, RESERVED_LOW_BLOCK, the runtime
// image RUNTIME_BASE..runtime_end and the caller's allocation and additional
// ranges; reserved ranges are used as given, never widened. INTERLEAVED_BLOCK
// is never reserved for a single region and reserved for packing unless
// interleaved memory is allowed.
//
// - `data_region_base_for_tile`: first fit of one region, scanning upward
//   from TILE_MEMORY_BASE; the result is the lowest suitably aligned address
//   whose region overlaps no reserved range and ends at or below the end of
//   tile memory (0xE8000). To place several regions, pass each placed region
//   back in `additional_reserved` on the next call.
// - `pack_data_objects_for_tile`: many objects, largest first, each into the
//   free gap it fills most tightly (best fit; the lowest gap among equal
//   slack), at 8-byte aligned addresses. Objects of equal size are placed in
//   their input order. Placed objects never overlap each other or a reserved
//   range. An empty object takes the gap with the least usable room and shows
//   in `ranges` as an empty range unless a neighbour absorbs it. Beyond
//   sorting the reserved ranges, the work grows as (objects + gaps) x
//   log(gaps): no object scans all gaps.
//
// Reserved ranges near the top of the 32-bit space: every alignment step is
// computed in 64-bit arithmetic, so nothing wraps. A range that starts inside
// tile memory and ends within the alignment of 0xFFFFFFFF covers everything
// from its start to the end of tile memory, so nothing is placed at or above
// its start; a single region that fits nowhere below it fails with the usual
// "no tile-memory interval ..." message.
//
// A reserved range whose start lies above its end holds no bytes. Packing
// finds its gaps by sorting the reserved ranges by (start, end) and moving a
// cursor up from TILE_MEMORY_BASE: a range ending at or below the cursor, or
// starting at or above the end of tile memory, is skipped; otherwise the gap
// from the cursor (8-byte aligned) to the range's start is kept when it is
// not empty, and the cursor moves to the range's end. Such a range is taken
// as this walk takes it (skipped when its end lies at or below the cursor),
// except where it would move the cursor backwards: a range whose end lies
// above the cursor reached there is read as the empty range at its start,
// which ends the gap at its start and moves the cursor there (taken
// literally, it would let two gaps overlap, and so two objects). The
// single-region scan uses it as given; its result never overlaps such a range
// in the sense of `ranges_overlap`.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "quarn/runtime/address.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_runtime {

// Base address of one region of `required_size` bytes aligned to `alignment`.
// Failures (the first of kind `InvalidInput`, the others `DoesNotFit`):
// - "data region size must be nonzero and alignment must be a power of two";
// - "data region address overflow" when the region's end at a scanned
//   position does not fit in 32 bits;
// - "no tile-memory interval can hold <size> bytes of static data on tile
//   <tile>: <free> free bytes, <largest>-byte largest gap".
[[nodiscard]] Result<std::uint32_t> data_region_base_for_tile(
    const std::vector<AddressRange>& allocation_ranges, std::uint16_t tile, std::uint32_t runtime_end,
    std::uint32_t required_size, std::uint32_t alignment,
    const std::vector<AddressRange>& additional_reserved);

struct PackedDataObjects {
  // Object start (its key in the caller's address space) to the tile address
  // where it was placed. Objects with equal starts share a key; the one placed
  // last wins.
  std::map<std::uint32_t, std::uint32_t> relocations;
  // The placed byte ranges, ascending, merged where they touch or overlap.
  std::vector<AddressRange> ranges;
  bool operator==(const PackedDataObjects&) const = default;
};

// Packs `objects` (each a range start..end; size end - start, 0 when empty)
// into the free gaps of the tile. Fails, discarding everything placed, with
// (kind `DoesNotFit`) "no tile-memory gap can hold a <size>-byte static data object on tile
// <tile>: <free> free bytes, <largest>-byte largest gap", the figures taken
// over the gaps as they are when the object fails.
[[nodiscard]] Result<PackedDataObjects> pack_data_objects_for_tile(
    const std::vector<AddressRange>& allocation_ranges, std::uint16_t tile, std::uint32_t runtime_end,
    const std::vector<AddressRange>& objects, bool allow_interleaved,
    const std::vector<AddressRange>& additional_reserved);

}  // namespace quarn_runtime
