/*
 * Checks which stretches of tile memory are free for executable code and which base address a
 * request gets. Reserved ranges are widened to whole 0x4000-byte memory elements, and the gaps
 * between them are the regions. A request is rounded up to elements too and takes the lowest
 * region that holds it, or fails with a message giving the free total and largest gap. Tables fix
 * single cases, then random tests compare the results with two plain models, one that tests each
 * element and one that sorts the reserved ranges. The graph-wide call pools the allocations of all
 * tiles, so its base is free on each of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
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

// allocations and additional reserve memory in the same way and differ only in which argument
// carries them. runtime_end is the first address after the runtime and need not lie on an element
// boundary.
struct RegionCase {
  std::string name;
  Ranges allocations;
  std::uint32_t runtime_end;
  Ranges additional;
  Ranges expected;
};

void PrintTo(const RegionCase& test, std::ostream* out) { *out << test.name; }

class ExecutableRegions : public testing::TestWithParam<RegionCase> {};

TEST_P(ExecutableRegions, MatchExpectedIntervals) {
  const RegionCase& test = GetParam();
  const auto regions = executable_regions_for_tile(test.allocations, test.runtime_end, test.additional);
  ASSERT_TRUE(regions.has_value()) << regions.error().message();
  EXPECT_EQ(*regions, test.expected);
}

// Starts round down and ends round up to 0x4000. A runtime end of 0x5A000 becomes 0x5C000, and an
// allocation 0x60000..0x60004 takes 0x60000..0x64000, which leaves 0x5C000..0x60000 between them.
// In the merging case the range 0x6FFFF..0x74001 widens to 0x6C000..0x78000, so free memory
// resumes at 0x78000.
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
        RegionCase{"AdditionalRangeClipsLastRegion",
                   {},
                   0x58000,
                   {{0xE0000, 0xF0000}},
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
        // A range whose start lies above its end, widened, and whose end lies
        // above the cursor would move the cursor backwards (here a region
        // 0x60000..0x80000 would overlap 0x58000..0x70000): it reads as the
        // empty range at its start, which splits there on a boundary ...
        RegionCase{"InvertedRangeAboveCursorIsEmptyAtStart",
                   {},
                   0x58000,
                   {{0x70000, 0x60000}},
                   {{0x58000, 0x70000}, {0x70000, 0x80000}, {0x88000, 0xE8000}}},
        // ... and claims the element holding it off a boundary.
        RegionCase{"InvertedRangeAboveCursorClaimsItsStartElement",
                   {},
                   0x58000,
                   {{0x64010, 0x5C001}},
                   {{0x58000, 0x64000}, {0x68000, 0x80000}, {0x88000, 0xE8000}}},
        // Where the walk does not go backwards it is followed: an inverted
        // range ending at or below the cursor is skipped ...
        RegionCase{"InvertedRangeBelowCursorIsSkipped", {}, 0x58000, {{0x60000, 0x100}}, kDefaultRegions},
        RegionCase{"InvertedRangeEndingBelowAnEarlierRangeIsSkipped",
                   {{0x58000, 0x62000}},
                   0x58000,
                   {{0x70000, 0x60000}},
                   {{0x64000, 0x80000}, {0x88000, 0xE8000}}},
        // ... and one that widening makes an empty range on an element
        // boundary splits the region there, as any empty range does.
        RegionCase{"InvertedRangeWidenedToEmptySplits",
                   {},
                   0x58000,
                   {{0x60010, 0x5C008}},
                   {{0x58000, 0x60000}, {0x60000, 0x80000}, {0x88000, 0xE8000}}},
        // Ends within one element of 0xFFFFFFFF do not wrap.
        RegionCase{"RangeToTopOfAddressSpace",
                   {},
                   0x58000,
                   {{0xE0000, 0xFFFFFFFF}},
                   {{0x58000, 0x80000}, {0x88000, 0xE0000}}},
        RegionCase{"RangeFromInsideMemoryToTop", {{0x60001, 0xFFFFC001}}, 0x58000, {}, {{0x58000, 0x60000}}},
        RegionCase{"RangeNearTopAboveMemory",
                   {{0xFFFFC001, 0xFFFFFFFF}},
                   0x58000,
                   {{0xFFFFFFFF, 0xFFFFFFFF}},
                   kDefaultRegions}),
    [](const testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

// An absent tile selects the word "common" in the failure message and a present one its number;
// the tile does not affect where the code goes. message is compared only when base is absent.
struct BaseCase {
  std::string name;
  Ranges allocations;
  std::optional<std::uint16_t> tile;
  std::uint32_t runtime_end;
  std::uint32_t required_size;
  Ranges additional;
  std::optional<std::uint32_t> base;  // absent: the call fails with `message`
  std::string message;
};

void PrintTo(const BaseCase& test, std::ostream* out) { *out << test.name; }

class ExecutableRegionBase : public testing::TestWithParam<BaseCase> {};

TEST_P(ExecutableRegionBase, FirstFitOrMessage) {
  const BaseCase& test = GetParam();
  const auto base = executable_region_base_for_tile(test.allocations, test.tile, test.runtime_end,
                                                    test.required_size, test.additional);
  // Tests whether a base is expected, not its value, so the two outcomes are kept apart by the
  // optional alone.
  if (test.base) {
    ASSERT_TRUE(base.has_value()) << base.error().message();
    EXPECT_EQ(*base, *test.base);
  } else {
    ASSERT_FALSE(base.has_value()) << "placed at " << *base;
    EXPECT_EQ(base.error().message(), test.message);
  }
}

// A request of 0x28000 fills the first region exactly, but 0x28001 rounds to 0x2C000 and moves on
// to 0x88000. With the runtime ending at 0x5A000, 0x4001 bytes round to 0x8000, so the 0x4000-byte
// gap at 0x5C000 is passed over for 0x64000. Messages give the rounded size: 0x60001 becomes
// 409600. Zero bytes fit in any region but still fail when there is none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutableRegionBase,
    testing::Values(
        BaseCase{"ZeroBytesTakeLowestRegion", {}, std::nullopt, 0x58000, 0, {}, 0x58000, ""},
        BaseCase{"ExactFitInFirstRegion", {}, std::nullopt, 0x58000, 0x28000, {}, 0x58000, ""},
        BaseCase{"OneByteMoreSkipsFirstRegion", {}, std::nullopt, 0x58000, 0x28001, {}, 0x88000, ""},
        BaseCase{"RequestRoundedToElements", {{0x60000, 0x60004}}, 3, 0x5A000, 0x4001, {}, 0x64000, ""},
        BaseCase{"AfterRuntimeUpToInterleavedBlock", {}, 1, 0x7F001, 0x4000, {}, 0x88000, ""},
        BaseCase{"CommonLabel",
                 {},
                 std::nullopt,
                 0x58000,
                 0x60001,
                 {},
                 std::nullopt,
                 "no common tile-memory interval can hold 409600 bytes of executable code: 557056 executable "
                 "bytes "
                 "free, 393216-byte largest gap"},
        BaseCase{"TileLabel",
                 {},
                 5,
                 0x58000,
                 0x60001,
                 {},
                 std::nullopt,
                 "no tile 5 tile-memory interval can hold 409600 bytes of executable code: 557056 executable "
                 "bytes "
                 "free, 393216-byte largest gap"},
        BaseCase{"NoRegionsAtAll",
                 {{0x4C000, 0xE8000}},
                 0,
                 0x58000,
                 0,
                 {},
                 std::nullopt,
                 "no tile 0 tile-memory interval can hold 0 bytes of executable code: 0 executable bytes "
                 "free, 0-byte "
                 "largest gap"},
        // A request within one element of 0xFFFFFFFF rounds up to 2^32 bytes
        // instead of wrapping to 0.
        BaseCase{
            "RequestNearTopDoesNotWrap",
            {},
            std::nullopt,
            0x58000,
            0xFFFFFFFF,
            {},
            std::nullopt,
            "no common tile-memory interval can hold 4294967296 bytes of executable code: 557056 executable "
            "bytes free, 393216-byte largest gap"}),
    [](const testing::TestParamInfo<BaseCase>& info) { return info.param.name; });

Allocation home_allocation(std::uint64_t tensor, std::uint16_t tile, std::uint32_t address,
                           std::uint32_t size) {
  return Allocation{.tensor = quarn_compiler::TensorId{tensor},
                    .tile = tile,
                    .address = address,
                    .size = size,
                    .live_from = 0,
                    .live_until = 1,
                    .kind = quarn_compiler::AllocationKind::Home{}};
}

TEST(ExecutableRegionBaseForGraph, AvoidsTheElementOfEveryAllocation) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 1;
  // Four bytes are enough to take the whole element 0x60000..0x64000 away from code.
  graph.schedule.allocations = {home_allocation(1, 0, 0x60000, 4)};
  const auto base = executable_region_base(graph, 0x5A000, 0x4001);
  ASSERT_TRUE(base.has_value()) << base.error().message();
  EXPECT_EQ(*base, 0x64000u);
  // These three lines state the rule behind the number: aligned to an element, above the rounded
  // runtime end, and clear of the allocation's element. The 0x8000 is the request of 0x4001
  // rounded up.
  EXPECT_EQ(*base % quarn_runtime::MEMORY_ELEMENT_SIZE, 0u);
  EXPECT_GE(*base, 0x5C000u);
  EXPECT_FALSE(quarn_runtime::ranges_overlap(*base, *base + 0x8000, 0x60000, 0x64000));
}

TEST(ExecutableRegionBaseForGraph, PoolsAllocationsOfAllTiles) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 2;
  // Tile 0 alone would allow 0x5C000 and tile 1 alone 0x58000. Code placed at one address on both
  // has to avoid the two together, which leaves 0x60000.
  graph.schedule.allocations = {home_allocation(1, 0, 0x58000, 0x4000), home_allocation(2, 1, 0x5C000, 0x10)};
  const auto base = executable_region_base(graph, 0x58000, 0x4000);
  ASSERT_TRUE(base.has_value()) << base.error().message();
  EXPECT_EQ(*base, 0x60000u);
}

TEST(ExecutableRegionBaseForGraph, FailureCarriesCommonLabel) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 1;
  // The size is one byte more than the largest region, 0x60000, so the request fails although the
  // free total of 557056 bytes would cover it.
  const auto base = executable_region_base(graph, 0x58000, 0x60001);
  ASSERT_FALSE(base.has_value());
  EXPECT_EQ(base.error().message(),
            "no common tile-memory interval can hold 409600 bytes of executable code: 557056 executable "
            "bytes free, "
            "393216-byte largest gap");
}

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
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::uniform_int_distribution<std::uint32_t> address(0x40000, 0xF0000);
    // Lengths start at 1 because an empty range inside a region would split it, which a test of
    // touched elements cannot show. The longest, 0x9000, is more than two elements.
    std::uniform_int_distribution<std::uint32_t> length(1, 0x9000);
    std::uniform_int_distribution<int> count(0, 8);
    // The two lists are drawn separately but must have the same effect, so both go into reserved
    // below.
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
    // A runtime end at or below the base reserves nothing, so no range is added. This keeps empty
    // and inverted ranges out of the overlap test.
    if (runtime_end > quarn_runtime::RUNTIME_BASE)
      reserved.push_back({quarn_runtime::RUNTIME_BASE, runtime_end});
    Ranges expected;
    // Elements are walked in rising order, so the runs come out sorted and a new free element can
    // only extend the last one.
    for (std::uint32_t element = 0x50000; element < kMemoryEnd; element += kElement) {
      bool touched = false;
      for (const AddressRange& range : reserved) {
        touched =
            touched || quarn_runtime::ranges_overlap(element, element + kElement, range.start, range.end);
      }
      if (touched) continue;
      // The last run is extended only if it ends exactly where this element begins. After a
      // touched element the ends differ and a new run starts, which makes the runs maximal.
      if (!expected.empty() && expected.back().end == element) {
        expected.back().end += kElement;
      } else {
        expected.push_back({element, element + kElement});
      }
    }

    const auto regions = executable_regions_for_tile(allocations, runtime_end, additional);
    ASSERT_TRUE(regions.has_value());
    ASSERT_EQ(*regions, expected) << "round " << round;
  }
}

// The region walk as first written: every reserved range widened to whole
// elements, all sorted by (start, end) and merged from the first element
// boundary above RESERVED_HEAD. A widened range whose start lies above its
// end and that is not skipped would move the cursor backwards; it counts as
// the empty range at its start.
Ranges regions_by_sorting(const Ranges& allocations, std::uint32_t runtime_end, const Ranges& additional) {
  constexpr std::uint64_t kElement = quarn_runtime::MEMORY_ELEMENT_SIZE;
  constexpr std::uint64_t kMemoryEnd = 0xE8000;
  // Works in 64 bits, so an end such as 0xFFFFFFFF rounds up to 2^32 instead of wrapping to 0.
  const auto up = [](std::uint64_t value) { return (value + kElement - 1) / kElement * kElement; };
  // The runtime range is added without a check. If runtime_end lies below the base the range is
  // inverted, and the walk deals with it like any other.
  Ranges reserved{quarn_runtime::RESERVED_HEAD,
                  quarn_runtime::RESERVED_LOW_BLOCK,
                  quarn_runtime::INTERLEAVED_BLOCK,
                  {quarn_runtime::RUNTIME_BASE, runtime_end}};
  reserved.insert(reserved.end(), allocations.begin(), allocations.end());
  reserved.insert(reserved.end(), additional.begin(), additional.end());
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> widened;  // start, end, empty end
  for (const AddressRange& range : reserved) {
    // The third value is the start rounded up, the end of an empty range placed at the start. It
    // equals the widened start on a boundary and lies one element higher off it: 0x64010 gives
    // 0x64000 and 0x68000.
    widened.emplace_back(range.start / kElement * kElement, up(range.end), up(range.start));
  }
  std::sort(widened.begin(), widened.end());
  std::uint64_t cursor = up(quarn_runtime::RESERVED_HEAD.end);
  Ranges regions;
  for (auto [start, end, empty_end] : widened) {
    // This test uses the end as given and so must come before the replacement below. The range
    // 0x60000..0x100 ends under the cursor and is dropped here; replacing its end first would
    // split the region at 0x60000.
    if (end <= cursor || start >= kMemoryEnd) continue;
    // For 0x70000..0x60000 with the cursor at 0x58000 the end becomes 0x70000. The region
    // 0x58000..0x70000 is pushed and the cursor moves to 0x70000, so the next region starts there
    // without overlapping it.
    if (start > end) end = empty_end;
    // An empty range on a boundary gets here too and pushes the region before it, leaving the
    // cursor at that boundary. This is how one free stretch becomes two adjoining regions, which
    // are not merged again.
    if (cursor < start) {
      regions.push_back(
          {static_cast<std::uint32_t>(cursor), static_cast<std::uint32_t>(std::min(start, kMemoryEnd))});
    }
    // The maximum keeps the cursor from moving back when a range lies inside an earlier, longer
    // one.
    cursor = up(std::max(cursor, end));
  }
  // What is left above the last reserved range is free up to the end of memory. Nothing is added
  // if the cursor has already reached it.
  if (cursor < kMemoryEnd)
    regions.push_back({static_cast<std::uint32_t>(cursor), static_cast<std::uint32_t>(kMemoryEnd)});
  return regions;
}

// First fit over `regions` as the header describes it: the base, or the
// failure message.
std::pair<std::optional<std::uint32_t>, std::string> first_fit_of(const Ranges& regions,
                                                                  std::optional<std::uint16_t> tile,
                                                                  std::uint32_t required_size) {
  constexpr std::uint64_t kElement = quarn_runtime::MEMORY_ELEMENT_SIZE;
  // Widened to 64 bits before rounding, so 0xFFFFFFFF becomes 4294967296 rather than 0, which
  // would fit in the first region.
  const std::uint64_t required = (std::uint64_t{required_size} + kElement - 1) / kElement * kElement;
  std::uint64_t free = 0;
  std::uint64_t largest = 0;
  for (const AddressRange& region : regions) {
    // Regions are in address order, so the first that is large enough is also the lowest. A
    // rounded size of 0 takes the first region there is.
    if (region.end - region.start >= required) return {region.start, ""};
    // Only regions that were too small are added, so on failure the two numbers cover the whole
    // list, and with no regions both are 0.
    free += region.end - region.start;
    largest = std::max<std::uint64_t>(largest, region.end - region.start);
  }
  return {std::nullopt, "no " + (tile ? "tile " + std::to_string(*tile) + " " : std::string("common ")) +
                            "tile-memory interval can hold " + std::to_string(required) +
                            " bytes of executable code: " + std::to_string(free) +
                            " executable bytes free, " + std::to_string(largest) + "-byte largest gap"};
}

// Random reserved ranges of every shape (empty, inverted, on and off element
// boundaries, below and above tile memory, reaching the top of the address
// space) give the same regions, bases and messages as the sorting walk.
TEST(ExecutableRegionsRandom, SameAsSortingEveryRange) {
  constexpr std::uint32_t kElement = quarn_runtime::MEMORY_ELEMENT_SIZE;
  std::mt19937 random(11);
  const auto pick = [&random](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  // Half of the draws are spread evenly; the rest aim at element boundaries, at points 0x1000 to
  // 0x3000 past one, and at the top of the address space, where rounding is most likely to go
  // wrong.
  const auto address = [&]() -> std::uint32_t {
    switch (pick(0, 5)) {
      case 0:
        return kElement * pick(0x48000 / kElement, 0xF0000 / kElement);  // on a boundary
      case 1:
        return kElement * pick(0x48000 / kElement, 0xF0000 / kElement) + pick(1, 3) * 0x1000;
      case 2:
        // The span of 0x5000 is more than one element, so the rounded end is 2^32 for some draws
        // and a lower boundary for others.
        return 0xFFFFFFFF - pick(0, 0x5000);  // near the top
      default:
        return pick(0x40000, 0xF0000);
    }
  };
  const auto range = [&]() -> AddressRange {
    const std::uint32_t start = address();
    switch (pick(0, 5)) {
      case 0:
        return {start, start};  // empty
      case 1:
        // The amount taken off is limited to start, so the subtraction cannot wrap below zero and
        // turn the range the right way round.
        return {start, start - std::min(start, pick(1, 0x9000))};  // inverted
      case 2:
        return {start, address()};  // either way round
      default:
        // The length is limited to the room left below 0xFFFFFFFF, so a start near the top does
        // not wrap into an inverted range by accident.
        return {start, start + std::min(0xFFFFFFFF - start, pick(1, 0x9000))};
    }
  };
  for (int round = 0; round < 2000; ++round) {
    Ranges allocations;
    Ranges additional;
    for (std::uint32_t index = pick(0, 10); index > 0; --index) allocations.push_back(range());
    for (std::uint32_t index = pick(0, 4); index > 0; --index) additional.push_back(range());
    // A third of the runs take the runtime end from address, which also gives values past tile
    // memory; the others stay between 0 and 0x90000.
    const std::uint32_t runtime_end = pick(0, 2) == 0 ? address() : pick(0, 0x90000);
    const Ranges expected = regions_by_sorting(allocations, runtime_end, additional);

    const auto regions = executable_regions_for_tile(allocations, runtime_end, additional);
    ASSERT_TRUE(regions.has_value());
    ASSERT_EQ(*regions, expected) << "round " << round;

    // A quarter of the requests are close to 2^32 and must fail, which tests the message. The
    // others, up to 0x40000, may fit in either region, in one only, or in none.
    const std::uint32_t required_size = pick(0, 3) == 0 ? 0xFFFFFFFF - pick(0, 0x4000) : pick(0, 0x40000);
    const std::optional<std::uint16_t> tile =
        pick(0, 1) == 0 ? std::nullopt
                        : std::optional<std::uint16_t>(static_cast<std::uint16_t>(pick(0, 1471)));
    const auto base =
        executable_region_base_for_tile(allocations, tile, runtime_end, required_size, additional);
    // The model searches the expected regions, which were just shown to equal the real ones, so a
    // difference here comes from the rounding, the choice of region or the message.
    const auto [expected_base, message] = first_fit_of(expected, tile, required_size);
    if (expected_base) {
      ASSERT_TRUE(base.has_value()) << "round " << round << ": " << base.error().message();
      ASSERT_EQ(*base, *expected_base) << "round " << round;
    } else {
      ASSERT_FALSE(base.has_value()) << "round " << round;
      ASSERT_EQ(base.error().message(), message) << "round " << round;
    }

    // The graph-wide base pools the allocations of all tiles.
    ExecutableGraph graph;
    graph.schedule.tile_count = 4;
    // Holds just the ranges that also go into the graph, so that the model and the call see the
    // same input.
    Ranges pooled;
    for (const AddressRange& reserved : allocations) {
      // An inverted range cannot be written as an address and a size, because the unsigned
      // difference would wrap to a huge number. Empty ranges stay in as allocations of size 0.
      if (reserved.end < reserved.start) continue;  // an allocation has a size
      pooled.push_back(reserved);
      // The tile is drawn at random because it must not matter: the expected result comes from the
      // pooled list without any tile. Address plus size gives back the old end, which fits in 32
      // bits, so the overflow error is not triggered.
      graph.schedule.allocations.push_back(home_allocation(1, static_cast<std::uint16_t>(pick(0, 3)),
                                                           reserved.start, reserved.end - reserved.start));
    }
    const auto common = executable_region_base(graph, runtime_end, required_size);
    // This call takes no additional ranges and no tile, so the model gets an empty list and the
    // "common" label.
    const auto [expected_common, common_message] =
        first_fit_of(regions_by_sorting(pooled, runtime_end, {}), std::nullopt, required_size);
    if (expected_common) {
      ASSERT_TRUE(common.has_value()) << "round " << round << ": " << common.error().message();
      ASSERT_EQ(*common, *expected_common) << "round " << round;
    } else {
      ASSERT_FALSE(common.has_value()) << "round " << round;
      ASSERT_EQ(common.error().message(), common_message) << "round " << round;
    }
  }
}

}  // namespace
