// The host flow on the sample graph: the same plan for any thread count, what
// the plan placed on each tile, the checks of tile inputs, and the result
// buffer.
#include "quarn/host/host_flow.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quarn/host/input_limits.hpp"
#include "quarn/host/result_buffer.hpp"
#include "quarn/host/tile_allocations.hpp"
#include "quarn/host/tile_memory.hpp"
#include "quarn/host/tile_memory_kinds.hpp"
#include "quarn/host/verify_input.hpp"
#include "quarn/runtime/lowered_rules.hpp"
#include "quarn/sample/sample_inputs.hpp"

namespace quarn_host {
namespace {

using quarn_compiler::LoweredTileStep;
using quarn_package::ProfileStepKind;
using quarn_runtime::AddressRange;
using quarn_runtime::ExecutableGraph;
using quarn_runtime::ProfileGranularity;

using Sample = quarn_sample::SampleInputs;
using quarn_sample::make_sample_inputs;

// Built once and shared by the tests as a const object, so a test that needs changed inputs must
// copy them or make its own sample.
const Sample& small_sample() {
  static const Sample sample = make_sample_inputs({.tiles = 24, .layers = 3, .seed = 7});
  return sample;
}

// Only the thread count varies between callers. Both static regions belong to tile 3, and other
// tests depend on that: they expect two regions there and none elsewhere.
HostOptions demo_options(unsigned threads) {
  return HostOptions{
      .runtime_end = 0x5A000,
      .code_size = 0x8000,
      .compaction = true,
      .static_data = {{.tile = 3, .size = 0x100, .alignment = 16}, {.tile = 3, .size = 0x40, .alignment = 4}},
      .granularity = ProfileGranularity::Phase,
      .profile_output_offset = 0,
      .boundary_samples = true,
      .work = {.threads = threads, .progress = {}}};
}

// Ranges are half-open, so 0x10..0x20 and 0x20..0x30 only touch and do not overlap. An empty range
// strictly inside another does count as overlapping.
bool overlap(const AddressRange& a, const AddressRange& b) { return a.start < b.end && b.start < a.end; }

// The single-threaded plan is the reference, and whole plans are compared, so a field that
// depended on thread timing would show up here.
TEST(PlanHost, SamePlanOnAnyNumberOfThreads) {
  const auto one = plan_host(small_sample().graph, small_sample().tiles, demo_options(1));
  ASSERT_TRUE(one) << one.error().message();
  for (unsigned threads : {2u, 5u}) {
    // A plain counter, so the test relies on the progress callback not being run by two threads at
    // once.
    std::size_t calls = 0;
    auto options = demo_options(threads);
    options.work.progress = [&](std::string_view, std::size_t done, std::size_t total) {
      ++calls;
      EXPECT_LE(done, total);
    };
    const auto many = plan_host(small_sample().graph, small_sample().tiles, options);
    ASSERT_TRUE(many) << many.error().message();
    EXPECT_EQ(*many, *one) << threads << " threads";
    // The sample has 24 tiles, so 48 calls are expected; another pass that reports progress would
    // change this count.
    EXPECT_EQ(calls, 2 * small_sample().tiles.size());  // placing, then profiling
  }
}

// Compares a tile's top-level ranges with each other and with the graph's allocations, then checks
// that the template parts stay inside the template region.
TEST(PlanHost, RangesOfEveryTileAreDisjointAndClearOfAllocations) {
  const auto& sample = small_sample();
  const auto plan = plan_host(sample.graph, sample.tiles, demo_options(2));
  ASSERT_TRUE(plan) << plan.error().message();
  const auto allocations = index_tile_allocations(sample.graph);
  ASSERT_TRUE(allocations);
  // The sizes are checked first because an empty plan would let the loop below pass without
  // comparing anything.
  ASSERT_EQ(plan->tiles.size(), sample.tiles.size());
  EXPECT_EQ(plan->layout.tiles.size(), sample.tiles.size());
  std::size_t tiles_with_runs = 0;
  for (const auto& tile : plan->tiles) {
    // Records, patches and run tables are left out of this list: they lie inside the template
    // region and would be reported as overlapping it.
    std::vector<AddressRange> placed{tile.ranges.code};
    placed.insert(placed.end(), tile.ranges.static_data.begin(), tile.ranges.static_data.end());
    if (tile.ranges.template_region) placed.push_back(*tile.ranges.template_region);
    for (std::size_t a = 0; a < placed.size(); ++a) {
      // Starting at a + 1 compares each pair once and never a range with itself, which would
      // overlap.
      for (std::size_t b = a + 1; b < placed.size(); ++b)
        EXPECT_FALSE(overlap(placed[a], placed[b])) << "tile " << tile.tile;
      // The allocation index is addressed by tile number, not by the tile's position in the plan.
      for (const auto& allocation : allocations->ranges[tile.tile])
        EXPECT_FALSE(overlap(placed[a], allocation)) << "tile " << tile.tile;
    }
    EXPECT_EQ(tile.static_data.size(), tile.tile == 3 ? 2u : 0u);
    ASSERT_TRUE(tile.ranges.template_region) << "the sample has templates on every tile";
    const AddressRange region = *tile.ranges.template_region;
    // The region must span exactly from the tile's starting cursor to its final one, so it takes
    // in the run tables as well as the templates.
    EXPECT_EQ(region.start, tile.templates.cursor_start);
    EXPECT_EQ(region.end, tile.templates.cursor);
    const auto& ranges = tile.ranges.templates;
    std::vector<AddressRange> parts = ranges.records;
    parts.insert(parts.end(), ranges.patches.begin(), ranges.patches.end());
    parts.insert(parts.end(), ranges.run_tables.begin(), ranges.run_tables.end());
    for (const auto& part : parts) {
      EXPECT_LE(region.start, part.start);
      EXPECT_LE(part.end, region.end);
    }
    // Counts tiles with run tables so that the final check can prove the containment test above
    // saw at least one.
    tiles_with_runs += ranges.run_tables.empty() ? 0 : 1;
    EXPECT_EQ(tile.profile.tile, tile.tile);
    EXPECT_FALSE(tile.profile.steps.empty());
  }
  EXPECT_GT(tiles_with_runs, 0u);
}

// The kinds of one tile's ranges: code, the requested regions and then the
// template region as static data, one template-records range per plan (its
// records and patches together) and one run table per run, each kind counted
// from 0.
TEST(TileMemoryKinds, EveryPlacedRangeOnceWithItsKind) {
  const auto plan = plan_host(small_sample().graph, small_sample().tiles, demo_options(2));
  ASSERT_TRUE(plan) << plan.error().message();
  // This position must hold the tile for which demo_options requests two static regions, since
  // static_data[0] and static_data[1] are read below without a size check.
  const TilePlan& tile = plan->tiles[3];
  const auto& ranges = tile.ranges;
  std::vector<KindedRange> expected{
      {.kind = TileMemoryKind::Code, .index = 0, .range = ranges.code},
      {.kind = TileMemoryKind::StaticData, .index = 0, .range = ranges.static_data[0]},
      {.kind = TileMemoryKind::StaticData, .index = 1, .range = ranges.static_data[1]},
      {.kind = TileMemoryKind::StaticData, .index = 2, .range = *ranges.template_region}};
  // The expected range joins the start of a plan's records to the end of its patches, so this loop
  // needs a patch range for every record range.
  for (std::uint32_t i = 0; i < ranges.templates.records.size(); ++i) {
    expected.push_back({.kind = TileMemoryKind::TemplateRecords,
                        .index = i,
                        .range = {ranges.templates.records[i].start, ranges.templates.patches[i].end}});
  }
  for (std::uint32_t i = 0; i < ranges.templates.run_tables.size(); ++i)
    expected.push_back(
        {.kind = TileMemoryKind::RunTables, .index = i, .range = ranges.templates.run_tables[i]});
  EXPECT_EQ(kinded_ranges(ranges), expected);
  // Without this, a tile with no runs would satisfy the comparison while leaving the run table
  // kind untested.
  EXPECT_FALSE(ranges.templates.run_tables.empty());

  std::vector<std::string> names;
  for (const auto& [kind, name] : TILE_MEMORY_KIND_NAMES) {
    EXPECT_EQ(to_string(kind), std::string(name));
    names.push_back(name);
  }
  // The list fixes both spelling and order, so adding, renaming or moving a kind has to be matched
  // here.
  EXPECT_EQ(names, (std::vector<std::string>{"reserved", "runtime", "code", "static_data", "template_records",
                                             "run_tables"}));
}

TEST(PlanHost, ErrorsNameTheRequestOrTheTile) {
  const auto& sample = small_sample();
  auto options = demo_options(2);
  // Tile 30 is outside the sample's 24 tiles, so the error names the request by its position in
  // static_data and not a tile.
  options.static_data = {{.tile = 30, .size = 4, .alignment = 4}};
  auto plan = plan_host(sample.graph, sample.tiles, options);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(), "static_data[0].tile: tile 30 has no tile input");
  EXPECT_EQ(plan.error().kind(), quarn_runtime::ErrorKind::InvalidInput);

  // 0x90000 is the 589824 bytes quoted in the expected message. The tile exists this time, so the
  // request fails at placement and the tile's prefix leads the message.
  options.static_data = {{.tile = 5, .size = 0x90000, .alignment = 4}};
  plan = plan_host(sample.graph, sample.tiles, options);
  ASSERT_FALSE(plan);
  // rfind from position 0 matches only at the start of the text, so whatever follows this prefix
  // is left open.
  EXPECT_EQ(plan.error().message().rfind("tile 5: no tile-memory interval can hold 589824 bytes", 0), 0u)
      << plan.error().message();
  // The tile's prefix keeps the placement's kind.
  EXPECT_EQ(plan.error().kind(), quarn_runtime::ErrorKind::DoesNotFit);
}

TEST(PlanHost, VerifiesTheGraphFirst) {
  Sample sample = make_sample_inputs({.tiles = 2, .layers = 1, .seed = 1});
  // Both the graph and a tile input are altered. Tile 1500 is below the new tile_count, so it does
  // not break that bound, and the expected message must come from the check of the graph itself.
  sample.graph.schedule.tile_count = 2000;
  sample.tiles[1].program.tile = 1500;
  const auto plan = plan_host(sample.graph, sample.tiles, HostOptions{});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message().rfind("schedule.tile_count: ", 0), 0u) << plan.error().message();
}

TEST(TileAllocations, IndexedByTileInScheduleOrder) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 2;
  const auto allocation = [](std::uint16_t tile, std::uint32_t address) {
    return quarn_compiler::Allocation{.tensor = {}, .tile = tile, .address = address, .size = 16};
  };
  // Tile 1 gets its higher address first, which tells schedule order apart from address order:
  // 0x60000 must stay ahead of 0x50000 in the result.
  graph.schedule.allocations = {allocation(1, 0x60000), allocation(0, 0x70000), allocation(1, 0x50000)};
  const auto index = index_tile_allocations(graph);
  ASSERT_TRUE(index);
  // The outer position is the tile number and each end is the address plus the size of 16, so
  // 0x70000 becomes 0x70000..0x70010.
  EXPECT_EQ(index->ranges, (std::vector<std::vector<AddressRange>>{
                               {{0x70000, 0x70010}}, {{0x60000, 0x60010}, {0x50000, 0x50010}}}));
  // Tile 2 is the first number outside a tile_count of 2, and the appended entry is the fourth,
  // hence allocations[3] in the message.
  graph.schedule.allocations.push_back(allocation(2, 0x60000));
  EXPECT_EQ(index_tile_allocations(graph).error().message(),
            "schedule.allocations[3].tile: tile 2 is not below the schedule's tile_count 2");
  // Replaces the bad entry instead of adding another, so that only the overflow is left to report:
  // 0xFFFFFFF8 plus 16 does not fit in 32 bits.
  graph.schedule.allocations.back() = allocation(1, 0xFFFFFFF8);
  EXPECT_EQ(index_tile_allocations(graph).error().message(), "tile 1: allocation address overflow");
}

// Encodes one set of profiles in two ways, with shared boundary samples and with separate samples
// per step, and expects the decoded reports to be equal.
TEST(SimulatedBuffer, SynchronisationsEndTogetherAndEncodingsAgree) {
  const auto& sample = small_sample();
  const auto profiles = build_profile_steps(sample.graph.schedule, sample.tiles, ProfileGranularity::Phase,
                                            TileWork{.threads = 2, .progress = {}});
  ASSERT_TRUE(profiles);
  const auto shared = profile_layout(*profiles, 0, true);
  const auto pairs = profile_layout(*profiles, 8, false);
  // Tile 1 starts where tile 0's samples end. The second layout has an output offset of 8, yet its
  // file offset does not include it.
  EXPECT_EQ(shared.tiles[1].file_offset, 4 * ((*profiles)[0].steps.size() + 1));
  EXPECT_EQ(pairs.tiles[1].file_offset, 8 * (*profiles)[0].steps.size());
  const auto from_shared = decode_result_buffer(shared, simulate_result_buffer(shared), {.clock_hz = 1000});
  const auto from_pairs = decode_result_buffer(pairs, simulate_result_buffer(pairs), {.clock_hz = 1000});
  ASSERT_TRUE(from_shared && from_pairs);
  EXPECT_EQ(*from_shared, *from_pairs);
  // Simulating the same layout twice must give the same bytes; the comparisons between encodings
  // depend on that.
  EXPECT_EQ(simulate_result_buffer(shared), simulate_result_buffer(shared));

  // Maps a phase and epoch to the end cycle of the first synchronisation seen for them, against
  // which later tiles are compared.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> sync_ends;
  for (const auto& tile : from_shared->tiles) {
    // Reset for each tile, because samples are ordered only within a tile. A gap between two
    // samples is allowed, but an overlap is not.
    std::uint32_t previous_end = 0;
    for (const auto& sample_ : tile.samples) {
      EXPECT_LE(sample_.start_cycle, sample_.end_cycle);
      EXPECT_GE(sample_.start_cycle, previous_end);
      previous_end = sample_.end_cycle;
      if (sample_.step.kind != ProfileStepKind::Synchronization) continue;
      // emplace does not overwrite, so `entry` holds the first tile's end cycle. For that first
      // tile the comparison below is trivially true; it starts to test something at the second.
      const auto [entry, inserted] =
          sync_ends.emplace(std::pair{sample_.step.phase, sample_.step.epoch}, sample_.end_cycle);
      EXPECT_EQ(entry->second, sample_.end_cycle) << "phase " << sample_.step.phase;
    }
  }
  // Guards against a sample without synchronisation steps, for which the loop would have compared
  // nothing.
  EXPECT_FALSE(sync_ends.empty());
}

// Cycles per (physical tile, phase) of a decoded report, and its span.
struct Timing {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> cycles;
  // Starts at the largest value so that the first sample replaces it; a report without samples
  // keeps this value and a `last` of 0.
  std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t last = 0;
  bool operator==(const Timing&) const = default;
};

// Adds up sample lengths per tile and phase, which makes reports of different granularity
// comparable. Samples 10..14 and 14..20 of one phase give 10 cycles with first 10 and last 20,
// just as a single sample 10..20 does.
Timing timing(const quarn_package::ProfileReport& report) {
  Timing result;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      result.cycles[{tile.physical_tile, sample.step.phase}] += sample.end_cycle - sample.start_cycle;
      result.first = std::min<std::uint64_t>(result.first, sample.start_cycle);
      result.last = std::max<std::uint64_t>(result.last, sample.end_cycle);
    }
  }
  return result;
}

// A phase step covers every command of its tile in the phase, so it takes
// their time: both granularities give one timeline. At step granularity the
// plan's simulation is the layout's.
TEST(SimulatedBuffer, PhaseAndStepGranularityShareOneTimeBase) {
  const auto& sample = small_sample();
  std::map<ProfileGranularity, Timing> timings;
  for (const auto granularity : {ProfileGranularity::Phase, ProfileGranularity::Step}) {
    auto options = demo_options(1);
    options.granularity = granularity;
    const auto plan = plan_host(sample.graph, sample.tiles, options);
    ASSERT_TRUE(plan);
    const auto buffer = simulate_result_buffer(*plan, sample.tiles);
    ASSERT_TRUE(buffer) << buffer.error().message();
    // Restricted to step granularity, the one case where the layout alone is expected to yield the
    // same bytes as the simulation that also reads the tile inputs.
    if (granularity == ProfileGranularity::Step) {
      EXPECT_EQ(*buffer, simulate_result_buffer(plan->layout));
    }
    // Decoding uses the layout of the same plan, as the number and position of the samples differ
    // between the two granularities.
    const auto report = decode_result_buffer(plan->layout, *buffer, {.clock_hz = 1000});
    ASSERT_TRUE(report);
    timings[granularity] = timing(*report);
  }
  // Two empty timings would compare equal, so one of them must be shown to hold something first.
  EXPECT_FALSE(timings[ProfileGranularity::Phase].cycles.empty());
  EXPECT_EQ(timings[ProfileGranularity::Phase], timings[ProfileGranularity::Step]);
}

// Each case changes one aspect of the inputs after planning: their number, their order, or the
// step count of one program. The simulation must refuse them with an error of kind Mismatch.
TEST(SimulatedBuffer, InputsThatAreNotThePlansAreErrors) {
  const auto& sample = small_sample();
  const auto plan = plan_host(sample.graph, sample.tiles, demo_options(1));
  ASSERT_TRUE(plan);
  struct Case {
    std::vector<TileInput> tiles;
    std::string message;
  };
  std::vector<TileInput> fewer(sample.tiles.begin(), sample.tiles.end() - 1);
  std::vector<TileInput> swapped = sample.tiles;
  // Swapping keeps the count at 24, so only the comparison of tile numbers by position can notice
  // the change.
  std::swap(swapped[0], swapped[1]);
  std::vector<TileInput> shorter = sample.tiles;
  // Tile 2 now has one lowered step fewer than its profile has boundaries, while its tile number
  // and position still agree.
  shorter[2].program.steps.pop_back();
  for (const auto& [tiles, message] :
       {Case{fewer, "the profile has 24 tiles and 24 laid out, but 23 tile inputs were given"},
        Case{swapped, "tiles[0].program.tile: tile 1, but the profile's tiles[0] is tile 0"},
        Case{shorter, "tiles[2].program.steps: " + std::to_string(shorter[2].program.steps.size()) +
                          " lowered steps, but the profile has " +
                          std::to_string(sample.tiles[2].program.steps.size()) + " boundaries of " +
                          std::to_string(plan->tiles[2].profile.steps.size()) + " steps and " +
                          std::to_string(plan->layout.tiles[2].steps.size()) + " are laid out"}}) {
    // The plan still belongs to the unmodified sample; only the inputs handed in beside it differ.
    const auto buffer = simulate_result_buffer(*plan, tiles);
    ASSERT_FALSE(buffer);
    EXPECT_EQ(buffer.error().message(), message);
    EXPECT_EQ(buffer.error().kind(), quarn_runtime::ErrorKind::Mismatch);
  }
}

// The documents of a plan (layout.json, profile.json, programs.json) give the
// plan's bytes; a profile of another granularity does not fit the layout.
TEST(SimulatedBuffer, DocumentsGiveThePlansBytes) {
  const auto& sample = small_sample();
  const auto plan = plan_host(sample.graph, sample.tiles, demo_options(1));
  ASSERT_TRUE(plan);
  std::vector<TileProfileSteps> profiles;
  // Copies the profiles out of the plan so that the overload taking separate layout and profiles
  // gets the same content as the one taking the plan.
  for (const auto& tile : plan->tiles) profiles.push_back(tile.profile);
  const auto from_plan = simulate_result_buffer(*plan, sample.tiles);
  const auto from_documents = simulate_result_buffer(plan->layout, profiles, sample.tiles);
  ASSERT_TRUE(from_plan && from_documents);
  EXPECT_EQ(*from_plan, *from_documents);

  auto options = demo_options(1);
  options.granularity = ProfileGranularity::Step;
  const auto stepped = plan_host(sample.graph, sample.tiles, options);
  ASSERT_TRUE(stepped);
  // The layout comes from the step plan, but `profiles` still holds the phase steps collected
  // above, so the two disagree about the steps of tile 0.
  const auto mixed = simulate_result_buffer(stepped->layout, profiles, sample.tiles);
  ASSERT_FALSE(mixed);
  EXPECT_NE(mixed.error().message().find("tiles[0].program.steps"), std::string::npos)
      << mixed.error().message();
}

TEST(DecodeResultBuffer, TooShortNamesTheTileAndTheBytesNeeded) {
  // Two steps with shared boundaries take 4 * (2 + 1) = 12 bytes, and the output offset adds 4, so
  // the layout needs 16 bytes and a buffer of 15 is one short.
  quarn_runtime::ProfileLayout layout{
      .output_offset = 4,
      .tiles = {{.physical_tile = 64, .file_offset = 0, .steps = {{}, {}}, .boundary_samples = true}}};
  const auto short_buffer = decode_result_buffer(layout, std::vector<std::uint8_t>(15, 0), {.clock_hz = 1});
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(short_buffer.error().message(),
            "15 bytes are too few for the layout: tiles[0] (physical tile 64) needs 16 bytes");
  EXPECT_EQ(short_buffer.error().kind(), quarn_runtime::ErrorKind::Mismatch);
  // Exactly the needed size must be accepted. The zero bytes still decode to one sample per step.
  const auto fitting = decode_result_buffer(layout, std::vector<std::uint8_t>(16, 0), {.clock_hz = 1});
  ASSERT_TRUE(fitting);
  EXPECT_EQ(fitting->tiles[0].samples.size(), 2u);
}

// A zero clock is refused before the buffer is looked at, with the message
// every front end shows; any other clock is recorded in the report.
TEST(DecodeResultBuffer, ZeroClockIsRefusedFirst) {
  // One step takes 8 bytes in either encoding, 4 * (1 + 1) or 8 * 1, so the buffer of 8 bytes used
  // below fits.
  const quarn_runtime::ProfileLayout layout{.output_offset = 0,
                                            .tiles = {{.physical_tile = 5, .file_offset = 0, .steps = {{}}}}};
  const std::string zero_clock = "clock_hz: expected a frequency above 0";
  ASSERT_FALSE(check_decode_options({.clock_hz = 0}));
  EXPECT_EQ(check_decode_options({.clock_hz = 0}).error().message(), zero_clock);
  // Default options must pass, which means that their clock frequency is not zero.
  EXPECT_TRUE(check_decode_options(DecodeOptions{}));
  // An empty buffer is too short for the layout and one of 8 bytes fits. Getting the clock message
  // for both shows that the clock is checked before the size.
  for (const std::size_t bytes : {0u, 8u}) {
    const auto decoded = decode_result_buffer(layout, std::vector<std::uint8_t>(bytes, 0), {.clock_hz = 0});
    ASSERT_FALSE(decoded) << bytes << " bytes";
    EXPECT_EQ(decoded.error().message(), zero_clock) << bytes << " bytes";
  }
  const auto decoded = decode_result_buffer(layout, std::vector<std::uint8_t>(8, 0), {.clock_hz = 1});
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->clock_hz, 1u);
}

// An offset near 2^64 makes the bytes needed overflow: the message says so
// rather than showing a wrapped sum.
TEST(DecodeResultBuffer, NeededBytesBeyond64BitsAreNotWrapped) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  // Each layout needs 8 bytes for its one step. Added to the largest 64-bit value, or to that
  // value less 4, they pass the limit, so both the output offset and the file offset are covered.
  for (const quarn_runtime::ProfileLayout& layout : {quarn_runtime::ProfileLayout{.output_offset = top,
                                                    .tiles = {{.steps = {{}}, .boundary_samples = true}}},
                                                     quarn_runtime::ProfileLayout{.output_offset = 0,
                                                     .tiles = {{.file_offset = top - 4, .steps = {{}}}}}}) {
    const auto decoded = decode_result_buffer(layout, std::vector<std::uint8_t>(16, 0), {.clock_hz = 1});
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(),
              "16 bytes are too few for the layout: tiles[0] (physical tile 0) needs more than "
              "18446744073709551615 bytes");
  }
}

// One test case: a name and an edit. The name becomes part of the test's name, so it must be
// unique and made of characters GoogleTest accepts there. As `edit` is a plain function pointer,
// its lambdas cannot capture anything.
struct BrokenInput {
  const char* name;
  // Breaks the inputs and returns the message expected for them.
  std::string (*edit)(std::vector<TileInput>&, ExecutableGraph&);
};

class VerifyTileInputs : public ::testing::TestWithParam<BrokenInput> {};

TEST_P(VerifyTileInputs, NamesTheRecord) {
  Sample sample = make_sample_inputs({.tiles = 2, .layers = 1, .seed = 1});
  // The untouched sample must pass first, so that the later refusal can only come from the edit.
  ASSERT_TRUE(verify_tile_inputs(sample.graph, sample.tiles));
  // The edit changes the sample in place and must run before verification; it also builds the
  // expected message from the data it changed.
  const std::string expected = GetParam().edit(sample.tiles, sample.graph);
  const auto verified = verify_tile_inputs(sample.graph, sample.tiles);
  ASSERT_FALSE(verified) << "accepted";
  EXPECT_EQ(verified.error().message(), expected);
  // Planning must give the same message, so the input checks have to come ahead of any planning
  // step that could fail differently on these inputs.
  const auto planned = plan_host(sample.graph, sample.tiles, HostOptions{});
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error().message(), expected);
}

// Names the step at the end of tile 0's program, so an edit has to append its step before calling
// this. The program must not be empty, or the index would wrap.
std::string last_step(const std::vector<TileInput>& tiles) {
  return "tiles[0].program.steps[" + std::to_string(tiles[0].program.steps.size() - 1) + "]";
}

// The sample's programs begin with a step of compute phase 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyTileInputs,
    ::testing::Values(
        BrokenInput{"TileBeyondCount",
                    [](std::vector<TileInput>& t, ExecutableGraph&) -> std::string {
                      // The sample is made with 2 tiles, so 2 is the lowest number out of range.
                      t[1].program.tile = 2;
                      return "tiles[1].program.tile: tile 2 is not below the schedule's tile_count 2";
                    }},
        BrokenInput{"TwoProgramsForOneTile",
                    [](std::vector<TileInput>& t, ExecutableGraph&) -> std::string {
                      // Tile 0's program twice: tile 1's steps, renamed, would
                      // not agree with tile 0's commands in the schedule.
                      t[1].program = t[0].program;
                      return "tiles[1].program.tile: tile 0 already has a program (tiles[0])";
                    }},
        BrokenInput{"PhaseBeyondSchedule",
                    [](std::vector<TileInput>& t, ExecutableGraph& g) -> std::string {
                      // The number of phases is also the first invalid phase index, which is why
                      // the message shows the same figure twice.
                      const auto phases = std::to_string(g.schedule.phases.size());
                      t[0].program.steps.emplace_back(
                          LoweredTileStep::IdleCompute{.op = {}, .phase = g.schedule.phases.size()});
                      return last_step(t) + ".phase: phase " + phases + " is not below the schedule's " +
                             phases + " phases";
                    }},
        BrokenInput{
            "ExchangeStepInComputePhase",
            [](std::vector<TileInput>& t, ExecutableGraph&) -> std::string {
              // Replaces a step instead of appending one, so the phase order stays intact and only
              // the kind of the step is wrong.
              t[0].program.steps[0] = LoweredTileStep::Exchange{.phase = 0, .epoch = 0, .row = {}};
              return "tiles[0].program.steps[0].phase: phase 0 is a compute phase, but the step is an "
                     "exchange step";
            }},
        BrokenInput{"PhasesDecrease",
                    [](std::vector<TileInput>& t, ExecutableGraph&) -> std::string {
                      // Read before the append, because afterwards back() would be the new step.
                      // The case needs this phase to be above 0, or the appended phase 0 would not
                      // be a decrease.
                      const auto previous = quarn_runtime::lowered_step_phase(t[0].program.steps.back());
                      t[0].program.steps.emplace_back(LoweredTileStep::IdleCompute{.op = {}, .phase = 0});
                      return last_step(t) + ".phase: phase 0 follows phase " + std::to_string(previous) +
                             "; phases must not decrease along a program";
                    }},
        BrokenInput{"InputsWithoutAddresses",
                    [](std::vector<TileInput>& t, ExecutableGraph&) -> std::string {
                      for (std::size_t k = 0; k < t[0].program.steps.size(); ++k) {
                        auto* compute = std::get_if<LoweredTileStep::Compute>(&t[0].program.steps[k].value);
                        if (compute == nullptr) continue;
                        // One address too many on the first compute step is enough; the returned
                        // message then counts the list after the addition.
                        compute->command.input_addresses.push_back(0x60000);
                        return "tiles[0].program.steps[" + std::to_string(k) + "].command.input_addresses: " +
                               std::to_string(compute->command.input_addresses.size()) + " addresses for " +
                               std::to_string(compute->command.inputs.size()) + " inputs";
                      }
                      // Reached only if tile 0 has no compute step. The inputs are then unchanged
                      // and pass verification, so the test fails instead of skipping the case
                      // unnoticed.
                      return "no compute step";
                    }},
        BrokenInput{"MorePlanAddressesThanExchanges",
                    [](std::vector<TileInput>& t, ExecutableGraph&) -> std::string {
                      // Taken before the addition. It stands for the number of exchange steps too,
                      // which holds as long as the sample gives one plan address per exchange
                      // step.
                      const auto count = t[1].plan_addresses.size();
                      t[1].plan_addresses.push_back(0x52000);
                      return "tiles[1].plan_addresses: " + std::to_string(count + 1) + " entries for " +
                             std::to_string(count) + " exchange steps";
                    }},
        BrokenInput{"MorePlanPatchesThanExchanges",
                    [](std::vector<TileInput>& t, ExecutableGraph&) -> std::string {
                      // Counts the addresses, not the patches, because the message compares with
                      // the number of exchange steps. Resizing to count + 2 then fixes the length
                      // however many patches there were.
                      const auto count = t[0].plan_addresses.size();
                      t[0].plan_patches.resize(count + 2);
                      return "tiles[0].plan_patches: " + std::to_string(count + 2) + " entries for " +
                             std::to_string(count) + " exchange steps";
                    }},
        BrokenInput{"EmptyTemplateInstance",
                    [](std::vector<TileInput>& t, ExecutableGraph&) -> std::string {
                      // A phase range excludes its end, so one that starts and ends at 1 holds no
                      // phase.
                      t[1].template_regions = {{.name = "layer", .phase_instances = {{1, 1}}}};
                      return "tiles[1].template_regions[0].phase_instances[0]: phase range 1..1 is empty";
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn_host

namespace quarn_host {
namespace {

// Text the outputs repeat is counted as written: control characters take
// six bytes each as escapes, so labels of them need a higher text_bytes limit
// than labels of as many plain letters.
TEST(InputLimits, TextCountsEscapesAsWritten) {
  struct Inputs {
    ExecutableGraph graph;
    std::vector<TileInput> tiles;
  };
  // Every command's label, in the schedule and in the programs alike.
  const auto with_labels = [](char c) {
    // Copies the shared sample, which is const, so the labels set here do not reach other tests.
    Inputs inputs{small_sample().graph, small_sample().tiles};
    // Both variants have 2000 characters per label, but written out a plain label takes 2000 bytes
    // and one of control characters 12000.
    const std::string label(2000, c);
    for (auto& phase : inputs.graph.schedule.phases) {
      if (auto* compute = std::get_if<quarn_compiler::Phase::Compute>(&phase.value)) {
        for (auto& command : compute->commands) command.metadata["label"] = label;
      }
    }
    for (auto& tile : inputs.tiles) {
      for (auto& step : tile.program.steps) {
        if (auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value))
          compute->command.metadata["label"] = label;
      }
    }
    return inputs;
  };
  // Changes only text_bytes and keeps the other limits at their defaults. Those must not be
  // exceeded by the sample, or no value of text_bytes would pass.
  const auto passes = [](const Inputs& inputs, std::uint64_t text_bytes) {
    InputLimits limits;
    limits.text_bytes = text_bytes;
    return check_tile_input_limits(&inputs.graph, inputs.tiles, limits).has_value();
  };
  const auto plain = with_labels('a');
  const auto controls = with_labels('\x01');
  // The smallest text_bytes limit the plain labels pass.
  std::uint64_t low = 0, high = std::uint64_t{1} << 40;
  // Bisection that keeps every limit below `low` refused and takes `high` as accepted. For a
  // smallest limit of 5 between 0 and 8 it tries 4, 6 and 5, and stops with both ends at 5. It
  // relies on a larger limit never refusing what a smaller one passes.
  while (low < high) {
    // Rounds down, so the middle stays below `high` and the range shrinks on either branch.
    const std::uint64_t middle = low + (high - low) / 2;
    if (passes(plain, middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  // A result of 0 would mean that the text was not counted at all, and 2 * low - 1 further down
  // would wrap around.
  ASSERT_GT(low, 0u) << "the labels count";
  // The control labels have the same length in characters, so their refusal at this limit can only
  // come from counting the escapes.
  EXPECT_FALSE(passes(controls, low));

  // Written into two documents, the same steps need twice the limit.
  InputLimits twice;
  // Exactly double the single-document minimum must pass and one byte less must fail, which pins
  // the factor to 2 with no slack on either side.
  twice.text_bytes = 2 * low;
  EXPECT_TRUE(check_tile_input_limits(&plain.graph, plain.tiles, twice, 2).has_value());
  twice.text_bytes = 2 * low - 1;
  const auto refused = check_tile_input_limits(&plain.graph, plain.tiles, twice, 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "tiles: the profile steps would repeat more than " +
                                           std::to_string(2 * low - 1) +
                                           " bytes of text, the limit text_bytes");
}

}  // namespace
}  // namespace quarn_host
