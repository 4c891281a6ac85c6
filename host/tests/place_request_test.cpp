// The `place` request: one placing on its own, as both front ends ask for it.
#include "quarn/host/place_request.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarn_host {
namespace {

// Runs place_request on a graph whose schedule has two tiles, 0 and 1, and is otherwise left at
// its defaults. The tests share this graph: one feeds it incomplete or contradictory requests and
// compares whole messages, the others place code and data together and inspect the resulting
// addresses. With nothing else on the tiles, the code image is the one thing a data region has to
// avoid.
quarn_runtime::ExecutableGraph empty_graph() {
  quarn_runtime::ExecutableGraph graph;
  graph.schedule.tile_count = 2;
  return graph;
}

TEST(PlaceRequest, RequestErrorsNameTheFields) {
  // An empty objects list still counts as given: it asks for a tile, while a request with no
  // fields set asks for content. In the last row the range 0..2 fails at its end, as tile 2 is the
  // first one past the schedule.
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
    const auto placed = place_request(empty_graph(), test.request);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message(), test.message);
  }
}

TEST(PlaceRequest, CodeAndDataOnAnEmptyGraph) {
  const auto placed =
      place_request(empty_graph(), PlaceRequest{.code_size = 0x100, .tile = 1, .data_size = 16});
  ASSERT_TRUE(placed) << placed.error().message();
  // The graph itself occupies nothing, so the runtime ends where it begins.
  EXPECT_EQ(placed->runtime_end, quarn_runtime::RUNTIME_BASE);
  ASSERT_TRUE(placed->executable);
  EXPECT_EQ(placed->executable->code_size, 0x100u);
  // Without last_tile the range is the single tile 1, giving one region.
  ASSERT_EQ(placed->data_regions.size(), 1u);
  EXPECT_EQ(placed->data_regions[0].tile, 1);
  EXPECT_EQ(placed->data_regions[0].alignment, PlaceRequest{}.alignment);
  // Packing belongs to requests with objects, and this one has none.
  EXPECT_FALSE(placed->packing);
}

// A region on every tile of a range, each clear of the code image placed by
// the same request (a region at the runtime end would overlap it).
TEST(PlaceRequest, DataRegionsOnARangeStayClearOfTheCode) {
  const auto placed = place_request(
      empty_graph(), PlaceRequest{.code_size = 0x100, .tile = 0, .last_tile = 1, .data_size = 16});
  ASSERT_TRUE(placed) << placed.error().message();
  ASSERT_TRUE(placed->executable);
  const auto code = executable_range(*placed->executable);
  ASSERT_EQ(placed->data_regions.size(), 2u);
  // Indexing by tile also requires the regions to come in ascending tile order.
  for (std::uint16_t tile = 0; tile < 2; ++tile) {
    const auto& region = placed->data_regions[tile];
    EXPECT_EQ(region.tile, tile);
    EXPECT_TRUE(region.base >= code.end || region.base + region.size <= code.start)
        << "region at " << region.base << " overlaps the code at " << code.start << ".." << code.end;
  }
}

}  // namespace
}  // namespace quarn_host
