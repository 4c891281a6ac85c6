/*
 * Pins the address helpers to fixed numbers: the tile memory map, rounding to an alignment, the
 * overlap test and the range of an allocation. Many cases sit at the edge of the 32-bit range,
 * where a careless sum would wrap. They also keep the ways of failing apart: checked_align_up
 * gives nullopt and allocation_range an error when a result doesn't fit, while align_up throws, as
 * does a bad alignment.
 */
#include <gtest/gtest.h>

#include <quarn/quarn.hpp>

namespace {

using namespace quarn_runtime;
using quarn_compiler::Allocation;

TEST(Address, MemoryMapConstants) {
  EXPECT_EQ(TILE_MEMORY_BASE, 0x4C000u);
  EXPECT_EQ(TILE_MEMORY_SIZE, 0x9C000u);
  // The end is base plus size, 0x4C000 + 0x9C000 = 0xE8000.
  EXPECT_EQ(tile_memory_end(), Result<std::uint32_t>(0xE8000u));
  EXPECT_EQ(MEMORY_ELEMENT_SIZE, 0x4000u);
  EXPECT_EQ(RUNTIME_BASE, 0x58000u);
  EXPECT_EQ(RESERVED_HEAD, (AddressRange{0x4C000, 0x4C018}));
  EXPECT_EQ(RESERVED_LOW_BLOCK, (AddressRange{0x50000, 0x58000}));
  EXPECT_EQ(INTERLEAVED_BLOCK, (AddressRange{0x80000, 0x88000}));
}

TEST(Address, AlignUpAndDown) {
  struct Case {
    std::uint32_t value, alignment, up, down;
  };
  // Covers values just past a boundary, already aligned values, which must stay put in both
  // directions, and the largest values that round without overflow.
  const Case cases[] = {
      {0x5A000, 0x4000, 0x5C000, 0x58000},
      {0x4C018, 0x4000, 0x50000, 0x4C000},
      {0x4001, 0x4000, 0x8000, 0x4000},
      {0x60004, 0x4000, 0x64000, 0x60000},
      {0x4C000, 0x4000, 0x4C000, 0x4C000},
      {0x60003, 0x4000, 0x64000, 0x60000},
      {0x4C018, 8, 0x4C018, 0x4C018},
      {12345, 1, 12345, 12345},
      {0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF},
      {0xFFFFFFF0, 0x10, 0xFFFFFFF0, 0xFFFFFFF0},
      {0, 0x80000000, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(align_up(c.value, c.alignment), c.up) << c.value << " " << c.alignment;
    EXPECT_EQ(checked_align_up(c.value, c.alignment), std::optional<std::uint32_t>(c.up));
    EXPECT_EQ(align_down(c.value, c.alignment), c.down) << c.value << " " << c.alignment;
  }
}

TEST(Address, AlignmentOutsideThe32BitRangeNeverWraps) {
  // The next multiple of 0x10 would be 0x100000000, one more than 32 bits can hold.
  EXPECT_EQ(checked_align_up(0xFFFFFFF1, 0x10), std::nullopt);
  EXPECT_EQ(checked_align_up(0xFFFFC001, 0x4000), std::nullopt);
  EXPECT_EQ(checked_align_up(1, 0x80000000), std::optional<std::uint32_t>(0x80000000u));
  EXPECT_EQ(checked_align_up(0x80000001, 0x80000000), std::nullopt);
  EXPECT_THROW(align_up(0xFFFFFFF1, 0x10), InternalError);
  // Alignments that are not a nonzero power of two are programming errors.
  EXPECT_THROW(align_up(4, 0), InternalError);
  // 12 is a multiple of 4 but not a power of two, so a test for divisibility alone would not catch
  // it.
  EXPECT_THROW(align_up(4, 12), InternalError);
  EXPECT_THROW(align_down(4, 0), InternalError);
  EXPECT_THROW(checked_align_up(4, 3), InternalError);
}

TEST(Address, RangesOverlap) {
  struct Case {
    std::uint32_t a, b, c, d;
    bool overlap;
  };
  // Ranges are half-open, so 0..4 and 4..8 only touch. An empty range counts as overlapping when
  // strictly inside another, as 5..5 in 0..10, but not at its edge, as 10..10.
  const Case cases[] = {
      {0, 4, 4, 8, false}, {0, 5, 4, 8, true},     {4, 8, 0, 5, true},
      {5, 5, 0, 10, true}, {0, 10, 10, 10, false}, {0, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ranges_overlap(c.a, c.b, c.c, c.d), c.overlap) << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
}

TEST(Address, AllocationRange) {
  EXPECT_EQ(allocation_range(Allocation{.address = 0x60000, .size = 4}),
            Result<AddressRange>(AddressRange{0x60000, 0x60004}));
  EXPECT_EQ(allocation_range(Allocation{.address = 0xFFFFFFF0, .size = 0xF}),
            Result<AddressRange>(AddressRange{0xFFFFFFF0, 0xFFFFFFFF}));
  // One byte more than the case above puts the exclusive end at 0x100000000, which must be an
  // error and not wrap to 0.
  const auto overflow = allocation_range(Allocation{.address = 0xFFFFFFF0, .size = 0x10});
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().message(), "allocation address overflow");
}

}  // namespace
