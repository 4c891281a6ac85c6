// Tile ranges, the warnings of decode and the stage times of a command.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "commands/decode_checks.hpp"
#include "errors.hpp"
#include "options.hpp"
#include "stages.hpp"
#include "text_util.hpp"
#include "tile_range.hpp"

namespace quarn_inspect {
namespace {

// Checks helpers for command options and their output: parsing tile and address ranges, text for
// numbers and tables, cutting profiles down to chosen tiles, warnings about a buffer that does not
// fit its layout, and stage times. Each test builds its small input by hand and shares nothing
// with the others. Rejected ranges must throw InputError, whose whole message is compared.
TEST(TileRange, ParsesAndNamesTheOption) {
  EXPECT_EQ(parse_tile_range("3-9", "--tile-range"), (TileRange{3, 9}));
  EXPECT_EQ(parse_tile_range("0x10-0x1f", "--tile-range"), (TileRange{16, 31}));
  EXPECT_EQ(parse_tile_range("7", "--tile-range"), (TileRange{7, 7}));
  // Covers missing ends, an inverted pair, text that is no number, an end above 65535 and a third
  // part.
  for (const char* bad : {"", "9-3", "3-", "-3", "a-b", "1-70000", "1-2-3"}) {
    try {
      (void)parse_tile_range(bad, "--tile-range");
      // Reached only if the bad text was accepted; the failure is not fatal, so the remaining
      // texts are still tried.
      ADD_FAILURE() << bad;
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("--tile-range: expected A-B with logical tiles A <= B (0 .. 65535), got \"") +
                    bad + "\"");
    }
  }
  EXPECT_EQ(tile_range_text({3, 9}), "logical tiles 3..9");
  EXPECT_EQ(tile_range_text({4, 4}), "logical tile 4");
}

// Address ranges end above their start; an empty or inverted one names the
// option. Numbers and sizes for readers carry separators and units.
TEST(Options, AddressRangesAndReadableNumbers) {
  EXPECT_EQ(parse_range("0x4c000:0x4c100", "--objects"), (quarn_runtime::AddressRange{0x4c000, 0x4c100}));
  for (const auto& [text, message] :
       {std::pair{"0x4c100:0x4c000",
                  "--objects: 0x4c100:0x4c000 is inverted: expected START:END with END "
                  "above START"},
        std::pair{"0x4c000:0x4c000",
                  "--objects: 0x4c000:0x4c000 is empty: expected START:END with END "
                  "above START"}}) {
    try {
      (void)parse_range(text, "--objects");
      ADD_FAILURE() << text;
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  EXPECT_EQ(with_separators(0), "0");
  EXPECT_EQ(with_separators(999), "999");
  EXPECT_EQ(with_separators(1000), "1,000");
  EXPECT_EQ(with_separators(1234567), "1,234,567");
  EXPECT_EQ(bytes_text(108), "108 B");
  // 196608 / 1024 is exactly 192, so no decimals appear; 3317760 / 1048576 is 3.164, shown as
  // 3.16. Below 1 KiB there is no second unit.
  EXPECT_EQ(bytes_text(196608), "196,608 B (192 KiB)");
  EXPECT_EQ(bytes_text(3317760), "3,317,760 B (3.16 MiB)");
  // The micro sign takes two bytes in UTF-8 but one column. Padding by bytes would put one more
  // space before the 1.
  EXPECT_EQ(format_table({{"a", "\u00b5s"}, {"bb", "1"}}, 0), " a  \u00b5s\nbb   1\n");
}

TEST(TileRange, KeepsTheTilesInside) {
  quarn_package::memory_profile::MemoryProfile memory{.memory_base = 1, .memory_size = 2, .tiles = {}};
  // Physical numbers are twice the logical ones, so a filter on the wrong number would keep other
  // tiles: logical 2 and 3 are physical 4 and 6.
  for (std::uint16_t tile = 0; tile < 6; ++tile)
    memory.tiles.push_back(
        {.logical_tile = tile, .physical_tile = static_cast<std::uint16_t>(tile * 2), .regions = {}});
  const auto kept = tiles_in_range(memory, {2, 3});
  ASSERT_EQ(kept.tiles.size(), 2u);
  EXPECT_EQ(kept.tiles[1].physical_tile, 6u);
  EXPECT_EQ(kept.memory_size, 2u);

  quarn_package::ProfileReport report{.clock_hz = 5,
                                      .tiles = {{.physical_tile = 4, .samples = {}},
                                                {.physical_tile = 6, .samples = {}},
                                                {.physical_tile = 8, .samples = {}}}};
  // The report is filtered by physical tile. The result follows the order of the report, not of
  // the argument, so 6 comes second.
  const auto kept_report = tiles_in_range(report, {6, 4});
  ASSERT_EQ(kept_report.tiles.size(), 2u);
  EXPECT_EQ(kept_report.tiles[1].physical_tile, 6u);
  EXPECT_EQ(kept_report.clock_hz, 5u);
}

TEST(DecodeWarnings, BackwardsSamplesAndALongerBuffer) {
  quarn_runtime::ProfileLayout layout{.output_offset = 4, .tiles = {}};
  // Two steps with boundary samples take three 4-byte counter values, the middle one shared: 10,
  // 20 and 30 in the report below.
  layout.tiles.push_back({.physical_tile = 3, .file_offset = 0, .steps = {{}, {}}, .boundary_samples = true});
  layout.tiles.push_back({.physical_tile = 5, .file_offset = 12, .steps = {{}}, .boundary_samples = false});
  quarn_package::ProfileReport report{.clock_hz = 1, .tiles = {}};
  report.tiles.push_back({.physical_tile = 3,
                          .samples = {{.step = {}, .start_cycle = 10, .end_cycle = 20},
                                      {.step = {}, .start_cycle = 20, .end_cycle = 30}}});
  // The only sample that ends before it starts, hence 1 of 3 in the warning.
  report.tiles.push_back({.physical_tile = 5, .samples = {{.step = {}, .start_cycle = 40, .end_cycle = 30}}});
  // Tile 3: 12 bytes from 4; tile 5: 8 bytes from 16: the layout ends at 24.
  EXPECT_EQ(
      decode_warnings(layout, report, 24, "b.bin"),
      (std::vector<std::string>{"b.bin: warning: 1 of 3 samples end before they start (first: physical tile "
                                "5, step 0, cycles 40..30); they are read as a wrapped counter - is this the "
                                "buffer of this layout?"}));
  // Now every sample runs forward and the size matches the layout, so neither warning is due.
  report.tiles[1].samples[0].end_cycle = 50;
  EXPECT_TRUE(decode_warnings(layout, report, 24, "b.bin").empty());
  EXPECT_EQ(
      decode_warnings(layout, report, 100, "b.bin"),
      (std::vector<std::string>{
          "b.bin: warning: 100 bytes, 76 more than the layout's 24 - is this the buffer of this layout?"}));
}

TEST(StageTimes, RecordsEveryStageAndShowsItOnlyWhenAsked) {
  std::ostringstream quiet, shown;
  StageTimes silent(quiet, false);
  EXPECT_EQ(silent.run("sample", [] { return 7; }), 7);
  // A stage that throws passes its exception on and is still recorded, which is why two stages are
  // expected next.
  EXPECT_THROW(silent.run("placement", []() -> int { throw InputError("x"); }), InputError);
  ASSERT_EQ(silent.stages().size(), 2u);
  EXPECT_EQ(silent.stages()[1].first, "placement");
  EXPECT_EQ(quiet.str(), "");
  // Searching backwards from position 0 can match only at the start, so text after the total is
  // allowed. The zeros hold only while the stages take almost no time.
  EXPECT_EQ(silent.summary().rfind("stage times: sample 0.00 s, placement 0.00 s, total 0.00 s", 0), 0u);
  StageTimes drawn(shown, true);
  drawn.run("memory map", [] {});
  // Carriage return and the erase-line sequence come before the label and again after the stage,
  // so a finished stage leaves an empty line.
  EXPECT_EQ(shown.str(), "\r\x1b[2Kmemory map ...\r\x1b[2K");
}

}  // namespace
}  // namespace quarn_inspect
