/*
 * Tests the search for tile memory that can hold executable code, from the list of free regions,
 * through the first region large enough for a request, to one base address for a whole graph. The
 * free regions are what remains after the runtime, the allocations and other reserved ranges have
 * claimed every memory element they touch; the expected values show elements of 0x4000 bytes. Two
 * tables drive the per-tile functions, and the graph tests build small schedules by hand. A
 * randomised test at the end compares the regions with a simple element-by-element model.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "quarn/runtime/executable_placement.hpp"

namespace {

using quarn_compiler::Allocation;
using quarn_runtime::AddressRange;
using quarn_runtime::executable_region_base;
using quarn_runtime::executable_region_base_for_tile;
using quarn_runtime::executable_regions_for_tile;
using quarn_runtime::ExecutableGraph;
using Ranges = std::vector<AddressRange>;

// The regions of a tile with no allocations and the runtime ending at its base.
const Ranges kDefaultRegions{{0x58000, 0x80000}, {0x88000, 0xE8000}};

// One call of `executable_regions_for_tile` and the regions it must return.
struct RegionCase {
  // Becomes part of the test's name, so it must be unique in its table and contain only letters
  // and digits.
  std::string name;
  Ranges allocations;
  // The runtime occupies memory from 0x58000 up to here. An end at or below that base, such as 0
  // or 0x54001, takes nothing away from the default regions.
  std::uint32_t runtime_end;
  // Passed as a separate argument, but claims whole elements just as the allocations do.
  Ranges additional;
  // In ascending order, since the test compares the whole list.
  Ranges expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes, so it has to stay in the namespace of the type.
void PrintTo(const RegionCase& test, std::ostream* out) { *out << test.name; }

class ExecutableRegions : public testing::TestWithParam<RegionCase> {};

// Success is asserted before the result is dereferenced, so an unexpected error ends the case with
// its message.
TEST_P(ExecutableRegions, MatchExpectedIntervals) {
  const RegionCase& test = GetParam();
  const auto regions = executable_regions_for_tile(test.allocations, test.runtime_end, test.additional);
  ASSERT_TRUE(regions.has_value()) << regions.error().message();
  EXPECT_EQ(*regions, test.expected);
}

// The gap from 0x80000 to 0x88000 in the expected lists is the interleaved block, which never
// holds code. In RuntimeEndRoundsUpToElement the runtime end 0x5A000 rounds up to 0x5C000, and the
// four bytes at 0x60000 claim everything up to 0x64000. In OverlappingAndNestedRangesMerge the
// highest end, 0x74001, rounds up to 0x78000, which leaves 0x58000 to 0x60000 and 0x78000 to
// 0x80000 below the block.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutableRegions,
    testing::Values(
        RegionCase{"NoAllocations", {}, 0x58000, {}, kDefaultRegions},
        RegionCase{"RuntimeEndZeroReservesNothing", {}, 0, {}, kDefaultRegions},
        RegionCase{"RuntimeEndInsideLowBlock", {}, 0x54001, {}, kDefaultRegions},
        RegionCase{"RuntimeEndRoundsUpToElement",
                   {{0x60000, 0x60004}},
                   0x5A000,
                   {},
                   {{0x5C000, 0x60000}, {0x64000, 0x80000}, {0x88000, 0xE8000}}},
        RegionCase{"OneByteClaimsWholeElement",
                   {{0x5C001, 0x5C002}},
                   0x58000,
                   {},
                   {{0x58000, 0x5C000}, {0x60000, 0x80000}, {0x88000, 0xE8000}}},
        RegionCase{"RuntimeUpToInterleavedBlock", {}, 0x7F001, {}, {{0x88000, 0xE8000}}},
        RegionCase{"AdditionalRangeClipsLastRegion", {}, 0x58000, {{0xE0000, 0xF0000}},
                   {{0x58000, 0x80000}, {0x88000, 0xE0000}}},
        RegionCase{"RangeAboveMemoryChangesNothing", {}, 0x58000, {{0xE8000, 0xF0000}}, kDefaultRegions},
        RegionCase{"RangeBelowMemoryChangesNothing", {{0x1000, 0x2000}}, 0x58000, {}, kDefaultRegions},
        RegionCase{"OverlappingAndNestedRangesMerge",
                   {{0x60000, 0x70000}, {0x64000, 0x66000}, {0x6FFFF, 0x74001}},
                   0x58000,
                   {{0x61000, 0x62000}},
                   {{0x58000, 0x60000}, {0x78000, 0x80000}, {0x88000, 0xE8000}}},
        RegionCase{"AllocationsFillMemory", {{0x4C000, 0xE8000}}, 0x58000, {}, {}},
        // An empty range may not lie strictly inside a region: off an element
        // boundary it claims its element, on a boundary it splits a region.
        RegionCase{"EmptyRangeInsideElement",
                   {{0x5C001, 0x5C001}},
                   0x58000,
                   {},
                   {{0x58000, 0x5C000}, {0x60000, 0x80000}, {0x88000, 0xE8000}}},
        RegionCase{"EmptyRangeOnBoundary",
                   {{0x60000, 0x60000}},
                   0x58000,
                   {},
                   {{0x58000, 0x60000}, {0x60000, 0x80000}, {0x88000, 0xE8000}}},
        // An inverted range reads as the empty range at its start, so the
        // regions never overlap.
        RegionCase{"InvertedRangeIsEmptyAtStart",
                   {},
                   0x58000,
                   {{0x70000, 0x60000}},
                   {{0x58000, 0x70000}, {0x70000, 0x80000}, {0x88000, 0xE8000}}},
        // Ends within one element of 0xFFFFFFFF do not wrap.
        RegionCase{"RangeToTopOfAddressSpace", {}, 0x58000, {{0xE0000, 0xFFFFFFFF}},
                   {{0x58000, 0x80000}, {0x88000, 0xE0000}}},
        RegionCase{"RangeFromInsideMemoryToTop", {{0x60001, 0xFFFFC001}}, 0x58000, {}, {{0x58000, 0x60000}}},
        RegionCase{"RangeNearTopAboveMemory", {{0xFFFFC001, 0xFFFFFFFF}}, 0x58000, {{0xFFFFFFFF, 0xFFFFFFFF}},
                   kDefaultRegions}),
    [](const testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

// One call of `executable_region_base_for_tile` with either the base it must return or the error
// it must report.
struct BaseCase {
  std::string name;
  Ranges allocations;
  // Shows up in the error text only: a number gives "tile 5", no value gives "common".
  std::optional<std::uint16_t> tile;
  std::uint32_t runtime_end;
  // In bytes, rounded up to whole elements before the search; the error text quotes the rounded
  // size.
  std::uint32_t required_size;
  Ranges additional;
  std::optional<std::uint32_t> base;  // absent: the call fails with `message`
  // Compared in full when `base` is absent, and left empty otherwise.
  std::string message;
};

void PrintTo(const BaseCase& test, std::ostream* out) { *out << test.name; }

class ExecutableRegionBase : public testing::TestWithParam<BaseCase> {};

// A case checks either the address or the message, depending on whether `base` is set.
TEST_P(ExecutableRegionBase, FirstFitOrMessage) {
  const BaseCase& test = GetParam();
  const auto base =
      executable_region_base_for_tile(test.allocations, test.tile, test.runtime_end, test.required_size, test.additional);
  if (test.base) {
    ASSERT_TRUE(base.has_value()) << base.error().message();
    EXPECT_EQ(*base, *test.base);
  } else {
    // The streamed `*base` is evaluated only if the assertion fails, which is when `base` does
    // hold a value.
    ASSERT_FALSE(base.has_value()) << "placed at " << *base;
    EXPECT_EQ(base.error().message(), test.message);
  }
}

// The first default region has 0x28000 bytes: a request of that size fits at 0x58000, and one byte
// more rounds up to 0x2C000 and moves to 0x88000. In the failing cases 0x60001 rounds up to
// 0x64000, or 409600 bytes. The two regions have 557056 bytes together, but the larger has only
// 393216, and code has to lie in one piece. Even a request for zero bytes needs some region to
// exist, as NoRegionsAtAll shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutableRegionBase,
    testing::Values(
        BaseCase{"ZeroBytesTakeLowestRegion", {}, std::nullopt, 0x58000, 0, {}, 0x58000, ""},
        BaseCase{"ExactFitInFirstRegion", {}, std::nullopt, 0x58000, 0x28000, {}, 0x58000, ""},
        BaseCase{"OneByteMoreSkipsFirstRegion", {}, std::nullopt, 0x58000, 0x28001, {}, 0x88000, ""},
        BaseCase{"RequestRoundedToElements", {{0x60000, 0x60004}}, 3, 0x5A000, 0x4001, {}, 0x64000, ""},
        BaseCase{"AfterRuntimeUpToInterleavedBlock", {}, 1, 0x7F001, 0x4000, {}, 0x88000, ""},
        BaseCase{"CommonLabel", {}, std::nullopt, 0x58000, 0x60001, {}, std::nullopt,
                 "no common tile-memory interval can hold 409600 bytes of executable code: 557056 executable bytes "
                 "free, 393216-byte largest gap"},
        BaseCase{"TileLabel", {}, 5, 0x58000, 0x60001, {}, std::nullopt,
                 "no tile 5 tile-memory interval can hold 409600 bytes of executable code: 557056 executable bytes "
                 "free, 393216-byte largest gap"},
        BaseCase{"NoRegionsAtAll", {{0x4C000, 0xE8000}}, 0, 0x58000, 0, {}, std::nullopt,
                 "no tile 0 tile-memory interval can hold 0 bytes of executable code: 0 executable bytes free, 0-byte "
                 "largest gap"},
        // A request within one element of 0xFFFFFFFF rounds up to 2^32 bytes
        // instead of wrapping to 0.
        BaseCase{"RequestNearTopDoesNotWrap", {}, std::nullopt, 0x58000, 0xFFFFFFFF, {}, std::nullopt,
                 "no common tile-memory interval can hold 4294967296 bytes of executable code: 557056 executable "
                 "bytes free, 393216-byte largest gap"}),
    [](const testing::TestParamInfo<BaseCase>& info) { return info.param.name; });

// Builds an allocation of kind `Home` with a fixed lifetime. The last argument is a size, whereas
// the ranges in the tables above give an end address.
Allocation home_allocation(std::uint64_t tensor, std::uint16_t tile, std::uint32_t address, std::uint32_t size) {
  return Allocation{.tensor = quarn_compiler::TensorId{tensor},
                    .tile = tile,
                    .address = address,
                    .size = size,
                    .live_from = 0,
                    .live_until = 1,
                    .kind = quarn_compiler::AllocationKind::Home{}};
}

// The runtime end rounds up to 0x5C000, which leaves a single element below the allocation. A
// request of 0x4001 bytes needs two, so the base moves past the allocation's element to 0x64000.
TEST(ExecutableRegionBaseForGraph, AvoidsTheElementOfEveryAllocation) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 1;
  graph.schedule.allocations = {home_allocation(1, 0, 0x60000, 4)};
  const auto base = executable_region_base(graph, 0x5A000, 0x4001);
  ASSERT_TRUE(base.has_value()) << base.error().message();
  EXPECT_EQ(*base, 0x64000u);
  EXPECT_EQ(*base % quarn_runtime::MEMORY_ELEMENT_SIZE, 0u);
  EXPECT_GE(*base, 0x5C000u);
  // 0x8000 is the request rounded up to two elements, and 0x60000 to 0x64000 is the element that
  // the four-byte allocation claims.
  EXPECT_FALSE(quarn_runtime::ranges_overlap(*base, *base + 0x8000, 0x60000, 0x64000));
}

// Each tile alone would have room lower down: tile 0 at 0x5C000, tile 1 at 0x58000. The graph gets
// one base for all its tiles, so both elements are ruled out and 0x60000 is the first that is free
// on both.
TEST(ExecutableRegionBaseForGraph, PoolsAllocationsOfAllTiles) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 2;
  graph.schedule.allocations = {home_allocation(1, 0, 0x58000, 0x4000), home_allocation(2, 1, 0x5C000, 0x10)};
  const auto base = executable_region_base(graph, 0x58000, 0x4000);
  ASSERT_TRUE(base.has_value()) << base.error().message();
  EXPECT_EQ(*base, 0x60000u);
}

// The graph has a single tile, yet the message says "common" and not "tile 0", because the search
// is made for the graph as a whole.
TEST(ExecutableRegionBaseForGraph, FailureCarriesCommonLabel) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 1;
  const auto base = executable_region_base(graph, 0x58000, 0x60001);
  ASSERT_FALSE(base.has_value());
  EXPECT_EQ(base.error().message(),
            "no common tile-memory interval can hold 409600 bytes of executable code: 557056 executable bytes free, "
            "393216-byte largest gap");
}

// 0xFFFFFFF0 + 0x10 is 2^32, one more than a 32-bit end address can hold.
TEST(ExecutableRegionBaseForGraph, AllocationOverflowEndsTheCall) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 2;
  // A valid allocation first, then the overflowing one; the request itself
  // could never be placed, so the overflow must be reported before placing.
  graph.schedule.allocations = {home_allocation(1, 0, 0x60000, 4), home_allocation(2, 1, 0xFFFFFFF0, 0x10)};
  const auto base = executable_region_base(graph, 0x58000, 0xFFFFFFFF);
  ASSERT_FALSE(base.has_value());
  EXPECT_EQ(base.error().message(), "allocation address overflow");
}

// With non-empty reserved ranges, the regions are exactly the maximal runs of
// memory elements between 0x50000 and the memory end that no reserved range
// touches.
TEST(ExecutableRegionsRandom, AreTheMaximalRunsOfUntouchedElements) {
  constexpr std::uint32_t kElement = quarn_runtime::MEMORY_ELEMENT_SIZE;
  constexpr std::uint32_t kMemoryEnd = 0xE8000;
  // The fixed seed repeats the same rounds on every run, so the round number in a failure message
  // is enough to find the case again.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // The addresses reach past both ends of the usable memory, so some ranges are clipped or have
    // no effect.
    std::uniform_int_distribution<std::uint32_t> address(0x40000, 0xF0000);
    // At least one byte, because an empty range on an element boundary splits a region, which the
    // overlap model below does not reproduce. The longest ranges cover more than two elements.
    std::uniform_int_distribution<std::uint32_t> length(1, 0x9000);
    std::uniform_int_distribution<int> count(0, 8);
    Ranges allocations;
    Ranges additional;
    for (int index = count(random); index > 0; --index) {
      const std::uint32_t start = address(random);
      allocations.push_back({start, start + length(random)});
    }
    for (int index = count(random) / 2; index > 0; --index) {
      const std::uint32_t start = address(random);
      additional.push_back({start, start + length(random)});
    }
    const std::uint32_t runtime_end = std::uniform_int_distribution<std::uint32_t>(0, 0x90000)(random);

    Ranges reserved = allocations;
    reserved.insert(reserved.end(), additional.begin(), additional.end());
    reserved.push_back(quarn_runtime::RESERVED_LOW_BLOCK);
    reserved.push_back(quarn_runtime::INTERLEAVED_BLOCK);
    // With a runtime end at or below its base this range would be empty or inverted, so the model
    // leaves it out.
    if (runtime_end > quarn_runtime::RUNTIME_BASE) reserved.push_back({quarn_runtime::RUNTIME_BASE, runtime_end});
    Ranges expected;
    // The model walks memory one element at a time and drops an element as soon as any reserved
    // range overlaps it, so it needs no sorting, rounding or merging of ranges.
    for (std::uint32_t element = 0x50000; element < kMemoryEnd; element += kElement) {
      bool touched = false;
      for (const AddressRange& range : reserved) {
        touched = touched || quarn_runtime::ranges_overlap(element, element + kElement, range.start, range.end);
      }
      if (touched) continue;
      // An element that starts where the last run ends extends that run. This makes the runs
      // maximal: two neighbouring free elements never end up in separate regions.
      if (!expected.empty() && expected.back().end == element) {
        expected.back().end += kElement;
      } else {
        expected.push_back({element, element + kElement});
      }
    }

    const auto regions = executable_regions_for_tile(allocations, runtime_end, additional);
    ASSERT_TRUE(regions.has_value());
    // Compares order and bounds as well as coverage, so a region split in two fails even if it
    // covers the same bytes.
    ASSERT_EQ(*regions, expected) << "round " << round;
  }
}

}  // namespace
