// Tile address arithmetic and the fixed tile memory map.
//
// Address ranges are half-open (start included, end excluded) pairs of 32-bit
// tile addresses; lists of them sort by (start, end).
//
// Alignment outside the 32-bit range: `align_up` and `align_down` require a
// nonzero power-of-two alignment, and `align_up` requires the aligned value to
// fit in 32 bits; nothing wraps around. Callers that may meet values near the
// top of the address space (caller-supplied reserved ranges) use
// `checked_align_up`, which returns no value instead.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>

#include "quarn/compiler/schedule.hpp"
#include "quarn/package/tile_memory.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_runtime {

struct AddressRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend auto operator<=>(const AddressRange&, const AddressRange&) = default;
  friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

struct IndexRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend auto operator<=>(const IndexRange&, const IndexRange&) = default;
  friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

// Writes "(start, end)" in decimal.
std::ostream& operator<<(std::ostream& out, const AddressRange& range);
std::ostream& operator<<(std::ostream& out, const IndexRange& range);

inline constexpr std::uint32_t TILE_MEMORY_BASE = 0x4C000;
using quarn_package::TILE_MEMORY_SIZE;
inline constexpr std::uint32_t MEMORY_ELEMENT_SIZE = 0x4000;
inline constexpr std::uint32_t RUNTIME_BASE = 0x58000;
inline constexpr AddressRange RESERVED_HEAD{0x4C000, 0x4C018};
inline constexpr AddressRange RESERVED_LOW_BLOCK{0x50000, 0x58000};
inline constexpr AddressRange INTERLEAVED_BLOCK{0x80000, 0x88000};

// The smallest multiple of `alignment` that is >= `value`. Throws
// `InternalError` "alignment {a} is not a nonzero power of two", or "aligning
// {v} up to {a} leaves the 32-bit address range" when the result does not fit
// in 32 bits.
std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment);

// As `align_up`, but returns no value when the result does not fit in 32 bits.
// Still throws `InternalError` for an alignment that is not a power of two.
std::optional<std::uint32_t> checked_align_up(std::uint32_t value, std::uint32_t alignment);

// The largest multiple of `alignment` that is <= `value`. Throws
// `InternalError` when `alignment` is not a nonzero power of two.
std::uint32_t align_down(std::uint32_t value, std::uint32_t alignment);

// True exactly when left_start < right_end and right_start < left_end. Ranges
// that only touch do not overlap; an empty range strictly inside another does.
constexpr bool ranges_overlap(std::uint32_t left_start, std::uint32_t left_end, std::uint32_t right_start,
                              std::uint32_t right_end) {
  return left_start < right_end && right_start < left_end;
}

// (address, address + size), or "allocation address overflow" (kind
// `InvalidInput`: no such allocation exists) when the end does not fit in 32
// bits.
[[nodiscard]] Result<AddressRange> allocation_range(const quarn_compiler::Allocation& allocation);

// TILE_MEMORY_BASE + TILE_MEMORY_SIZE, checked: "tile memory range overflow"
// (kind `DoesNotFit`).
[[nodiscard]] Result<std::uint32_t> tile_memory_end();

}  // namespace quarn_runtime
