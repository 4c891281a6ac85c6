// Placement of executable code in tile memory.
//
// Code goes into whole memory elements (MEMORY_ELEMENT_SIZE bytes, element
// aligned): an element holding even one byte of a reserved range is never
// given to code. Always reserved: RESERVED_HEAD, RESERVED_LOW_BLOCK,
// INTERLEAVED_BLOCK and the runtime image RUNTIME_BASE..runtime_end (empty
// when runtime_end <= RUNTIME_BASE), plus the caller's allocation ranges and
// additional ranges.
//
// Guarantees callers rely on:
// - `executable_regions_for_tile` returns ranges ascending by address, not
//   overlapping, element aligned at both ends, each starting at or above
//   RUNTIME_BASE and ending at or below the end of tile memory (0xE8000).
// - The base returned for a request is the start of the lowest region at
//   least as long as the request rounded up to whole elements.
//
// Reserved ranges are read as follows:
// - An empty range (start == end) still claims the element around its
//   position when that position is not on an element boundary, because a
//   region may not hold it strictly inside (see `ranges_overlap`).
// - The regions are those of the walk that sorts the widened ranges by
//   (start, end) and moves a cursor up from the first element boundary past
//   RESERVED_HEAD (skipping a range that ends at or below the cursor or starts
//   at or above the end of tile memory, emitting the region from the cursor
//   to a range's start, moving the cursor to its end), with one repair: a
//   range whose widened start lies above its widened end and whose widened end
//   lies above the cursor the walk reaches it with would move the cursor
//   backwards, below a region already emitted; that range is read as the
//   empty range at its start (so it claims the element holding its start, or
//   splits the regions there when the start is on an element boundary). Every
//   other range whose start lies above its end is taken as the walk takes it:
//   skipped when its widened end lies at or below the cursor, and, when
//   widening makes it an empty range on an element boundary, a split there.
// - Widening to elements is done in 64-bit arithmetic, so a range ending
//   within one element of 0xFFFFFFFF does not wrap: it reaches the top of the
//   32-bit space, and since it then covers everything from its start to the
//   end of tile memory, no region lies at or above its start.
// - A request within one element of 0xFFFFFFFF is likewise rounded up without
//   wrapping (to 4294967296 bytes); no region holds it, and the failure
//   message reports that figure.
//
// Cost: one pass over the reserved ranges marks the memory elements they
// touch (tile memory has 39 elements), then one pass over the elements forms
// the regions; only ranges whose widened start lies above their widened end
// are sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/runtime/address.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_runtime {

// The free element-aligned intervals of one tile, ascending. Fails only with
// "tile memory range overflow" (kind `DoesNotFit`).
[[nodiscard]] Result<std::vector<AddressRange>> executable_regions_for_tile(
    const std::vector<AddressRange>& allocation_ranges, std::uint32_t runtime_end,
    const std::vector<AddressRange>& additional_reserved);

// First fit of a code image of `required_size` bytes (rounded up to whole
// elements) into the regions above. On failure (kind `DoesNotFit`) the message is
// "no <label>tile-memory interval can hold <required> bytes of executable
// code: <free> executable bytes free, <largest>-byte largest gap", where the
// label is "tile <tile> " or, without a tile, "common ".
[[nodiscard]] Result<std::uint32_t> executable_region_base_for_tile(
    const std::vector<AddressRange>& allocation_ranges, std::optional<std::uint16_t> tile,
    std::uint32_t runtime_end, std::uint32_t required_size,
    const std::vector<AddressRange>& additional_reserved);

// One base free on every tile at once: the allocations of all tiles are
// pooled (their `tile` is ignored) and placed around as one tile with the
// "common " label. Fails with "allocation address overflow" (kind
// `InvalidInput`) for the first allocation, in schedule order, whose end does
// not fit in 32 bits; otherwise with the errors above.
[[nodiscard]] Result<std::uint32_t> executable_region_base(const ExecutableGraph& graph,
                                                           std::uint32_t runtime_end,
                                                           std::uint32_t required_size);

}  // namespace quarn_runtime
