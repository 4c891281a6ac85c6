/*
 * Checks how static data is placed in a tile's memory, both for one region at a time and for many
 * objects packed together. The table-driven cases hand reserved ranges and a request to the
 * placement call, then compare the address, the merged ranges or the exact error text. The random
 * tests build inputs from fixed seeds and run them through the packer and through a plain scan
 * that serves as the reference, expecting equal results down to the message. After a successful
 * comparison they also check alignment, memory bounds and overlap directly, so a mistake shared by
 * both implementations can still show. Ranges are half-open, so one may begin exactly where
 * another ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "packing_scan.hpp"
#include "quarn/runtime/static_data_placement.hpp"

namespace {

using quarn_runtime::AddressRange;
using quarn_runtime::data_region_base_for_tile;
using quarn_runtime::pack_data_objects_for_tile;
using quarn_runtime::PackedDataObjects;
using Ranges = std::vector<AddressRange>;
using Relocations = std::map<std::uint32_t, std::uint32_t>;

// ---------------------------------------------------------------------------
// Single data region.

struct RegionCase {
  // Doubles as the suffix of the generated test name, so it must be unique within the suite and
  // hold only characters GoogleTest accepts in a name, which rules out spaces and hyphens.
  std::string name;
  Ranges allocations;
  std::uint16_t tile;
  std::uint32_t runtime_end;
  std::uint32_t size;
  std::uint32_t alignment;
  // Ranges to avoid on top of the allocations, typically regions handed out by earlier calls.
  Ranges additional;
  std::optional<std::uint32_t> base;  // absent: the call fails with `message`
  // Compared in full, figures included, when `base` is absent; successful cases leave it empty and
  // it is not looked at.
  std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its type. Without it a failing case would be printed as a dump of raw bytes.
void PrintTo(const RegionCase& test, std::ostream* out) { *out << test.name; }

class DataRegionBase : public testing::TestWithParam<RegionCase> {};

// Runs one table row and branches on whether the row expects an address. The streamed operands are
// evaluated only when the assertion fails, so `base.error()` is read only if there is no value,
// and `*base` only if there is one.
TEST_P(DataRegionBase, FirstFitOrMessage) {
  const RegionCase& test = GetParam();
  const auto base = data_region_base_for_tile(test.allocations, test.tile, test.runtime_end, test.size,
                                              test.alignment, test.additional);
  if (test.base) {
    ASSERT_TRUE(base.has_value()) << base.error().message();
    EXPECT_EQ(*base, *test.base);
  } else {
    ASSERT_FALSE(base.has_value()) << "placed at " << *base;
    EXPECT_EQ(base.error().message(), test.message);
  }
}

// One text covers both kinds of bad argument, so the rows for a zero size, an alignment of 3 and
// an alignment of 0 all expect it.
const std::string kInvalidRequest = "data region size must be nonzero and alignment must be a power of two";

// The region goes to the lowest aligned address with enough room. In GapAfterRuntime, 16 bytes at
// 0x59000 end at 0x59010, before the allocation at 0x59014. Once that region is passed back, only
// 4 bytes remain there, so the next one starts at 0x5A014. Gaps are measured from the aligned
// address: in LargeAlignmentRangeToTop, 0x4C018 rounds up to 0x50000 and leaves nothing of the
// first gap, hence 0 free bytes. EndOverflows adds 0xFFFFFFFF to a start near 0x4C018, which does
// not fit in 32 bits and gets its own message instead of the no-room one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataRegionBase,
    testing::Values(
        RegionCase{
            "GapAfterRuntime", {{0x4C008, 0x50000}, {0x59014, 0x5A014}}, 0, 0x59000, 16, 4, {}, 0x59000, ""},
        RegionCase{"EarlierRegionPassedBack",
                   {{0x4C008, 0x50000}, {0x59014, 0x5A014}},
                   0,
                   0x59000,
                   16,
                   4,
                   {{0x59000, 0x59010}},
                   0x5A014,
                   ""},
        RegionCase{"RightAfterReservedHead", {}, 0, 0x58000, 16, 8, {}, 0x4C018, ""},
        RegionCase{"AlignmentFromMemoryBase", {}, 0, 0x58000, 16, 0x100, {}, 0x4C100, ""},
        RegionCase{"InterleavedBlockIsNotReserved", {{0x4C000, 0x80000}}, 0, 0x58000, 16, 4, {}, 0x80000, ""},
        RegionCase{"ExactFitAtMemoryEnd", {{0x4C000, 0xE7FF0}}, 0, 0x58000, 16, 4, {}, 0xE7FF0, ""},
        RegionCase{"NoRoom",
                   {{0x4C018, 0xE7FF8}},
                   7,
                   0x58000,
                   16,
                   4,
                   {},
                   std::nullopt,
                   "no tile-memory interval can hold 16 bytes of static data on tile 7: 8 free bytes, 8-byte "
                   "largest "
                   "gap"},
        // Free and largest add up every gap the scan saw: 0x3FE8 before the
        // low block, 8 at the end of memory.
        RegionCase{"NoRoomFiguresOverAllGaps",
                   {{0x58000, 0xE7FF8}},
                   2,
                   0x58000,
                   0x4000,
                   8,
                   {},
                   std::nullopt,
                   "no tile-memory interval can hold 16384 bytes of static data on tile 2: 16368 free bytes, "
                   "16360-byte largest gap"},
        RegionCase{"SizeZero", {}, 0, 0x58000, 0, 4, {}, std::nullopt, kInvalidRequest},
        RegionCase{"AlignmentThree", {}, 0, 0x58000, 16, 3, {}, std::nullopt, kInvalidRequest},
        RegionCase{"AlignmentZero", {}, 0, 0x58000, 16, 0, {}, std::nullopt, kInvalidRequest},
        RegionCase{
            "EndOverflows", {}, 0, 0x58000, 0xFFFFFFFF, 4, {}, std::nullopt, "data region address overflow"},
        // A range ending within the alignment of 0xFFFFFFFF moves the scan to
        // 2^32 instead of wrapping to 0, so nothing is placed past its start.
        RegionCase{"RangeToTopDoesNotWrap",
                   {{0x4C000, 0x60000}},
                   2,
                   0x58000,
                   16,
                   8,
                   {{0x60000, 0xFFFFFFFD}},
                   std::nullopt,
                   "no tile-memory interval can hold 16 bytes of static data on tile 2: 0 free bytes, 0-byte "
                   "largest "
                   "gap"},
        RegionCase{
            "LargeAlignmentRangeToTop",
            {},
            0,
            0x58000,
            0x10000,
            0x10000,
            {{0x60000, 0xFFFFFFFF}},
            std::nullopt,
            "no tile-memory interval can hold 65536 bytes of static data on tile 0: 0 free bytes, 0-byte "
            "largest gap"},
        // An inverted range is used as given: the region may span it, and does
        // not overlap it in the sense of ranges_overlap.
        RegionCase{"InvertedRangeUsedAsGiven",
                   {{0x4C000, 0x60000}},
                   0,
                   0x58000,
                   0x200,
                   4,
                   {{0x60100, 0x60000}},
                   0x60000,
                   ""}),
    [](const testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

// Follows a caller that asks for 40 regions in turn and passes the earlier ones back through
// `placed`. The gap 0x59000..0x59014 holds 20 bytes, too few for 0x30, so the first region lands
// at 0x5A014 rounded up to 0x5A020. It ends at 0x5A050, already a multiple of 0x10, so the second
// follows without padding. The checks state properties rather than these addresses.
TEST(DataRegionBaseCallingPattern, SuccessiveRegionsAvoidEachOther) {
  const Ranges allocations{{0x4C008, 0x50000}, {0x59014, 0x5A014}};
  Ranges placed;
  for (int index = 0; index < 40; ++index) {
    const auto base = data_region_base_for_tile(allocations, 0, 0x59000, 0x30, 0x10, placed);
    ASSERT_TRUE(base.has_value()) << base.error().message();
    const AddressRange region{*base, *base + 0x30};
    EXPECT_EQ(region.start % 0x10, 0u);
    EXPECT_GE(region.start, quarn_runtime::TILE_MEMORY_BASE);
    EXPECT_LE(region.end, 0xE8000u);
    // Rebuilt in each round because `placed` has grown. The fixed reservations are added by hand:
    // the call is not given them as arguments, yet has to respect them.
    Ranges reserved = allocations;
    reserved.insert(reserved.end(), placed.begin(), placed.end());
    reserved.push_back(quarn_runtime::RESERVED_HEAD);
    reserved.push_back(quarn_runtime::RESERVED_LOW_BLOCK);
    reserved.push_back({quarn_runtime::RUNTIME_BASE, 0x59000});
    for (const AddressRange& range : reserved) {
      EXPECT_FALSE(quarn_runtime::ranges_overlap(region.start, region.end, range.start, range.end))
          << "region at " << region.start << " overlaps " << range;
    }
    // This must come after the overlap checks, or the region would be compared with itself. It is
    // also the only argument that changes between calls, so without it the next request would be
    // the same as this one.
    placed.push_back(region);
  }
}

// ---------------------------------------------------------------------------
// Packing many objects.

struct PackCase {
  std::string name;
  Ranges allocations;
  bool allow_interleaved;
  // Objects at their original addresses. The length, end minus start, is what needs room; the
  // start serves as the key in `relocations`.
  Ranges objects;
  Ranges additional;
  // Maps an object's original start to the address it was placed at.
  Relocations relocations;
  // Occupied ranges in ascending order, with touching ones joined, so there can be fewer entries
  // than objects.
  Ranges ranges;
};

void PrintTo(const PackCase& test, std::ostream* out) { *out << test.name; }

class PackDataObjects : public testing::TestWithParam<PackCase> {};

// Tile 0 and a runtime end of 0x58000 are fixed here, so a row describes only the reservations and
// the objects. Relocations and ranges are compared separately because merging hides where one
// object ends and the next begins.
TEST_P(PackDataObjects, PlacesAsExpected) {
  const PackCase& test = GetParam();
  const auto packed = pack_data_objects_for_tile(test.allocations, 0, 0x58000, test.objects,
                                                 test.allow_interleaved, test.additional);
  ASSERT_TRUE(packed.has_value()) << packed.error().message();
  EXPECT_EQ(packed->relocations, test.relocations);
  EXPECT_EQ(packed->ranges, test.ranges);
}

// Objects are placed largest first, each into the tightest gap that holds it. LargestFirst has
// gaps of 64 and 80 bytes and objects of 16 and 64: the 64-byte one fills the first gap exactly
// and the small one goes to 0x90200. Taken in input order, the small one would have claimed the
// 64-byte gap. Starts are aligned to 8, so in AlignmentKeepsRangesApart a 12-byte object ends at
// 0x9000C, the next starts at 0x90010, and the 4 bytes between keep the ranges separate. In
// AdditionalRangesAreReserved the end 0x90041 rounds up to 0x90048.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackDataObjects,
    testing::Values(
        PackCase{"OneObjectPerGap",
                 {{0x4C000, 0x90000}, {0x900A0, 0x90200}, {0x902A0, 0xE8000}},
                 false,
                 {{0x1000, 0x1080}, {0x2000, 0x2080}},
                 {},
                 {{0x1000, 0x90000}, {0x2000, 0x90200}},
                 {{0x90000, 0x90080}, {0x90200, 0x90280}}},
        PackCase{"BestFitBeatsFirstFit",
                 {{0x4C000, 0x90000}, {0x90100, 0x90200}, {0x90240, 0xE8000}},
                 false,
                 {{0x1000, 0x1030}},
                 {},
                 {{0x1000, 0x90200}},
                 {{0x90200, 0x90230}}},
        PackCase{"LargestFirst",
                 {{0x4C000, 0x90000}, {0x90040, 0x90200}, {0x90250, 0xE8000}},
                 false,
                 {{0x1000, 0x1010}, {0x2000, 0x2040}},
                 {},
                 {{0x1000, 0x90200}, {0x2000, 0x90000}},
                 {{0x90000, 0x90040}, {0x90200, 0x90210}}},
        PackCase{"AlignmentKeepsRangesApart",
                 {{0x4C000, 0x90000}, {0x90100, 0xE8000}},
                 false,
                 {{0x1000, 0x100C}, {0x2000, 0x200C}},
                 {},
                 {{0x1000, 0x90000}, {0x2000, 0x90010}},
                 {{0x90000, 0x9000C}, {0x90010, 0x9001C}}},
        PackCase{"TouchingRangesMerge",
                 {{0x4C000, 0x90000}, {0x90100, 0xE8000}},
                 false,
                 {{0x1000, 0x1010}, {0x2000, 0x2010}},
                 {},
                 {{0x1000, 0x90000}, {0x2000, 0x90010}},
                 {{0x90000, 0x90020}}},
        PackCase{"InterleavedAllowed",
                 {{0x4C000, 0x80000}, {0x88000, 0xE8000}},
                 true,
                 {{0x1000, 0x1100}},
                 {},
                 {{0x1000, 0x80000}},
                 {{0x80000, 0x80100}}},
        PackCase{"NoObjects", {}, false, {}, {}, {}, {}},
        // The gap 0x4C018..0x50000 after the reserved head is an exact fit.
        PackCase{
            "GapAfterReservedHead", {}, false, {{0x0, 0x3FE8}}, {}, {{0x0, 0x4C018}}, {{0x4C018, 0x50000}}},
        PackCase{"AdditionalRangesAreReserved",
                 {{0x4C000, 0x90000}, {0x90100, 0xE8000}},
                 false,
                 {{0x1000, 0x1040}},
                 {{0x90000, 0x90041}},
                 {{0x1000, 0x90048}},
                 {{0x90048, 0x90088}}},
        // Equal starts share one key; the object placed last (the smaller) wins.
        PackCase{"EqualStartsLastPlacedWins",
                 {{0x4C000, 0x90000}, {0x90100, 0xE8000}},
                 false,
                 {{0x1000, 0x1010}, {0x1000, 0x1020}},
                 {},
                 {{0x1000, 0x90020}},
                 {{0x90000, 0x90030}}},
        // Equal sizes are placed in input order.
        PackCase{"EqualSizesInInputOrder",
                 {{0x4C000, 0x90000}, {0x90100, 0xE8000}},
                 false,
                 {{0x3000, 0x3010}, {0x1000, 0x1010}, {0x2000, 0x2010}},
                 {},
                 {{0x3000, 0x90000}, {0x1000, 0x90010}, {0x2000, 0x90020}},
                 {{0x90000, 0x90030}}},
        // An empty object takes the tightest gap and yields an empty range.
        PackCase{"EmptyObjectTakesTightestGap",
                 {{0x4C000, 0x90000}, {0x90100, 0x90200}, {0x90240, 0xE8000}},
                 false,
                 {{0x1000, 0x1000}},
                 {},
                 {{0x1000, 0x90200}},
                 {{0x90200, 0x90200}}},
        // A reserved range whose start lies above its end and whose end lies
        // above the cursor would move the cursor backwards: it is the empty
        // range at its start, which splits the gap there and reserves nothing
        // else.
        PackCase{"InvertedRangeAboveCursorSplitsAtStart",
                 {{0x4C000, 0x90000}, {0x90100, 0xE8000}},
                 false,
                 {{0x1000, 0x1080}, {0x2000, 0x2080}},
                 {{0x90080, 0x90010}},
                 {{0x1000, 0x90000}, {0x2000, 0x90080}},
                 {{0x90000, 0x90100}}},
        // One whose end lies at or below the cursor is skipped, as the walk
        // skips it: the 256-byte gap stays whole.
        PackCase{"InvertedRangeBelowCursorIsSkipped",
                 {{0x4C000, 0x90000}, {0x90100, 0xE8000}},
                 false,
                 {{0x1000, 0x1100}},
                 {{0x90080, 0x8F000}},
                 {{0x1000, 0x90000}},
                 {{0x90000, 0x90100}}},
        // A range ending within 8 bytes of 0xFFFFFFFF leaves no gap past it.
        PackCase{"RangeToTopLeavesNoTailGap",
                 {{0x4C000, 0x90000}},
                 false,
                 {{0x1000, 0x1100}},
                 {{0x90100, 0xFFFFFFFD}},
                 {{0x1000, 0x90000}},
                 {{0x90000, 0x90100}}}),
    [](const testing::TestParamInfo<PackCase>& info) { return info.param.name; });

// Kept apart from PackCase because a failed call yields only a message. The tile is a field here
// since its number appears in that text.
struct PackFailureCase {
  std::string name;
  Ranges allocations;
  std::uint16_t tile;
  bool allow_interleaved;
  Ranges objects;
  Ranges additional;
  std::string message;
};

void PrintTo(const PackFailureCase& test, std::ostream* out) { *out << test.name; }

class PackDataObjectsFailure : public testing::TestWithParam<PackFailureCase> {};

// The whole message is compared, so a change to its wording or to how free bytes are counted has
// to be matched in the table below.
TEST_P(PackDataObjectsFailure, ReportsTheGaps) {
  const PackFailureCase& test = GetParam();
  const auto packed = pack_data_objects_for_tile(test.allocations, test.tile, 0x58000, test.objects,
                                                 test.allow_interleaved, test.additional);
  ASSERT_FALSE(packed.has_value());
  EXPECT_EQ(packed.error().message(), test.message);
}

// A gap's start is rounded up before its size is counted: in GapStartsAreAligned, 0x9000C becomes
// 0x90010, so 240 bytes are reported rather than 244. What a placement leaves over is counted from
// the object's unrounded end, as the 28 bytes in FiguresAfterEarlierPlacements show. In
// InvertedRangeOpensNoOverlappingGap the 240-byte object is tried first, being the larger, and
// meets two gaps of 128 bytes, so the figures are 256 free and 128 largest. In
// RangeToTopDoesNotWrap the 256-byte object uses up the only gap.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackDataObjectsFailure,
    testing::Values(
        PackFailureCase{
            "GapStartsAreAligned",
            {{0x4C000, 0x9000C}, {0x90100, 0xE8000}},
            3,
            false,
            {{0x0, 0x100}},
            {},
            "no tile-memory gap can hold a 256-byte static data object on tile 3: 240 free bytes, "
            "240-byte largest gap"},
        PackFailureCase{
            "InterleavedNotAllowed",
            {{0x4C000, 0x80000}, {0x88000, 0xE8000}},
            0,
            false,
            {{0x1000, 0x1100}},
            {},
            "no tile-memory gap can hold a 256-byte static data object on tile 0: 0 free bytes, 0-byte "
            "largest gap"},
        // Figures describe the gaps as they are when the object fails, with
        // their unaligned starts: the 200-byte object left 0x900C8..0x90100
        // (56 bytes), the first 100-byte one 0x90264..0x90280 (28 bytes, 24
        // usable after alignment).
        PackFailureCase{"FiguresAfterEarlierPlacements",
                        {{0x4C000, 0x90000}, {0x90100, 0x90200}, {0x90280, 0xE8000}},
                        9,
                        false,
                        {{0x1000, 0x10C8}, {0x2000, 0x2064}, {0x3000, 0x3064}},
                        {},
                        "no tile-memory gap can hold a 100-byte static data object on tile 9: 84 free bytes, "
                        "56-byte largest gap"},
        // Taken literally, the inverted range would open a second gap
        // 0x90010..0x90100 overlapping the first, and the 240-byte object
        // would land on top of the 128-byte one.
        PackFailureCase{
            "InvertedRangeOpensNoOverlappingGap",
            {{0x4C000, 0x90000}, {0x90100, 0xE8000}},
            0,
            false,
            {{0x1000, 0x1080}, {0x2000, 0x20F0}},
            {{0x90080, 0x90010}},
            "no tile-memory gap can hold a 240-byte static data object on tile 0: 256 free bytes, "
            "128-byte largest gap"},
        PackFailureCase{
            "RangeToTopDoesNotWrap",
            {{0x4C000, 0x90000}},
            0,
            false,
            {{0x1000, 0x1100}, {0x2000, 0x2010}},
            {{0x90100, 0xFFFFFFFD}},
            "no tile-memory gap can hold a 16-byte static data object on tile 0: 0 free bytes, 0-byte "
            "largest gap"}),
    [](const testing::TestParamInfo<PackFailureCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Comparison with the straightforward scan on random inputs.

struct RandomInput {
  // May overlap one another, be empty or run past the end of tile memory, since starts and lengths
  // are drawn independently.
  Ranges allocations;
  std::uint32_t runtime_end = 0;
  Ranges objects;
  bool allow_interleaved = false;
  Ranges additional;
};

// Allocations scattered over tile memory leave many gaps of assorted sizes.
// With `distinct_sizes`, no two objects have the same size.
RandomInput random_input(std::mt19937& random, int objects, int allocations, bool distinct_sizes,
                         std::uint32_t largest_object = 0x200) {
  RandomInput input;
  // Both bounds are inclusive, so an allocation can start exactly at 0xE8000, the end of memory.
  std::uniform_int_distribution<std::uint32_t> address(0x4C000, 0xE8000);
  std::uniform_int_distribution<std::uint32_t> length(0, 0x800);
  for (int index = 0; index < allocations; ++index) {
    const std::uint32_t start = address(random);
    input.allocations.push_back({start, start + length(random)});
  }
  // One input in four gets an extra range. Its two ends are independent draws, so it is often
  // inverted, which exercises the special handling of such ranges. A braced list is evaluated left
  // to right, so the start is drawn first and a seed repeats reliably with a given standard
  // library. Adding or reordering draws in this function changes the inputs that follow.
  if (random() % 4 == 0) input.additional.push_back({address(random), address(random)});
  input.runtime_end = std::uniform_int_distribution<std::uint32_t>(0x50000, 0x60000)(random);
  input.allow_interleaved = random() % 2 == 0;
  // Zero is included, so empty objects occur.
  std::uniform_int_distribution<std::uint32_t> size(0, largest_object);
  // Starts ascend in half of the inputs; in the others they are shuffled and
  // some repeat (the relocation of a shared start is the last placed one's).
  const bool shuffled_starts = random() % 2 == 0;
  // There are `objects` + 1 possible values, so repeats are likely but not certain.
  std::uniform_int_distribution<std::uint32_t> shuffled_start(0, static_cast<std::uint32_t>(objects));
  std::vector<std::uint32_t> used;
  for (int index = 0; index < objects; ++index) {
    std::uint32_t object_size = size(random);
    // Redraws until the size is new. There are `largest_object` + 1 sizes to choose from, 513 by
    // default, and the loop would not end if more objects than that were requested; the caller
    // using this mode stays at 120 or fewer.
    if (distinct_sizes) {
      while (std::find(used.begin(), used.end(), object_size) != used.end()) object_size = size(random);
      used.push_back(object_size);
    }
    // Starts are multiples of 0x1000 and no size used here exceeds 0x1000, so objects with
    // different starts do not overlap in the input; at most they touch.
    const std::uint32_t start =
        0x1000u * (shuffled_starts ? shuffled_start(random) : static_cast<std::uint32_t>(index));
    input.objects.push_back({start, start + object_size});
  }
  return input;
}

// Packs the input both ways and compares the outcomes, then checks the packed placement against
// the reservations without relying on the scan. A fatal assertion leaves only this function, so
// the calling test goes on with its next round.
void expect_same_as_scan(const RandomInput& input, std::uint16_t tile) {
  const auto packed = pack_data_objects_for_tile(input.allocations, tile, input.runtime_end, input.objects,
                                                 input.allow_interleaved, input.additional);
  const auto scanned = quarn_test::pack_data_objects_by_scan(
      input.allocations, tile, input.runtime_end, input.objects, input.allow_interleaved, input.additional);
  // Reached with exactly one side failed, the conditional prints the error of that side.
  ASSERT_EQ(packed.has_value(), scanned.has_value())
      << (packed.has_value() ? scanned.error().message() : packed.error().message());
  // Both sides failed, so their texts must agree, including the failing object's size and the gap
  // figures. This ties the packer to the scan's placement order even in calls that produce no
  // result.
  if (!packed.has_value()) {
    EXPECT_EQ(packed.error().message(), scanned.error().message());
    return;
  }
  EXPECT_EQ(packed->relocations, scanned->relocations);
  EXPECT_EQ(packed->ranges, scanned->ranges);

  // Placed objects are 8-byte aligned and overlap neither a reserved range
  // nor each other.
  Ranges reserved = input.allocations;
  reserved.push_back(quarn_runtime::RESERVED_HEAD);
  reserved.push_back(quarn_runtime::RESERVED_LOW_BLOCK);
  reserved.push_back({quarn_runtime::RUNTIME_BASE, input.runtime_end});
  // With interleaving allowed, objects may lie in this block, so it counts as reserved only
  // otherwise.
  if (!input.allow_interleaved) reserved.push_back(quarn_runtime::INTERLEAVED_BLOCK);
  // An inverted range reserves no bytes, it merely splits a gap at its start or is skipped, so it
  // is left out of the overlap check.
  for (const AddressRange& range : input.additional) {
    if (range.start < range.end) reserved.push_back(range);
  }
  std::sort(reserved.begin(), reserved.end());
  // Objects that share a start share a relocation; check the distinct ones.
  std::map<std::uint32_t, int> start_count;
  for (const AddressRange& object : input.objects) ++start_count[object.start];
  EXPECT_EQ(packed->relocations.size(), start_count.size());
  Ranges placed;
  for (const AddressRange& object : input.objects) {
    // The map keeps one address per start, that of the object placed last. For a shared start it
    // cannot be told where the others went, so none of them is checked here.
    if (start_count[object.start] > 1) continue;
    const std::uint32_t address = packed->relocations.at(object.start);
    placed.push_back({address, address + (object.end - object.start)});
    EXPECT_EQ(address % 8, 0u);
  }
  std::sort(placed.begin(), placed.end());
  for (std::size_t index = 0; index < placed.size(); ++index) {
    const AddressRange& object = placed[index];
    EXPECT_GE(object.start, quarn_runtime::TILE_MEMORY_BASE);
    EXPECT_LE(object.end, 0xE8000u);
    // In sorted order it is enough to compare neighbours: if each object ends no later than the
    // next one starts, no two further apart can overlap. Empty objects are exempt as they cover no
    // bytes.
    if (index + 1 < placed.size() && object.end > object.start) {
      EXPECT_LE(object.end, placed[index + 1].start) << "objects overlap at " << object.start;
    }
    if (object.end == object.start) continue;
    // Ranges from `next` onwards start at or after the object's end and cannot overlap it, so the
    // loop stops there. This depends on the sort above and on AddressRange comparing by start
    // first. Earlier ranges must all be visited, because a long one may reach past several that
    // start after it.
    const auto next = std::upper_bound(reserved.begin(), reserved.end(), AddressRange{object.end, 0});
    for (auto range = reserved.begin(); range != next; ++range) {
      EXPECT_FALSE(quarn_runtime::ranges_overlap(object.start, object.end, range->start, range->end))
          << "object at " << object.start << " overlaps reserved " << *range;
    }
  }
}

// With no two sizes equal, placing the largest first fixes the order completely, so a mismatch
// here does not come from tie-breaking. The round number serves as the tile, which varies the
// number in error texts.
TEST(PackDataObjectsRandom, SameAsScanWithDistinctSizes) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    // Adds the round to any failure reported inside the helper, whose own location is the same for
    // every input.
    SCOPED_TRACE("round " + std::to_string(round));
    const int objects = std::uniform_int_distribution<int>(0, 120)(random);
    const int allocations = std::uniform_int_distribution<int>(0, 200)(random);
    expect_same_as_scan(random_input(random, objects, allocations, true), static_cast<std::uint16_t>(round));
  }
}

// Up to 150 objects draw from 513 sizes, so ties are common and both implementations have to break
// them alike, in input order.
TEST(PackDataObjectsRandom, SameAsScanWithRepeatedSizes) {
  std::mt19937 random(12);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int objects = std::uniform_int_distribution<int>(0, 150)(random);
    const int allocations = std::uniform_int_distribution<int>(0, 200)(random);
    expect_same_as_scan(random_input(random, objects, allocations, false), 1);
  }
}

// Objects about as large as the free memory, so that many calls fail part way.
TEST(PackDataObjectsRandom, SameAsScanWhenMemoryRunsOut) {
  // Sizes up to 0x1000 average about 2 KiB, so 100 to 400 objects ask for roughly 200 to 800 KiB,
  // while tile memory spans 0x9C000 bytes, or 624 KiB, before the 300 allocations are taken out.
  // That gives a mix of calls that succeed and calls that fail after some objects were placed,
  // where the reported figures depend on the earlier placements.
  std::mt19937 random(13);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int objects = std::uniform_int_distribution<int>(100, 400)(random);
    expect_same_as_scan(random_input(random, objects, 300, false, 0x1000), 4);
  }
}

}  // namespace
