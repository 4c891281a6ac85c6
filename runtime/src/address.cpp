/*
 * Does the 32-bit address arithmetic for tile memory: sums are formed in 64 bits and narrowed only
 * after a range check, so overflow is reported rather than wrapped.
 */
#include "quarn/runtime/address.hpp"

#include <string>

namespace quarn_runtime {
namespace {

void require_power_of_two(std::uint32_t alignment) {
  // Zero needs its own test because 0 & (0 - 1) is 0 and would pass; 12 & 11 = 8 is rejected.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    throw InternalError("alignment " + std::to_string(alignment) + " is not a nonzero power of two");
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const AddressRange& range) {
  return out << '(' << range.start << ", " << range.end << ')';
}

std::ostream& operator<<(std::ostream& out, const IndexRange& range) {
  return out << '(' << range.start << ", " << range.end << ')';
}

std::optional<std::uint32_t> checked_align_up(std::uint32_t value, std::uint32_t alignment) {
  require_power_of_two(alignment);
  // Value 13 with alignment 8 gives 20 & ~7 = 16; an aligned value stays unchanged.
  const std::uint64_t aligned = (std::uint64_t{value} + alignment - 1) & ~(std::uint64_t{alignment} - 1);
  if (aligned > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(aligned);
}

std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
  const auto aligned = checked_align_up(value, alignment);
  if (!aligned) {
    throw InternalError("aligning " + std::to_string(value) + " up to " + std::to_string(alignment) +
                        " leaves the 32-bit address range");
  }
  return *aligned;
}

std::uint32_t align_down(std::uint32_t value, std::uint32_t alignment) {
  require_power_of_two(alignment);
  // Cannot overflow, since clearing low bits only lowers the value: 13 with alignment 8 gives 8.
  return value & ~(alignment - 1);
}

Result<AddressRange> allocation_range(const quarn_compiler::Allocation& allocation) {
  const std::uint64_t end = std::uint64_t{allocation.address} + allocation.size;
  // The end is exclusive and must itself fit, so an end of exactly 2^32 fails.
  if (end > UINT32_MAX) return fail("allocation address overflow");
  return AddressRange{allocation.address, static_cast<std::uint32_t>(end)};
}

Result<std::uint32_t> tile_memory_end() {
  const std::uint64_t end = std::uint64_t{TILE_MEMORY_BASE} + TILE_MEMORY_SIZE;
  if (end > UINT32_MAX) return fail(ErrorKind::DoesNotFit, "tile memory range overflow");
  return static_cast<std::uint32_t>(end);
}

}  // namespace quarn_runtime
