// Memory figures, the text summary and the HTML memory map.
#include "views/memory_map.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quarn_inspect {
namespace {

using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

constexpr std::uint64_t FOREVER = std::numeric_limits<std::uint64_t>::max();

MemoryRegion region(std::uint32_t address, std::uint32_t size, const char* category, std::uint64_t from,
                    std::uint64_t until, std::string name = "r") {
  return MemoryRegion{.address = address,
                      .size = size,
                      .category = category,
                      .name = std::move(name),
                      .tensor = 7,
                      .live_from = from,
                      .live_until = until};
}

MemoryProfile small_profile() {
  return MemoryProfile{
      .memory_base = 0x4C000,
      .memory_size = 0x9C000,
      .tiles = {
          TileMemory{.logical_tile = 0,
                     .physical_tile = 0,
                     .regions = {region(0x60000, 0x1000, "home", 0, 1, "left <a&b>"),
                                 region(0x60800, 0x1000, "exchange_staging", 2, 3),
                                 // Reaches past the end of memory: only the part inside counts as used.
                                 region(0xE7000, 0x2000, "home", 9, 12)}},
          TileMemory{
              .logical_tile = 1, .physical_tile = 2, .regions = {region(0x70000, 0x100, "home", 1, FOREVER)}},
          TileMemory{.logical_tile = 2, .physical_tile = 64, .regions = {}}}};
}

TEST(MemoryStats, UsedFreePeakAndLiveBytesPerPhase) {
  const MemoryStats stats = memory_stats(small_profile(), 4);
  ASSERT_EQ(stats.tiles.size(), 3u);
  EXPECT_EQ(stats.phase_count, 4u);
  // Tile 0: 0x60000..0x61800 and 0xE7000..0xE8000 (cut at the memory end).
  EXPECT_EQ(stats.tiles[0].used_bytes, 0x1800u + 0x1000u);
  EXPECT_EQ(stats.tiles[0].free_bytes, 0x9C000u - 0x2800u);
  EXPECT_EQ(stats.tiles[0].peak_live_bytes, 0x1000u);
  EXPECT_EQ(stats.tiles[0].peak_phase, 0u);
  EXPECT_EQ(stats.tiles[1].used_bytes, 0x100u);
  EXPECT_EQ(stats.tiles[1].physical_tile, 2u);
  EXPECT_EQ(stats.tiles[2].used_bytes, 0u);
  EXPECT_EQ(stats.tiles[2].free_bytes, 0x9C000u);
  // The region of phases 9..12 lies beyond the 4-phase run; the tile-1 region
  // lives from phase 1 to the end.
  EXPECT_EQ(stats.live_bytes_total, (std::vector<std::uint64_t>{0x1000, 0x1100, 0x1100, 0x1100}));
  EXPECT_EQ(stats.live_bytes_max, (std::vector<std::uint64_t>{0x1000, 0x1000, 0x1000, 0x1000}));
  EXPECT_EQ(stats.home_regions, 3u);
  EXPECT_EQ(stats.staging_regions, 1u);
}

TEST(MemoryStats, TimelineFromRegionsAndThreadsAgree) {
  const MemoryStats derived = memory_stats(small_profile(), 0);
  EXPECT_EQ(derived.phase_count, 13u);  // the last finite live phase is 12
  EXPECT_EQ(derived.live_bytes_total[10], 0x2000u + 0x100u);

  const MemoryStats one = memory_stats(small_profile(), 4, 1);
  const MemoryStats two = memory_stats(small_profile(), 4, 2);
  EXPECT_EQ(one.live_bytes_total, two.live_bytes_total);
  EXPECT_EQ(one.live_bytes_max, two.live_bytes_max);
  for (std::size_t i = 0; i < one.tiles.size(); ++i)
    EXPECT_EQ(one.tiles[i].used_bytes, two.tiles[i].used_bytes);
}

TEST(MemorySummary, Text) {
  const MemoryProfile profile = small_profile();
  EXPECT_EQ(memory_summary(profile, memory_stats(profile, 4), 2),
            "memory profile: 3 tiles, memory 0x4c000..0xe8000 (638,976 B (624 KiB) per tile), 4 phases\n"
            "regions: 4 (home 3, exchange_staging 1)\n"
            "used bytes per tile: min 0 (logical tile 2), mean 3,498, max 10,240 (logical tile 0)\n"
            "free bytes per tile: min 628,736 (logical tile 0), max 638,976 (logical tile 2)\n"
            "tiles with distinct contents: 3\n"
            "peak bytes live on one tile: 4,096 B (4 KiB) (logical tile 0, phase 0)\n"
            "peak bytes live on all tiles together: 4,352 B (4.25 KiB) (phase 1)\n"
            "fullest tiles:\n"
            "  logical tile  physical tile  regions  used bytes  free bytes  peak bytes live\n"
            "             0              0        3      10,240     628,736            4,096\n"
            "             1              2        1         256     638,720              256\n");
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(MemoryMapHtml, SelfContainedWithRegionDetailsOnHover) {
  const MemoryProfile profile = small_profile();
  const std::string html =
      memory_map_html(profile, memory_stats(profile, 4), MemoryMapOptions{.source = "g.json"});
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  // Nothing is loaded from elsewhere and nothing runs.
  EXPECT_EQ(count(html, "<script"), 0u);
  EXPECT_EQ(count(html, "src="), 0u);
  EXPECT_EQ(count(html, "href="), 0u);
  EXPECT_EQ(count(html, "url("), 0u);
  EXPECT_EQ(count(html, "<svg"), count(html, "</svg>"));
  // The region's name is escaped; its tensor, range and live range are shown.
  EXPECT_NE(html.find("<title>left &lt;a&amp;b&gt;\ntensor 7, home\n0x60000..0x61000 (4,096 B (4 KiB))\n"
                      "live in phases 0..1\nlogical tile 0 (physical tile 0)</title>"),
            std::string::npos);
  EXPECT_NE(html.find("live from phase 1 to the end"), std::string::npos);
  EXPECT_NE(html.find("<rect class=\"staging\""), std::string::npos);
  // Every tile has a column with its totals, and every phase a hover target
  // in both charts.
  EXPECT_NE(html.find("<title>logical tile 2 (physical tile 64)\n0 regions"), std::string::npos);
  EXPECT_EQ(count(html, " live on all tiles together</title>"), 4u);
  EXPECT_EQ(count(html, " live on the fullest tile</title>"), 4u);
  EXPECT_EQ(html,
            memory_map_html(profile, memory_stats(profile, 4, 2), MemoryMapOptions{.source = "g.json"}));
}

// The static contents of the fixture's tiles: the common ranges, and a data
// region holding template records and run tables on tile 1.
StaticContents small_contents() {
  StaticContents contents;
  contents.runtime_end = 0x5A000;
  contents.common = common_static_ranges(0x5A000, 0x5C000, 0x100);
  contents.tiles.push_back(tile_static_ranges(1, 0x70100, 0x40, 0x70100, 0x70130, 0x70140));
  return contents;
}

TEST(MemoryStats, WholeTileCountsEveryKindOnce) {
  const StaticContents contents = small_contents();
  ASSERT_EQ(contents.common.size(), 5u);
  EXPECT_EQ(contents.common[4].name, "common code image, 256 bytes of code: 0x5c000..0x60000 (16384 bytes)");
  const MemoryStats stats = memory_stats(small_profile(), 4, 1, &contents);
  ASSERT_TRUE(stats.whole_tile);
  // Reserved: 24 + 32 KiB + 32 KiB; runtime 8 KiB; code one element.
  const std::uint64_t common = 0x18 + 0x8000 + 0x8000 + 0x2000 + 0x4000;
  EXPECT_EQ(stats.tiles[0].static_bytes, common);
  EXPECT_EQ(stats.tiles[0].allocator_bytes, 0x2800u);
  EXPECT_EQ(stats.tiles[0].used_bytes, common + 0x2800u);
  EXPECT_EQ(stats.tiles[0].free_bytes, 0x9C000u - common - 0x2800u);
  // Tile 1's region 0x70000..0x70100 meets its data region 0x70100..0x70140.
  EXPECT_EQ(stats.tiles[1].static_bytes, common + 0x40u);
  EXPECT_EQ(stats.tiles[1].used_bytes, common + 0x140u);
  EXPECT_EQ(stats.tiles[1].kind_bytes[0], 0x18u + 0x8000u + 0x8000u);  // reserved
  EXPECT_EQ(stats.tiles[1].kind_bytes[3], 0x40u);                      // static data
  EXPECT_EQ(stats.tiles[1].kind_bytes[4], 0x30u);                      // template records
  EXPECT_EQ(stats.tiles[1].kind_bytes[5], 0x10u);                      // run tables
  EXPECT_EQ(stats.static_ranges[1].size(), 8u);
  EXPECT_EQ(stats.static_ranges[2].size(), 5u);
  // Free means covered by nothing: the summary says so per tile.
  const std::string summary = memory_summary(small_profile(), stats, 1);
  EXPECT_NE(
      summary.find("whole tile, at most per tile: reserved 65,560; runtime 8,192; code 16,384; static_data "
                   "64; template_records 48; run_tables 16; allocator regions 10,240 bytes\n"),
      std::string::npos)
      << summary;
  EXPECT_NE(summary.find("used bytes per tile (whole tile): min 90,136 (logical tile 2)"), std::string::npos)
      << summary;
}

// Static data, template records and run tables of a few dozen bytes in a
// window of 32 KiB: each is drawn 3 px high, one under the other, with its
// kind, real addresses and size on hover.
TEST(MemoryMapHtml, SmallStaticRangesStayVisible) {
  const StaticContents contents = small_contents();
  const MemoryProfile profile = small_profile();
  const std::string html =
      memory_map_html(profile, memory_stats(profile, 4, 1, &contents), MemoryMapOptions{});
  for (const char* kind : {"static_data", "template_records", "run_tables"}) {
    const auto at = html.find(std::string("<rect class=\"") + kind + "\" x=");
    ASSERT_NE(at, std::string::npos) << kind;
    const std::string rect = html.substr(at, html.find("</rect>", at) - at);
    EXPECT_NE(rect.find("height=\"3\""), std::string::npos) << rect;
    EXPECT_NE(rect.find("drawn taller than its size so that it stays visible"), std::string::npos) << rect;
  }
  EXPECT_NE(html.find("<title>template records: "), std::string::npos);
  EXPECT_NE(html.find("0x70100..0x70130 (48 B)"), std::string::npos);
}

TEST(MemoryStats, TilesWithIdenticalContentsShareAGroup) {
  MemoryProfile profile = small_profile();
  // Tile 3 repeats tile 0 under other names; tile 4 differs in one live range.
  TileMemory copy = profile.tiles[0];
  copy.logical_tile = 3;
  copy.physical_tile = 6;
  for (auto& region : copy.regions) region.name += " elsewhere";
  profile.tiles.push_back(copy);
  copy.logical_tile = 4;
  copy.regions[1].live_until = 2;
  profile.tiles.push_back(copy);
  const MemoryStats stats = memory_stats(profile, 4);
  ASSERT_EQ(stats.groups.size(), 4u);
  EXPECT_EQ(stats.groups[0], (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(stats.tiles[3].group, 0u);
  EXPECT_EQ(stats.tiles[4].group, 3u);
  // Static ranges take part: a data region on tile 1 only keeps tiles 1 and 2
  // apart even without regions.
  profile.tiles[1].regions.clear();
  const StaticContents contents = small_contents();
  EXPECT_EQ(memory_stats(profile, 4, 1, &contents).groups.size(), 4u);
  EXPECT_EQ(memory_stats(profile, 4, 1, nullptr).groups.size(), 3u);
}

// A chip-sized profile: 600 tiles of two kinds and one odd tile.
MemoryProfile chip_profile() {
  MemoryProfile profile{.memory_base = 0x4C000, .memory_size = 0x9C000, .tiles = {}};
  for (std::uint16_t tile = 0; tile < 601; ++tile) {
    TileMemory memory{
        .logical_tile = tile, .physical_tile = static_cast<std::uint16_t>(tile * 2), .regions = {}};
    const std::uint32_t base = tile % 2 == 0 ? 0x60000 : 0x64000;
    for (std::uint32_t index = 0; index < 40; ++index) {
      std::string name = "r";
      name += std::to_string(index);
      memory.regions.push_back(region(base + index * 0x100, 0x100,
                                      index % 3 == 0 ? "exchange_staging" : "home", index, index + 2,
                                      std::move(name)));
    }
    if (tile == 300) memory.regions.push_back(region(0x70000, 0x8000, "home", 0, 50, "big"));
    profile.tiles.push_back(std::move(memory));
  }
  return profile;
}

TEST(MemoryMapHtml, ChipScaleDrawsEachContentOnceInTheUsedWindow) {
  const MemoryProfile profile = chip_profile();
  const MemoryStats stats = memory_stats(profile, 60);
  ASSERT_EQ(stats.groups.size(), 3u);
  const std::string html = memory_map_html(profile, stats, MemoryMapOptions{});
  EXPECT_NE(html.find("\u00d7 300 tiles like this: logical tiles 0, 2, 4, 6"), std::string::npos);
  EXPECT_NE(html.find("\u00d7 300 tiles like this: logical tiles 1, 3, 5"), std::string::npos);
  EXPECT_NE(html.find("and 288 more"), std::string::npos);
  // Scaled to the window in use, the whole memory on demand.
  EXPECT_NE(html.find("addresses 0x60000..0x78000 (the window in use)"), std::string::npos);
  EXPECT_NE(html.find("<details><summary>The whole memory, 0x4c000..0xe8000</summary>"), std::string::npos);
  // Over time: the fullest (tile 300), the emptiest (tile 0, as full as tile
  // 1) and no other contents twice; the most regions are tile 300's again.
  EXPECT_EQ(count(html, "<h3>logical tile "), 2u);
  EXPECT_NE(html.find("<h3>logical tile 300 (physical tile 600), fullest, highest peak of live bytes, most "
                      "regions:"),
            std::string::npos);
  EXPECT_NE(html.find("<h3>logical tile 0 (physical tile 0), emptiest:"), std::string::npos);
  // The chart of the fullest tile is scaled to its data, not to the memory.
  EXPECT_NE(html.find(">39.06 KiB</text>"), std::string::npos);
  EXPECT_LT(html.size(), 200000u);
}

TEST(MemoryMapHtml, EmptyProfile) {
  const MemoryProfile profile{.memory_base = 0x4C000, .memory_size = 0x9C000, .tiles = {}};
  const std::string html = memory_map_html(profile, memory_stats(profile, 0), MemoryMapOptions{});
  EXPECT_NE(html.find("memory profile: 0 tiles"), std::string::npos);
  EXPECT_EQ(count(html, "<svg"), count(html, "</svg>"));
}

}  // namespace
}  // namespace quarn_inspect
