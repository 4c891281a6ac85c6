// When two runs can be compared, from their records and from their sketches.
#include "compare/run_records.hpp"

#include <gtest/gtest.h>

#include "compare/small_runs.hpp"

namespace quarn_inspect {
namespace {

using test::small_run;

TEST(CompareRunRecords, DifferentTilesAreNotComparable) {
  // Both runs are built with the same cycles and region name, so each refusal below comes from the
  // one change made to `after`.
  const RunRecords before = small_run("old", 300, "b");
  RunRecords after = small_run("new", 300, "b");
  // Shortens the report alone. The memory profile keeps its two tiles, so the message must speak
  // of the reports.
  after.report->tiles.pop_back();
  EXPECT_EQ(incomparable(before, after), "cannot compare old and new: their reports have 2 and 1 tiles");
  // Builds the run anew, since the previous change would otherwise still be there and be reported
  // first or mixed with the next.
  after = small_run("new", 300, "b");
  // Tile 1 moves from physical tile 2 to 5 while the count stays 2. tiles[0] still agrees, so the
  // message names index 1.
  after.memory->tiles[1].physical_tile = 5;
  EXPECT_EQ(incomparable(before, after),
            "cannot compare old and new: their memory profiles map tiles differently (tiles[1])");
  after = small_run("new", 300, "b");
  after.memory.reset();
  EXPECT_EQ(incomparable(before, after), "cannot compare old and new: only old has a memory profile");
}

// Sketches differ in what the folders hold and in tile_memory.json; without
// the tiles of both, they tell no difference of tiles.
TEST(CompareRunRecords, SketchesTellWhatTheirSmallDocumentsTell) {
  const RunSketch two{.folder = "old",
                      .report = true,
                      .memory = true,
                      .tiles_known = true,
                      .memory_base = 4,
                      .memory_size = 8,
                      .tiles = {{0, 0}, {1, 2}}};
  // Each case works on its own copy of `two`, so changes do not add up from one expectation to the
  // next. The copy is renamed before the change, as the messages name both folders.
  const auto changed = [&](auto change) {
    RunSketch after = two;
    after.folder = "new";
    change(after);
    return incomparable(two, after).value_or("comparable");
  };
  EXPECT_EQ(changed([](RunSketch&) {}), "comparable");
  EXPECT_EQ(changed([](RunSketch& s) { s.report = false; }),
            "cannot compare old and new: only old has a profile report");
  EXPECT_EQ(changed([](RunSketch& s) { s.memory = false; }),
            "cannot compare old and new: only old has a memory profile");
  EXPECT_EQ(changed([](RunSketch& s) { s.tiles.pop_back(); }),
            "cannot compare old and new: their tile_memory.json describe 2 and 1 tiles");
  // The tiles stay equal and the size goes from 8 to 16, so this message comes from the extent of
  // the memory and not from the mapping.
  EXPECT_EQ(changed([](RunSketch& s) { s.memory_size = 16; }),
            "cannot compare old and new: their tile memories differ");
  EXPECT_EQ(changed([](RunSketch& s) { s.tiles[1].second = 3; }),
            "cannot compare old and new: their tile_memory.json map tiles differently (tiles[1])");
  // The lists now hold 2 and 0 tiles. With `tiles_known` false on one side this must not count as
  // a difference, or a folder without the document would be refused too early.
  EXPECT_EQ(changed([](RunSketch& s) {
              s.tiles_known = false;
              s.tiles.clear();
            }),
            "comparable");
}

}  // namespace
}  // namespace quarn_inspect
