/*
 * Checks the memory profile built from an executable graph: which regions a tile reports, in what
 * order and under which name. A test fills the allocations, phases and binding lists of a graph,
 * runs allocator_memory_profile and compares whole regions or just their names. Allocations and
 * commands carry logical tile numbers but binding slices carry physical ones, so the two must not
 * be mixed. A name comes from overlapping bindings first, then from the producing command, then,
 * for staging, from a reader in the next phase, and last from the tensor number. The final test
 * compares whole profiles with a simple model on random graphs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "quarn/exchange/topology.hpp"
#include "quarn/runtime/allocator_memory_profile.hpp"

namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::KernelCommand;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_compiler::TensorId;
using quarn_package::Binding;
using quarn_package::RegionSlice;
using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_runtime::allocation_command_name;
using quarn_runtime::allocation_profile_name;
using quarn_runtime::allocator_memory_profile;
using quarn_runtime::ExecutableGraph;
using quarn_runtime::OutputNames;

// The largest phase number. It serves as the end of a live range that spans the whole schedule,
// and as a staging phase whose successor cannot be represented.
constexpr std::uint64_t kLastPhase = std::numeric_limits<std::uint64_t>::max();

// The tile is a logical number. With the default live range, two homes at one address tie in every
// sort key, so tests that leave it out see them in schedule order.
Allocation home(std::uint64_t tensor, std::uint16_t tile, std::uint32_t address, std::uint32_t size,
                std::uint64_t live_from = 0, std::uint64_t live_until = 1) {
  return Allocation{.tensor = TensorId{tensor},
                    .tile = tile,
                    .address = address,
                    .size = size,
                    .live_from = live_from,
                    .live_until = live_until,
                    .kind = AllocationKind::Home{}};
}

// Derives the live range from the exchange phase: phase 4 gives 4 to 6, which takes in the
// exchange and the phase after it, where a reader is looked for. The sum is unsigned, so
// kLastPhase wraps to an end of 1 instead of failing.
Allocation staging(std::uint64_t tensor, std::uint16_t tile, std::uint32_t address, std::uint32_t size,
                   std::uint64_t phase) {
  return Allocation{.tensor = TensorId{tensor},
                    .tile = tile,
                    .address = address,
                    .size = size,
                    .live_from = phase,
                    .live_until = phase + 2,
                    .kind = AllocationKind::ExchangeStaging{.phase = phase}};
}

// The tile is logical, and together with the output tensor it forms the key by which an allocation
// finds its producer. The metadata keys that affect names are label, output_block_row and
// output_block_column.
KernelCommand command(std::uint16_t tile, std::uint64_t output, std::vector<std::uint64_t> inputs,
                      std::string operation, std::map<std::string, std::string> metadata = {}) {
  KernelCommand result;
  result.tile = tile;
  result.output = TensorId{output};
  for (const std::uint64_t input : inputs) result.inputs.push_back(TensorId{input});
  result.specialization.operation = std::move(operation);
  result.metadata = std::move(metadata);
  return result;
}

Phase compute(std::vector<KernelCommand> commands) {
  return Phase::Compute{.op = OpId{0}, .commands = std::move(commands)};
}
Phase exchange() { return Phase::Exchange{}; }

// The dtype and shape are fixed and need not agree with the slice sizes; the naming checked here
// depends on the binding's name and its slices.
Binding binding(std::string name, std::vector<RegionSlice> slices) {
  return Binding{.name = std::move(name), .dtype = "f32", .shape = {1024}, .slices = std::move(slices)};
}

// Takes a physical tile, unlike home, staging and command. The size is 64 bits wide although the
// address is 32, which lets tests pass sizes that reach past the address space.
RegionSlice slice(std::uint32_t physical_tile, std::uint32_t address, std::uint64_t size) {
  return RegionSlice{.tile = physical_tile, .tile_address = address, .file_offset = 0, .size = size};
}

// A small graph to which each test adds what it needs.
class MemoryProfileTest : public testing::Test {
 protected:
  // Three tiles are the fewest that show the numbering at work: logical 0, 1 and 2 are physical 0,
  // 2 and 64, so from tile 1 on a mix-up of the two numbers changes the result.
  MemoryProfileTest() { graph.schedule.tile_count = 3; }

  // A failure is recorded without ending the test, because a function that returns a value cannot
  // use the ASSERT macros. The caller then gets an empty profile, so it has to check the tile
  // count before indexing.
  MemoryProfile profile() const {
    const auto result = allocator_memory_profile(graph);
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return result.value_or(MemoryProfile{});
  }

  // The region names of one logical tile, in profile order.
  std::vector<std::string> names(std::uint16_t tile) const {
    std::vector<std::string> result;
    const MemoryProfile memory = profile();
    // After a failed profile there are no tiles, so this returns an empty list and the caller's
    // comparison fails instead of reading out of bounds.
    if (tile >= memory.tiles.size()) return result;
    for (const MemoryRegion& region : memory.tiles[tile].regions) result.push_back(region.name);
    return result;
  }

  // Tests change this graph directly. The profile is computed afresh on each call to profile or
  // names, so changes made between two calls are seen by the second.
  ExecutableGraph graph;
};

TEST(AllocatorMemoryProfile, BindingLabelsOneRegionOfAWholeChip) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 1472;
  graph.schedule.allocations = {home(3, 0, 0xA0000, 0x1000, 0, kLastPhase)};
  // The slice needs the physical number of logical tile 0, so it is looked up in the topology
  // instead of being written as a constant.
  const std::uint16_t physical = quarn_exchange::Topology::carrow().physical(0).value();
  graph.host_inputs = {binding("left", {slice(physical, 0xA0000, 0x1000)})};

  const auto profile = allocator_memory_profile(graph);
  ASSERT_TRUE(profile.has_value()) << profile.error().message();
  // Base and size together put the end of tile memory at 0x4C000 + 0x9C000 = 0xE8000.
  EXPECT_EQ(profile->memory_base, 0x4C000u);
  EXPECT_EQ(profile->memory_size, 0x9C000u);
  ASSERT_EQ(profile->tiles.size(), 1472u);
  const MemoryRegion expected{.address = 0xA0000,
                              .size = 0x1000,
                              .category = "home",
                              .name = "left",
                              .tensor = 3,
                              .live_from = 0,
                              .live_until = kLastPhase};
  // Compares whole regions, so address, size, category, tensor and live range are checked along
  // with the name.
  EXPECT_EQ(profile->tiles[0].regions, std::vector<MemoryRegion>{expected});
  // Tiles must stand in logical order with none left out, even those without regions, since
  // readers index the list by logical tile.
  for (std::size_t tile = 0; tile < profile->tiles.size(); ++tile) {
    EXPECT_EQ(profile->tiles[tile].logical_tile, tile);
    EXPECT_EQ(profile->tiles[tile].physical_tile,
              quarn_exchange::carrow_logical_to_physical(static_cast<std::uint16_t>(tile)));
    if (tile > 0) {
      EXPECT_TRUE(profile->tiles[tile].regions.empty()) << "tile " << tile;
    }
  }
}

TEST(AllocatorMemoryProfile, TilesPairLogicalAndPhysicalNumbers) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 3;
  const auto profile = allocator_memory_profile(graph);
  ASSERT_TRUE(profile.has_value());
  ASSERT_EQ(profile->tiles.size(), 3u);
  // Pairs of logical and physical number. They are neither equal nor evenly spaced: logical 1 is
  // physical 2 and logical 2 is physical 64.
  const std::vector<std::pair<int, int>> expected{{0, 0}, {1, 2}, {2, 64}};
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(profile->tiles[index].logical_tile, expected[index].first);
    EXPECT_EQ(profile->tiles[index].physical_tile, expected[index].second);
  }
}

// The allocation on tile 0 lies beyond a tile count of zero, so it is dropped, but the memory base
// and size are still filled in.
TEST(AllocatorMemoryProfile, NoTilesStillReportsTheMemoryMap) {
  ExecutableGraph graph;
  graph.schedule.allocations = {home(1, 0, 0x60000, 4)};
  const auto profile = allocator_memory_profile(graph);
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(*profile, (MemoryProfile{.memory_base = 0x4C000, .memory_size = 0x9C000, .tiles = {}}));
}

TEST(AllocatorMemoryProfile, MoreTilesThanTheChipFail) {
  // 1473 is the smallest count that fails and 65535 the largest a 16-bit count can hold. Both
  // report tile 1472, the first one out of range, and not the count itself.
  for (const std::uint16_t tile_count : {std::uint16_t{1473}, std::uint16_t{65535}}) {
    ExecutableGraph graph;
    graph.schedule.tile_count = tile_count;
    const auto profile = allocator_memory_profile(graph);
    ASSERT_FALSE(profile.has_value()) << tile_count;
    EXPECT_EQ(profile.error().message(), "logical tile 1472 is out of range");
  }
}

TEST_F(MemoryProfileTest, AllocationsBeyondTileCountAreNotReported) {
  // Tile 3 is the first beyond a count of 3 and tile 900 is far beyond it. Both are skipped
  // without an error, and only tensor 2 on the last valid tile remains.
  graph.schedule.allocations = {home(1, 3, 0x60000, 4), home(2, 2, 0x60000, 4), home(3, 900, 0x60000, 4)};
  const MemoryProfile memory = profile();
  ASSERT_EQ(memory.tiles.size(), 3u);
  EXPECT_TRUE(memory.tiles[0].regions.empty());
  EXPECT_TRUE(memory.tiles[1].regions.empty());
  EXPECT_EQ(names(2), std::vector<std::string>{"tensor 2 home"});
}

TEST_F(MemoryProfileTest, BindingsMatchByPhysicalTile) {
  // Logical 1 is physical 2; logical 2 is physical 64.
  graph.schedule.allocations = {home(1, 1, 0x60000, 0x100), home(2, 2, 0x60000, 0x100)};
  // The slice names tile 2. Read as a physical number that is logical tile 1; read as a logical
  // number it would label the wrong allocation, since both tiles have one at the same address.
  graph.outputs = {binding("b", {slice(2, 0x60000, 0x100)})};
  EXPECT_EQ(names(1), std::vector<std::string>{"b"});
  EXPECT_EQ(names(2), std::vector<std::string>{"tensor 2 home"});
}

TEST_F(MemoryProfileTest, BindingNamesAreSortedAndListedOnce) {
  graph.schedule.allocations = {home(1, 0, 0x60000, 0x100)};
  // Both slices of "b" overlap 0x60000..0x60100: the first ends at 0x60010 and the second lies
  // inside. The name must still appear once.
  graph.host_outputs = {binding("b", {slice(0, 0x5FF00, 0x110), slice(0, 0x60080, 0x10)})};
  // This slice starts at 0x600F0, inside the allocation, so "a" labels it too and sorts before "b"
  // although the two come from different lists. The slice of "c" at 0x70000 misses it.
  graph.host_inputs = {binding("a", {slice(0, 0x600F0, 0x100)})};
  graph.outputs = {binding("c", {slice(0, 0x70000, 0x100)})};
  EXPECT_EQ(names(0), std::vector<std::string>{"a, b"});
}

// Sorted by start, the short slice comes last; the walk back from it must
// go on to the long slice that starts earlier and still reaches the
// allocation.
TEST_F(MemoryProfileTest, LongSliceBehindAShortOneStillLabels) {
  // The allocation starts at 0x60000. "long" covers 0x50000..0x70000, while "middle" and "short"
  // end at 0x54010 and 0x58010, so a search that stopped at either of them would fall back to the
  // tensor name.
  graph.schedule.allocations = {home(1, 0, 0x60000, 0x100)};
  graph.host_inputs = {binding("long", {slice(0, 0x50000, 0x20000)}),
                       binding("short", {slice(0, 0x58000, 0x10)})};
  graph.outputs = {binding("middle", {slice(0, 0x54000, 0x10)})};
  EXPECT_EQ(names(0), std::vector<std::string>{"long"});
}

// What counts is that a binding overlaps, not that its name has characters. Testing the joined
// name for emptiness instead would give "tensor 1 home" here.
TEST_F(MemoryProfileTest, BindingOfAnEmptyNameStillLabels) {
  graph.schedule.allocations = {home(1, 0, 0x60000, 0x100)};
  graph.outputs = {binding("", {slice(0, 0x60000, 0x100)})};
  EXPECT_EQ(names(0), std::vector<std::string>{""});
}

// One slice placed against a fixed allocation. When labels is false the slice must miss, and the
// region falls back to its tensor name.
struct OverlapCase {
  std::string name;
  std::uint32_t slice_address;
  std::uint64_t slice_size;
  bool labels;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it the struct would be shown as raw bytes.
void PrintTo(const OverlapCase& test, std::ostream* out) { *out << test.name; }

class BindingOverlap : public MemoryProfileTest, public testing::WithParamInterface<OverlapCase> {};

// The allocation is 0x60000..0x60100.
TEST_P(BindingOverlap, LabelsExactlyOverlappingSlices) {
  const OverlapCase& test = GetParam();
  graph.schedule.allocations = {home(1, 0, 0x60000, 0x100)};
  graph.host_inputs = {binding("x", {slice(0, test.slice_address, test.slice_size)})};
  EXPECT_EQ(names(0), std::vector<std::string>{test.labels ? "x" : "tensor 1 home"});
}

// The cases follow a strict test on half-open ranges: slice start < allocation end and allocation
// start < slice end. A slice 0x5FF00 + 0x100 ends at 0x60000 and misses, while one byte more hits.
// An empty slice at 0x60010 passes both comparisons, but one at 0x60000 fails the second because
// its end equals the allocation's start.
INSTANTIATE_TEST_SUITE_P(Cases, BindingOverlap,
                         testing::Values(OverlapCase{"EndsAtAllocationStart", 0x5FF00, 0x100, false},
                                         OverlapCase{"StartsAtAllocationEnd", 0x60100, 0x100, false},
                                         OverlapCase{"LastByteOfAllocation", 0x600FF, 0x100, true},
                                         OverlapCase{"FirstByteOfAllocation", 0x5FF00, 0x101, true},
                                         OverlapCase{"Inside", 0x60010, 0x10, true},
                                         OverlapCase{"Covering", 0x50000, 0x20000, true},
                                         OverlapCase{"EmptyInside", 0x60010, 0, true},
                                         OverlapCase{"EmptyAtStart", 0x60000, 0, false},
                                         OverlapCase{"FarBelow", 0x4C000, 0x100, false},
                                         // A size beyond 32 bits covers the tile up to 0xFFFFFFFF.
                                         OverlapCase{"HugeSizeFromBelow", 0x10000, std::uint64_t{1} << 33,
                                                     true}),
                         [](const testing::TestParamInfo<OverlapCase>& info) { return info.param.name; });

TEST_F(MemoryProfileTest, EndsSaturateAtTheTopOfTheAddressSpace) {
  // The second allocation's end, 2^32, saturates to 0xFFFFFFFF, as does the
  // end of the "top" slice.
  graph.schedule.allocations = {home(1, 0, 0xFFFFF000, 0x100), home(2, 0, 0xFFFFFFF0, 0x10),
                                home(3, 0, 0x60000, 0x10)};
  // The size alone is larger than the address space. The slice then runs from 0x70000 to
  // 0xFFFFFFFF, past tensor 3, which ends at 0x60010, and over both high allocations.
  graph.host_inputs = {binding("huge", {slice(0, 0x70000, std::uint64_t{1} << 40)})};
  graph.host_outputs = {binding("top", {slice(0, 0xFFFFFF00, 0x200)})};
  // Regions come in address order, so tensor 3 leads although it was added last. "top" starts at
  // 0xFFFFFF00, after the end of the first allocation at 0xFFFFF100, so it joins "huge" on the
  // last region only.
  EXPECT_EQ(names(0), (std::vector<std::string>{"tensor 3 home", "huge", "huge, top"}));
}

TEST_F(MemoryProfileTest, SlicesBeyondTheChipAreIgnored) {
  graph.schedule.allocations = {home(1, 0, 0x60000, 0x100)};
  // 1472 is the first physical number past a chip of 1472 tiles, and 0xFFFFFFFF the largest the
  // field holds. Neither may cause an error or land on an existing tile.
  graph.outputs = {binding("ghost", {slice(1472, 0x60000, 0x100), slice(0xFFFFFFFF, 0x60000, 0x100)}),
                   binding("real", {slice(0, 0x60000, 0x100)})};
  EXPECT_EQ(names(0), std::vector<std::string>{"real"});
}

TEST_F(MemoryProfileTest, RegionsSortByAddressThenLiveRange) {
  // Address decides first, which puts tensor 4 in front. The other three share 0x60000 and sort by
  // the pairs (0, 2), (0, 3) and (5, 9), giving tensors 3, 2 and 1.
  graph.schedule.allocations = {home(1, 0, 0x60000, 4, 5, 9), home(2, 0, 0x60000, 4, 0, 3),
                                home(3, 0, 0x60000, 4, 0, 2), home(4, 0, 0x50000, 4, 7, 8)};
  EXPECT_EQ(names(0),
            (std::vector<std::string>{"tensor 4 home", "tensor 3 home", "tensor 2 home", "tensor 1 home"}));
}

TEST_F(MemoryProfileTest, EqualRegionsKeepScheduleOrder) {
  // These agree in address and live range and differ only in size and tensor, which are not sort
  // keys. Reversing the schedule must therefore reverse the result; an unstable sort could break
  // this.
  graph.schedule.allocations = {home(8, 0, 0x60000, 4), home(2, 0, 0x60000, 8), home(5, 0, 0x60000, 4)};
  EXPECT_EQ(names(0), (std::vector<std::string>{"tensor 8 home", "tensor 2 home", "tensor 5 home"}));
  std::reverse(graph.schedule.allocations.begin(), graph.schedule.allocations.end());
  EXPECT_EQ(names(0), (std::vector<std::string>{"tensor 5 home", "tensor 2 home", "tensor 8 home"}));
}

TEST_F(MemoryProfileTest, RegionCopiesTheAllocation) {
  // Logical tile 2 is used so that the region has to land in the right entry of the list. A
  // live_until of 6 is the staging phase 4 plus 2.
  graph.schedule.allocations = {staging(9, 2, 0x61000, 0x30, 4)};
  const MemoryProfile memory = profile();
  ASSERT_EQ(memory.tiles.size(), 3u);
  const MemoryRegion expected{.address = 0x61000,
                              .size = 0x30,
                              .category = "exchange_staging",
                              .name = "tensor 9 staging for phase 4",
                              .tensor = 9,
                              .live_from = 4,
                              .live_until = 6};
  EXPECT_EQ(memory.tiles[2].regions, std::vector<MemoryRegion>{expected});
}

// ---------------------------------------------------------------------------
// Names from commands.

struct CommandNameCase {
  std::string name;
  std::string operation;
  std::map<std::string, std::string> metadata;
  std::string expected;
};

void PrintTo(const CommandNameCase& test, std::ostream* out) { *out << test.name; }

class AllocationCommandName : public testing::TestWithParam<CommandNameCase> {};

TEST_P(AllocationCommandName, NamesTheOutput) {
  const CommandNameCase& test = GetParam();
  EXPECT_EQ(allocation_command_name(command(0, 5, {}, test.operation, test.metadata)), test.expected);
}

// Both keys have to be present for the block form of the name, which is why other cases remove one
// of them.
const std::map<std::string, std::string> kBlock{{"output_block_row", "2"}, {"output_block_column", "5"}};

// The block form needs an operation beginning with "gemm_" and both block keys; it then ignores
// the label and inserts the stored strings unchanged, even an empty one. Otherwise the name is
// "output of " followed by the label if the key exists, or the operation if not. So "gemm" without
// the underscore fails the prefix test, and an empty label leaves nothing after "output of ".
INSTANTIATE_TEST_SUITE_P(
    Cases, AllocationCommandName,
    testing::Values(
        CommandNameCase{"GemmBlock", "gemm_f16_accumulate", kBlock, "GEMM accumulator block (2, 5)"},
        CommandNameCase{"GemmBlockIgnoresLabel",
                        "gemm_f16_accumulate",
                        {{"label", "layer 3"}, {"output_block_row", "2"}, {"output_block_column", "5"}},
                        "GEMM accumulator block (2, 5)"},
        CommandNameCase{"BlockValuesAsStored",
                        "gemm_x",
                        {{"output_block_row", "r 07"}, {"output_block_column", ""}},
                        "GEMM accumulator block (r 07, )"},
        CommandNameCase{"GemmWithRowOnly",
                        "gemm_f16_accumulate",
                        {{"output_block_row", "2"}},
                        "output of gemm_f16_accumulate"},
        CommandNameCase{"GemmWithColumnOnly",
                        "gemm_f16_accumulate",
                        {{"output_block_column", "5"}},
                        "output of gemm_f16_accumulate"},
        CommandNameCase{"Label", "add_f16", {{"label", "layer 3 GeLU"}}, "output of layer 3 GeLU"},
        CommandNameCase{
            "BlockRuleReadsOperationNotLabel",
            "add_f16",
            {{"label", "gemm_f16_accumulate"}, {"output_block_row", "2"}, {"output_block_column", "5"}},
            "output of gemm_f16_accumulate"},
        CommandNameCase{"OperationWithoutPrefixUnderscore", "gemm", kBlock, "output of gemm"},
        CommandNameCase{"EmptyLabelIsALabel", "add_f16", {{"label", ""}}, "output of "}),
    [](const testing::TestParamInfo<CommandNameCase>& info) { return info.param.name; });

TEST_F(MemoryProfileTest, ProducingCommandNamesTheTensor) {
  // Two commands produce tensor 5, the one on tile 1 listed first. Tile 0 must take the name from
  // its own command, and tile 2, which has the tensor but no producer, must not borrow either
  // name.
  graph.schedule.phases = {
      compute({command(1, 5, {}, "add_f16"), command(0, 5, {}, "gemm_f16_accumulate", kBlock)})};
  graph.schedule.allocations = {home(5, 0, 0x60000, 0x100), home(5, 2, 0x60000, 0x100)};
  EXPECT_EQ(names(0), std::vector<std::string>{"GEMM accumulator block (2, 5)"});
  EXPECT_EQ(names(2), std::vector<std::string>{"tensor 5 home"});
}

TEST_F(MemoryProfileTest, EarliestProducerWins) {
  // The exchange at the front has no commands and must be passed over. The first match in phase
  // order, then command order, wins, so "second" and "third" are ignored.
  graph.schedule.phases = {exchange(),
                           compute({command(0, 5, {}, "add_f16", {{"label", "first"}}),
                                    command(0, 5, {}, "add_f16", {{"label", "second"}})}),
                           compute({command(0, 5, {}, "add_f16", {{"label", "third"}})})};
  graph.schedule.allocations = {home(5, 0, 0x60000, 0x100)};
  EXPECT_EQ(names(0), std::vector<std::string>{"output of first"});
}

TEST_F(MemoryProfileTest, BindingBeatsProducer) {
  // The tensor has a producer as well as an overlapping binding, so "output of add_f16" would
  // appear if the rules were tried the other way round.
  graph.schedule.phases = {compute({command(0, 5, {}, "add_f16")})};
  graph.schedule.allocations = {home(5, 0, 0x60000, 0x100)};
  graph.outputs = {binding("result", {slice(0, 0x60000, 0x100)})};
  EXPECT_EQ(names(0), std::vector<std::string>{"result"});
}

TEST_F(MemoryProfileTest, UnboundUnproducedHome) {
  graph.schedule.allocations = {home(7, 0, 0x60000, 0x100)};
  EXPECT_EQ(names(0), std::vector<std::string>{"tensor 7 home"});
}

// Staging buffer of tensor 9 on logical tile 1 for exchange phase 4.
struct StagingCase {
  std::string name;
  std::vector<Phase> phases;
  std::string expected;
};

void PrintTo(const StagingCase& test, std::ostream* out) { *out << test.name; }

class StagingName : public MemoryProfileTest, public testing::WithParamInterface<StagingCase> {};

TEST_P(StagingName, NamesTheStagingBuffer) {
  const StagingCase& test = GetParam();
  graph.schedule.phases = test.phases;
  graph.schedule.allocations = {staging(9, 1, 0x60000, 0x100, 4)};
  const MemoryProfile memory = profile();
  ASSERT_EQ(memory.tiles.size(), 3u);
  // Guards the index below: ASSERT ends the test here if the region is missing, where EXPECT would
  // go on and read past the end.
  ASSERT_EQ(memory.tiles[1].regions.size(), 1u);
  EXPECT_EQ(memory.tiles[1].regions[0].name, test.expected);
  EXPECT_EQ(memory.tiles[1].regions[0].category, "exchange_staging");
}

// Returns phases 0 to 4, the last being the exchange that the staging buffer belongs to. A phase
// appended next gets index 5, the one searched for a reader.
std::vector<Phase> phases_before_exchange() {
  return {exchange(), compute({}), exchange(), compute({}), exchange()};
}

std::vector<Phase> with_phase_five(Phase phase) {
  std::vector<Phase> phases = phases_before_exchange();
  phases.push_back(std::move(phase));
  return phases;
}

// In the first case the four commands are a reader on another tile, a command that reads another
// tensor, the match with tensor 9 as its second input, and a later reader that must lose. A
// reader's block metadata is not used, so a gemm command gives "input to gemm_f16_accumulate". In
// the last case the producer is listed after the reader and still wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, StagingName,
    testing::Values(
        StagingCase{"FirstReaderOnTheTile",
                    with_phase_five(compute({command(0, 1, {9}, "add_f16", {{"label", "other tile"}}),
                                             command(1, 2, {8}, "add_f16", {{"label", "other tensor"}}),
                                             command(1, 3, {7, 9}, "add_f16", {{"label", "layer 3 GeLU"}}),
                                             command(1, 4, {9}, "add_f16", {{"label", "later"}})})),
                    "input to layer 3 GeLU"},
        StagingCase{"ReaderWithoutLabel", with_phase_five(compute({command(1, 3, {9}, "add_f16")})),
                    "input to add_f16"},
        StagingCase{"ReaderLabelIsNotTheOutputName",
                    with_phase_five(compute({command(1, 3, {9}, "gemm_f16_accumulate", kBlock)})),
                    "input to gemm_f16_accumulate"},
        StagingCase{"NextPhaseIsExchange", with_phase_five(exchange()), "tensor 9 staging for phase 4"},
        StagingCase{"NoNextPhase", phases_before_exchange(), "tensor 9 staging for phase 4"},
        StagingCase{"NoReaderOnTheTile", with_phase_five(compute({command(0, 3, {9}, "add_f16")})),
                    "tensor 9 staging for phase 4"},
        StagingCase{"ReaderInALaterPhaseOnly",
                    [] {
                      // Phase 5 is a compute phase with no commands, which puts the reader in
                      // phase 6. The search must not go on past phase 5 to find it.
                      std::vector<Phase> phases = with_phase_five(compute({}));
                      phases.push_back(compute({command(1, 3, {9}, "add_f16")}));
                      return phases;
                    }(),
                    "tensor 9 staging for phase 4"},
        StagingCase{"ProducerBeatsReader",
                    with_phase_five(compute({command(1, 3, {9}, "add_f16"), command(1, 9, {}, "mul_f16")})),
                    "output of mul_f16"}),
    [](const testing::TestParamInfo<StagingCase>& info) { return info.param.name; });

TEST_F(MemoryProfileTest, StagingForTheLastRepresentablePhaseHasNoNextPhase) {
  // The reader sits in phase 0 on purpose. Adding 1 to the largest phase number wraps to 0, so an
  // unchecked sum would find this command and give "input to add_f16".
  graph.schedule.phases = {compute({command(1, 3, {9}, "add_f16")})};
  graph.schedule.allocations = {staging(9, 1, 0x60000, 0x100, kLastPhase)};
  EXPECT_EQ(names(1), std::vector<std::string>{"tensor 9 staging for phase 18446744073709551615"});
  // The direct call must refuse the wrapped phase as well, with no binding or output names to hide
  // the result.
  EXPECT_EQ(allocation_profile_name(graph, graph.schedule.allocations[0], {}, {}),
            "tensor 9 staging for phase 18446744073709551615");
}

// Keeps one staged allocation for which every rule could apply and removes the inputs one at a
// time, so each expectation shows the next rule taking over.
TEST(AllocationProfileName, AppliesTheRulesInOrder) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 2;
  graph.schedule.phases = {exchange(), compute({command(1, 3, {9}, "add_f16", {{"label", "reader"}})})};
  const Allocation staged = staging(9, 1, 0x60000, 0x100, 0);
  // The key is the pair of logical tile and tensor, so the same tensor may have a different name
  // on each tile.
  const OutputNames output_names{{{std::uint16_t{1}, TensorId{9}}, "made here"}};

  // The names are joined in the order given. Sorting them and dropping duplicates is left to the
  // caller, as direct_profile does before its call.
  EXPECT_EQ(allocation_profile_name(graph, staged, {"b", "a"}, output_names), "b, a");
  // A list holding one empty name is not an empty list: the binding rule applies and gives an
  // empty string.
  EXPECT_EQ(allocation_profile_name(graph, staged, {""}, output_names), "");
  EXPECT_EQ(allocation_profile_name(graph, staged, {}, output_names), "made here");
  EXPECT_EQ(allocation_profile_name(graph, staged, {}, {}), "input to reader");
  // Right tensor but wrong tile, so the lookup misses and the reader rule is reached.
  const OutputNames other_tile{{{std::uint16_t{0}, TensorId{9}}, "made elsewhere"}};
  EXPECT_EQ(allocation_profile_name(graph, staged, {}, other_tile), "input to reader");
  EXPECT_EQ(allocation_profile_name(graph, staging(9, 0, 0x60000, 0x100, 0), {}, {}),
            "tensor 9 staging for phase 0");
  // The command in phase 1 reads tensor 9 on this tile, yet the reader rule applies to staging
  // only, so a home goes straight to its fallback.
  EXPECT_EQ(allocation_profile_name(graph, home(9, 1, 0x60000, 0x100), {}, {}), "tensor 9 home");
}

// ---------------------------------------------------------------------------
// The whole profile against a direct model on random graphs: binding names
// by scanning every slice, output names by walking the phases, region names
// from `allocation_profile_name`, regions sorted keeping equal ones in order.

MemoryProfile direct_profile(const ExecutableGraph& graph) {
  const quarn_exchange::Topology topology = quarn_exchange::Topology::carrow();
  OutputNames output_names;
  for (const Phase& phase : graph.schedule.phases) {
    if (const auto* compute_phase = std::get_if<Phase::Compute>(&phase.value)) {
      for (const KernelCommand& kernel : compute_phase->commands) {
        // try_emplace leaves an existing entry alone, so walking the phases in order keeps the
        // earliest producer of each tile and tensor. Assigning through operator[] would keep the
        // last one.
        output_names.try_emplace({kernel.tile, kernel.output}, allocation_command_name(kernel));
      }
    }
  }
  MemoryProfile profile{.memory_base = 0x4C000, .memory_size = 0x9C000, .tiles = {}};
  for (std::uint16_t tile = 0; tile < graph.schedule.tile_count; ++tile) {
    const std::uint16_t physical = topology.physical(tile).value();
    quarn_package::memory_profile::TileMemory memory{
        .logical_tile = tile, .physical_tile = physical, .regions = {}};
    for (const Allocation& allocation : graph.schedule.allocations) {
      if (allocation.tile != tile) continue;
      // The sum is taken in 64 bits, because an address near the top plus a size can reach 2^32 or
      // more. It is then capped: 0xFFFFFFF0 + 0x10 becomes 0xFFFFFFFF.
      const std::uint64_t end =
          std::min<std::uint64_t>(std::uint64_t{allocation.address} + allocation.size, 0xFFFFFFFF);
      std::vector<std::string> binding_names;
      for (const auto* list : {&graph.host_inputs, &graph.host_outputs, &graph.outputs}) {
        for (const Binding& bound : *list) {
          for (const RegionSlice& piece : bound.slices) {
            // The size is capped before the addition, so a huge 64-bit size cannot overflow the
            // sum, and the end is capped again afterwards to match the allocation's end.
            const std::uint64_t slice_end = std::min<std::uint64_t>(
                piece.tile_address + std::min<std::uint64_t>(piece.size, 0xFFFFFFFF), 0xFFFFFFFF);
            // Both comparisons are strict, so ranges that merely touch do not match. The tile
            // compared is the physical one, as slices are numbered that way.
            if (piece.tile == physical && piece.tile_address < end && allocation.address < slice_end) {
              binding_names.push_back(bound.name);
            }
          }
        }
      }
      // std::unique removes only neighbouring duplicates, so the sort has to come first. It also
      // fixes the order in which the names are joined.
      std::sort(binding_names.begin(), binding_names.end());
      binding_names.erase(std::unique(binding_names.begin(), binding_names.end()), binding_names.end());
      const bool staged = std::holds_alternative<AllocationKind::ExchangeStaging>(allocation.kind.value);
      memory.regions.push_back(MemoryRegion{
          .address = allocation.address,
          .size = allocation.size,
          .category = staged ? "exchange_staging" : "home",
          .name = allocation_profile_name(graph, allocation, binding_names, output_names),
          .tensor = allocation.tensor.index,
          .live_from = allocation.live_from,
          .live_until = allocation.live_until,
      });
    }
    // Stable: regions equal in the three keys stay in the order pushed.
    std::vector<std::size_t> order(memory.regions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The original index is the last key, so no two entries compare equal and std::sort gives the
    // same result as a stable sort.
    std::sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
      const MemoryRegion& l = memory.regions[left];
      const MemoryRegion& r = memory.regions[right];
      return std::tie(l.address, l.live_from, l.live_until, left) <
             std::tie(r.address, r.live_from, r.live_until, right);
    });
    std::vector<MemoryRegion> sorted;
    sorted.reserve(order.size());
    // Each index occurs once in order, so no region is moved from twice.
    for (const std::size_t i : order) sorted.push_back(std::move(memory.regions[i]));
    memory.regions = std::move(sorted);
    profile.tiles.push_back(std::move(memory));
  }
  return profile;
}

TEST(AllocatorMemoryProfileRandom, MatchesTheDirectModel) {
  // The fixed seed repeats the same graphs from run to run with one toolchain. The distributions,
  // and the order in which call arguments draw numbers, may differ between toolchains.
  std::mt19937 random(5);
  const auto pick = [&random](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ExecutableGraph graph;
    graph.schedule.tile_count = static_cast<std::uint16_t>(pick(1, 12));
    // The upper bound is inclusive, so one draw in tile_count + 1 gives the first tile beyond the
    // count. This covers allocations, commands and slices that the profile has to ignore.
    const auto tile = [&] { return static_cast<std::uint16_t>(pick(0, graph.schedule.tile_count)); };
    // Addresses from a small grid so that ranges collide often.
    const auto address = [&] { return 0x60000 + 0x40 * pick(0, 40); };
    for (int phase = 0, phases = static_cast<int>(pick(0, 8)); phase < phases; ++phase) {
      if (pick(0, 2) == 0) {
        graph.schedule.phases.push_back(exchange());
        continue;
      }
      std::vector<KernelCommand> commands;
      for (int index = 0, count = static_cast<int>(pick(0, 10)); index < count; ++index) {
        std::map<std::string, std::string> metadata;
        if (pick(0, 1) == 0) metadata["label"] = "label " + std::to_string(pick(0, 5));
        // Row and column are drawn separately, so commands with only one of the two occur and must
        // fall back to the label or operation.
        if (pick(0, 2) == 0) metadata["output_block_row"] = std::to_string(pick(0, 3));
        if (pick(0, 2) == 0) metadata["output_block_column"] = std::to_string(pick(0, 3));
        // Outputs range over 0 to 12 and inputs over 0 to 6, few enough that several commands
        // often produce or read the same tensor.
        commands.push_back(command(tile(), pick(0, 12), {pick(0, 6), pick(0, 6)},
                                   pick(0, 1) == 0 ? "gemm_f16" : "add_f16", metadata));
      }
      graph.schedule.phases.push_back(compute(std::move(commands)));
    }
    for (int index = 0, count = static_cast<int>(pick(0, 60)); index < count; ++index) {
      // Gives 0, 0x40, 0x80 or 0xC0, with 8 added half of the time. Zero yields empty allocations,
      // and the odd 8 bytes give ends that fall off the address grid.
      const std::uint32_t size = 0x40 * pick(0, 3) + pick(0, 1) * 0x8;
      // Staging phases reach 9 while a schedule has at most 8 phases, so some buffers have no next
      // phase. Others follow a compute phase, which the naming has to cope with too.
      Allocation allocation = pick(0, 1) == 0
                                  ? home(pick(0, 12), tile(), address(), size, pick(0, 3), pick(0, 3))
                                  : staging(pick(0, 6), tile(), address(), size, pick(0, 9));
      graph.schedule.allocations.push_back(allocation);
    }
    const quarn_exchange::Topology topology = quarn_exchange::Topology::carrow();
    for (auto* list : {&graph.host_inputs, &graph.host_outputs, &graph.outputs}) {
      for (int index = 0, count = static_cast<int>(pick(0, 4)); index < count; ++index) {
        Binding bound = binding("binding " + std::to_string(pick(0, 6)), {});
        for (int piece = 0, pieces = static_cast<int>(pick(0, 4)); piece < pieces; ++piece) {
          // A quarter of the slices are 0x100 to 0x800 bytes long and can reach over several
          // shorter ones. The rest are at most 0xC0 and may be empty.
          const std::uint32_t size = pick(0, 3) == 0 ? 0x100 * pick(1, 8) : 0x20 * pick(0, 6);
          bound.slices.push_back(slice(topology.physical(tile()).value_or(1500), address(), size));
        }
        list->push_back(std::move(bound));
      }
    }
    const auto profile = allocator_memory_profile(graph);
    ASSERT_TRUE(profile.has_value()) << profile.error().message();
    // Compares complete profiles, so tile numbers, region order and each field must agree with the
    // model.
    EXPECT_EQ(*profile, direct_profile(graph));
  }
}

}  // namespace
