// The documents of a host plan: what both front ends write for the same
// plan.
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

// Alignment is fixed at 4 because no test here varies it. The arguments run tile, base, size,
// while the struct declares size before base, and the named initialisers keep the two 32-bit
// values from being swapped.
DataRegionPlacement region(std::uint16_t tile, std::uint32_t base, std::uint32_t size) {
  return {.tile = tile, .size = size, .alignment = 4, .base = base};
}

// Tile 0 has two static regions and a template region. Tile 1 has none, so it must still show up
// in the per-tile lists of a document while adding nothing to the data regions. Its physical tile
// 7 differs from its logical number 1, so a document that mixes up the two is caught.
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
  // This is what the check on runs_enabled below depends on; the next test keeps the default
  // options and expects true.
  options.compaction = false;
  const auto documents = plan_documents(two_tile_plan(), options);
  // Tile 0 gives its static regions in their own order and then its template region. Tile 1 has no
  // template region set, and a placeholder for it would show as a fourth entry.
  EXPECT_EQ(
      documents.place,
      (PlaceDocument{.runtime_end = 0x5A000,
                     .executable = two_tile_plan().executable,
                     .data_regions = {region(0, 0x4C100, 16), region(0, 0x4C200, 32), region(0, 0x4C300, 64)},
                     .packing = std::nullopt}));
  EXPECT_FALSE(documents.templates.runs_enabled);
  // The size is asserted first because the next line indexes element 1.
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

// Taking a plan's documents gives the documents of a copy, and uses the plan
// up: it is left empty, with nothing half moved out to be read by mistake.
TEST(PlanDocuments, TakenPlanGivesTheSameDocumentsAndIsLeftEmpty) {
  auto plan = two_tile_plan();
  plan.granularity = ProfileGranularity::Step;
  plan.tiles[1].profile.steps.resize(3);
  // A moved-from integer keeps its value, so a take that merely moved the members would leave 64
  // here and fail the comparison with an empty plan.
  plan.layout.output_offset = 64;
  // The copy has to come first, since taking uses the plan up.
  const auto copied = plan_documents(plan, HostOptions{});
  const auto taken = take_plan_documents(std::move(plan), HostOptions{});
  EXPECT_EQ(taken, copied);
  EXPECT_EQ(plan, HostPlan{});  // NOLINT(bugprone-use-after-move): its state is part of the contract
}

// Each enumeration's JSON names are the table beside it.
TEST(EnumNames, JsonWritesTheTableBesideTheEnum) {
  for (const auto& [value, name] : quarn_runtime::PROFILE_GRANULARITY_NAMES) {
    EXPECT_EQ(write_json(value), Json(name));
    EXPECT_EQ(quarn_runtime::to_string(value), name);
  }
  EXPECT_EQ(quarn_runtime::granularity_from_option("phase"), ProfileGranularity::Phase);
  // The match is exact in case, and an unknown spelling gives no value instead of falling back to
  // a default.
  EXPECT_EQ(quarn_runtime::granularity_from_option("Phase"), std::nullopt);
  EXPECT_EQ(quarn_runtime::granularity_options(), "graph, phase or step");
  for (const auto& [value, name] : quarn_package::PROFILE_STEP_KIND_NAMES)
    EXPECT_EQ(write_json(value), Json(name));
  for (const auto& [value, name] : quarn_compiler::SHARDING_NAMES) EXPECT_EQ(write_json(value), Json(name));
}

}  // namespace
}  // namespace quarn_json
