// The phases of a decoded profile: spans, cycles per tile and kind, and the
// table of the longest ones.
#include "views/phase_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cycle_samples.hpp"

namespace quarn_inspect {
namespace {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;

// Checks how the samples of a two-tile profile are folded into one row per phase, and how those
// rows are printed as text and HTML. phase_rows() adds up the cycles over the tiles, picks the
// phase's kind and label and finds the tile that spent longest in it. The table functions take
// these rows with optional live bytes; logical tiles are added to the rows beforehand. The
// expected figures can all be worked out from the samples in report().
CycleSample sample(std::uint32_t phase, ProfileStepKind kind, std::uint32_t start, std::uint32_t end,
                   std::string operation = "op") {
  return test::cycle_sample(phase, kind, start, end, std::move(operation));
}

// Physical tile 7 comes before tile 3, so a tie settled by list order would give another answer
// than one settled by tile number. Phases 2 and 3 have no samples, so a row's index is not its
// phase number.
ProfileReport report() {
  using K = ProfileStepKind;
  return ProfileReport{
      .clock_hz = 1000,
      .tiles = {TileProfile{.physical_tile = 7,
                            .samples = {sample(0, K::Compute, 0, 100, "layer 0 q"),
                                        sample(1, K::Synchronization, 100, 110),
                                        sample(1, K::Exchange, 110, 150), sample(4, K::Idle, 150, 400)}},
                TileProfile{.physical_tile = 3,
                            .samples = {sample(0, K::Idle, 0, 100), sample(1, K::Synchronization, 100, 130),
                                        sample(1, K::Exchange, 130, 150),
                                        // A wrapped counter: 0x40 cycles.
                                        sample(4, K::Compute, 0xFFFFFFE0, 0x20, "tail")}}}};
}

TEST(PhaseRows, SpansCyclesAndKinds) {
  const auto rows = phase_rows(report());
  // Only phases with samples get a row: 0, 1 and 4.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].phase, 0u);
  // Idle cycles do not decide the kind. Phase 4 is a compute phase too, with 64 compute cycles
  // against 250 idle ones.
  EXPECT_EQ(rows[0].kind, "compute");
  EXPECT_EQ(rows[0].label, "layer 0 q");
  EXPECT_EQ(rows[0].cycles, 200u);
  EXPECT_EQ(rows[0].longest_tile, 3u);  // equal cycles: the lower physical tile
  EXPECT_EQ(rows[0].cycles_by_kind[static_cast<std::size_t>(ProfileStepKind::Idle)], 100u);
  EXPECT_EQ(rows[1].kind, "exchange");
  // The samples of this phase carry the operation "op", yet an exchange gets no label of its own;
  // it is described by the phase it feeds.
  EXPECT_EQ(rows[1].label, "");
  EXPECT_EQ(rows[1].first_cycle, 100u);
  EXPECT_EQ(rows[1].end_cycle, 150u);
  EXPECT_EQ(rows[1].tiles, 2u);
  EXPECT_EQ(rows[2].phase, 4u);
  // The end is kept in 64 bits: the counter wraps from 0xFFFFFFE0 to 0x20, which is 0x40 cycles,
  // so the end lies past the 32-bit range and not before the start.
  EXPECT_EQ(rows[2].end_cycle, 0xFFFFFFE0ull + 0x40u);
  EXPECT_EQ(rows[2].longest_tile, 7u);
  // Tile 7 idles from 150 to 400, which is longer than the 64 cycles tile 3 computes: idle time
  // counts here.
  EXPECT_EQ(rows[2].longest_tile_cycles, 250u);
  EXPECT_EQ(phase_name(rows[2]), "phase 4 compute: tail");
  // The exchange feeds the next labelled compute phase.
  EXPECT_EQ(rows[1].feeds, "tail");
  EXPECT_EQ(phase_name(rows[1]), "phase 1 exchange \u2192 tail");
  EXPECT_EQ(phase_label(rows[1]), "\u2192 tail");
  EXPECT_EQ(phase_label(rows[0]), "layer 0 q");
}

TEST(PhaseTable, LongestFirstWithSharesAndLiveBytes) {
  const auto rows = phase_rows(report());
  // Rows are ordered by the cycles of their longest tile, 250 before 100, and the limit of 2 drops
  // phase 1 with 50. Shares are rounded: 64 / 314 is 20% and 250 / 314 is 80%. Live bytes are
  // looked up by phase number, so phase 4 lies past the two given values and shows "-".
  EXPECT_EQ(
      phase_table_text(rows, {1000, 2000}, 2),
      "longest phases (2 of 3; the longest tile is the one with the most cycles in the phase; shares of "
      "all tiles' cycles):\n"
      "  phase     kind  cycles on the longest tile  physical tile  cycles on all tiles  compute  exchange  "
      "sync  idle  bytes live  label\n"
      "      4  compute                         250              7                  314      20%        0%  "
      "  0%   80%           -  tail\n"
      "      0  compute                         100              3                  200      50%        0%  "
      "  0%   50%       1,000  layer 0 q\n");
  // With the logical tiles of every shown row, a column of them too.
  auto named = rows;
  // Maps physical to logical tiles, 7 to 1 and 3 to 0. It works on a copy, so the rows used for
  // the HTML below stay without logical tiles.
  add_logical_tiles(named, {{7, 1}, {3, 0}});
  EXPECT_NE(phase_table_text(named, {}, 2).find("physical tile  logical tile  cycles on all tiles"),
            std::string::npos);
  const std::string html = phase_table_html(rows, {}, 5);
  EXPECT_EQ(html.rfind("<table class=\"phases\">", 0), 0u);
  // Without live bytes the column is left out. Both tiles spend 50 cycles here, so the lower
  // number 3 is shown; of 100 cycles, 40 + 20 are exchange and 10 + 30 synchronization.
  EXPECT_NE(
      html.find("<tr><td>1</td><td class=\"text\">exchange</td><td>50</td><td>3</td><td>100</td><td>0%</td>"
                "<td>60%</td><td>40%</td><td>0%</td><td class=\"text\">\u2192 tail</td></tr>"),
      std::string::npos)
      << html;
  // Without rows there is no heading either, just an empty string.
  EXPECT_EQ(phase_table_text({}, {}, 5), "");
}

}  // namespace
}  // namespace quarn_inspect
