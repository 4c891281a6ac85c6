// The documents of a host plan, and the `place` request: what both front ends
// write for the same plan and the same request.
#include "quarn/json/plan_documents.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/host/placement.hpp"
#include "quarn/runtime/profile_metadata.hpp"

namespace quarn_json {
namespace {

using quarn_host::DataRegionPlacement;
using quarn_host::HostOptions;
using quarn_host::HostPlan;
using quarn_host::TilePlan;
using quarn_runtime::ProfileGranularity;

DataRegionPlacement region(std::uint16_t tile, std::uint32_t base, std::uint32_t size) {
  return {.tile = tile, .size = size, .alignment = 4, .base = base};
}

HostPlan two_tile_plan() {
  HostPlan plan;
  plan.executable = {.code_size = 0x100, .base = 0x60000};
  TilePlan first;
  first.tile = 0;
  first.static_data = {region(0, 0x4C100, 16), region(0, 0x4C200, 32)};
  first.template_region = region(0, 0x4C300, 64);
  first.templates.tile = 0;
  first.profile.tile = 0;
  TilePlan second;
  second.tile = 1;
  second.templates.tile = 1;
  second.profile.tile = 1;
  second.profile.physical_tile = 7;
  plan.tiles = {first, second};
  return plan;
}

TEST(PlanDocuments, PlaceHoldsEveryRegionTileByTileRequestsFirst) {
  HostOptions options;
  options.runtime_end = 0x5A000;
  options.compaction = false;
  const auto documents = plan_documents(two_tile_plan(), options);
  EXPECT_EQ(
      documents.place,
      (PlaceDocument{.runtime_end = 0x5A000,
                     .executable = two_tile_plan().executable,
                     .data_regions = {region(0, 0x4C100, 16), region(0, 0x4C200, 32), region(0, 0x4C300, 64)},
                     .packing = std::nullopt}));
  EXPECT_FALSE(documents.templates.runs_enabled);
  ASSERT_EQ(documents.templates.tiles.size(), 2u);
  EXPECT_EQ(documents.templates.tiles[1].tile, 1);
  EXPECT_FALSE(documents.profile) << "no granularity, no profile";
}

TEST(PlanDocuments, ProfileWithTheGranularity) {
  auto plan = two_tile_plan();
  plan.granularity = ProfileGranularity::Phase;
  const auto documents = plan_documents(plan, HostOptions{});
  ASSERT_TRUE(documents.profile);
  EXPECT_EQ(documents.profile->granularity, ProfileGranularity::Phase);
  ASSERT_EQ(documents.profile->tiles.size(), 2u);
  EXPECT_EQ(documents.profile->tiles[1].physical_tile, 7u);
  EXPECT_TRUE(documents.templates.runs_enabled);
  EXPECT_EQ(documents.place.runtime_end, quarn_runtime::RUNTIME_BASE);
}

// Moving a plan into its documents gives the documents of a copy, and leaves
// the plan its placements, layout and granularity.
TEST(PlanDocuments, MovedPlanGivesTheSameDocuments) {
  auto plan = two_tile_plan();
  plan.granularity = ProfileGranularity::Step;
  plan.tiles[1].profile.steps.resize(3);
  plan.layout.output_offset = 64;
  const auto copied = plan_documents(plan, HostOptions{});
  const auto moved = plan_documents(std::move(plan), HostOptions{});
  EXPECT_EQ(moved, copied);
  EXPECT_EQ(plan.granularity, ProfileGranularity::Step);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(plan.layout.output_offset, 64u);
  ASSERT_EQ(plan.tiles.size(), 2u);
  EXPECT_EQ(plan.tiles[0].template_region, region(0, 0x4C300, 64));
  EXPECT_TRUE(plan.tiles[1].profile.steps.empty());
  EXPECT_EQ(plan.tiles[1].templates, quarn_host::TileTemplates{});
}

quarn_runtime::ExecutableGraph empty_graph() {
  quarn_runtime::ExecutableGraph graph;
  graph.schedule.tile_count = 2;
  return graph;
}

TEST(PlaceDocument, RequestErrorsNameTheFields) {
  const struct {
    PlaceRequest request;
    std::string message;
  } cases[] = {
      {PlaceRequest{}, "place: give code_size, data_size or objects"},
      {PlaceRequest{.data_size = 16}, "tile: required with data_size and objects"},
      {PlaceRequest{.objects = std::vector<quarn_runtime::AddressRange>{}},
       "tile: required with data_size and objects"},
      {PlaceRequest{.tile = 1, .last_tile = 0, .data_size = 16}, "last_tile: tile 0 is before tile 1"},
      {PlaceRequest{.tile = 0, .last_tile = 1, .objects = std::vector<quarn_runtime::AddressRange>{}},
       "last_tile: objects are packed on one tile, got tiles 0..1"},
      {PlaceRequest{.tile = 0, .last_tile = 2, .data_size = 16},
       "tile 2 is not below the schedule's tile_count 2"},
  };
  for (const auto& test : cases) {
    const auto placed = place_document(empty_graph(), test.request);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message(), test.message);
  }
}

TEST(PlaceDocument, CodeAndDataOnAnEmptyGraph) {
  const auto placed =
      place_document(empty_graph(), PlaceRequest{.code_size = 0x100, .tile = 1, .data_size = 16});
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(placed->runtime_end, quarn_runtime::RUNTIME_BASE);
  ASSERT_TRUE(placed->executable);
  EXPECT_EQ(placed->executable->code_size, 0x100u);
  ASSERT_EQ(placed->data_regions.size(), 1u);
  EXPECT_EQ(placed->data_regions[0].tile, 1);
  EXPECT_EQ(placed->data_regions[0].alignment, PlaceRequest{}.alignment);
  EXPECT_FALSE(placed->packing);
}

// A region on every tile of a range, each clear of the code image placed by
// the same request (a region at the runtime end would overlap it).
TEST(PlaceDocument, DataRegionsOnARangeStayClearOfTheCode) {
  const auto placed = place_document(
      empty_graph(), PlaceRequest{.code_size = 0x100, .tile = 0, .last_tile = 1, .data_size = 16});
  ASSERT_TRUE(placed) << placed.error().message();
  ASSERT_TRUE(placed->executable);
  const auto code = quarn_host::executable_range(*placed->executable);
  ASSERT_EQ(placed->data_regions.size(), 2u);
  for (std::uint16_t tile = 0; tile < 2; ++tile) {
    const auto& region = placed->data_regions[tile];
    EXPECT_EQ(region.tile, tile);
    EXPECT_TRUE(region.base >= code.end || region.base + region.size <= code.start)
        << "region at " << region.base << " overlaps the code at " << code.start << ".." << code.end;
  }
}

// Each enumeration's JSON names are the table beside it.
TEST(EnumNames, JsonWritesTheTableBesideTheEnum) {
  for (const auto& [value, name] : quarn_runtime::PROFILE_GRANULARITY_NAMES) {
    EXPECT_EQ(write_json(value), Json(name));
    EXPECT_EQ(quarn_runtime::to_string(value), name);
  }
  EXPECT_EQ(quarn_runtime::granularity_from_option("phase"), ProfileGranularity::Phase);
  EXPECT_EQ(quarn_runtime::granularity_from_option("Phase"), std::nullopt);
  EXPECT_EQ(quarn_runtime::granularity_options(), "graph, phase or step");
  for (const auto& [value, name] : quarn_package::PROFILE_STEP_KIND_NAMES)
    EXPECT_EQ(write_json(value), Json(name));
  for (const auto& [value, name] : quarn_compiler::SHARDING_NAMES) EXPECT_EQ(write_json(value), Json(name));
}

}  // namespace
}  // namespace quarn_json
