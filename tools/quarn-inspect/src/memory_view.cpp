/*
 * Turns a memory profile into per-tile and per-phase statistics, and renders those as a text
 * summary or as one HTML page with inline SVG drawings. `memory_stats` runs first; both renderers
 * take its result together with the profile it came from, because they or their helpers match
 * `stats.tiles[i]` with `profile.tiles[i]` by position. Address ranges are half-open while live
 * ranges include both ends, so widths and difference lists use `last + 1`. The HTML page embeds
 * the text summary and draws every tile, then the fullest tiles over time, then two charts of live
 * bytes.
 */
#include "memory_view.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

#include "parallel.hpp"
#include "quarn/runtime/address.hpp"
#include "text_util.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

// A `live_until` of this value means the region lives to the end of the run. `live_phases` needs
// no special case for it, since cutting to the timeline turns it into the last phase.
constexpr std::uint64_t NO_END = std::numeric_limits<std::uint64_t>::max();
// A timeline taken from the regions alone is cut here, so absurd live ranges
// cannot exhaust memory.
constexpr std::uint64_t MAX_DERIVED_PHASES = std::uint64_t{1} << 20;

// A nonzero `phase_count` from the caller wins; otherwise the length is one past the last phase a
// region names. A region live in 3..7 gives 8, an open-ended one starting at 9 gives 10, and a
// profile without regions gives 0.
std::uint64_t timeline_length(const MemoryProfile& profile, std::uint64_t phase_count) {
  if (phase_count > 0) return phase_count;
  std::uint64_t length = 0;
  for (const auto& tile : profile.tiles) {
    for (const auto& region : tile.regions) {
      // An open-ended region counts only with its start; its `live_until` would otherwise push
      // every such timeline to the cap.
      const std::uint64_t last = region.live_until == NO_END ? region.live_from : region.live_until;
      // Comparing before adding keeps `last + 1` from wrapping to 0. The plain assignment in the
      // other branch cannot shorten the timeline, as this branch yields at most the cap.
      if (last < MAX_DERIVED_PHASES)
        length = std::max(length, last + 1);
      else
        length = MAX_DERIVED_PHASES;
    }
  }
  return length;
}

// The phases a region is live in, cut to the timeline; empty when first > last.
std::pair<std::uint64_t, std::uint64_t> live_phases(const MemoryRegion& region, std::uint64_t phases) {
  // `{1, 0}` is the empty result that callers detect with `first > last`. Zero phases leave here,
  // so `phases - 1` below cannot wrap.
  if (phases == 0 || region.live_from >= phases || region.live_until < region.live_from) return {1, 0};
  // With 10 phases, a region live from 3 with no end becomes 3..9.
  return {region.live_from, std::min(region.live_until, phases - 1)};
}

// Sums and maxima per phase over one block of tiles. Each block writes only its own accumulator,
// so the parallel part needs no lock.
struct Accumulator {
  std::vector<std::uint64_t> total;
  std::vector<std::uint64_t> max;
};

// Besides the returned figures, this leaves the tile's live bytes per phase in `live`, which the
// caller reads before passing the buffer on to the next tile. `used_bytes` counts each address
// once over the whole run, while the live figures add full region sizes, so regions that overlap
// in the same phase can push the peak above the used bytes.
TileMemoryStats tile_stats(const MemoryProfile& profile, const TileMemory& tile, std::uint64_t phases,
                           std::vector<std::uint64_t>& live) {
  TileMemoryStats stats;
  stats.logical_tile = tile.logical_tile;
  stats.physical_tile = tile.physical_tile;
  stats.regions = tile.regions.size();

  // Held in 64 bits so that the end address below is summed at that width.
  const std::uint64_t memory_start = profile.memory_base;
  const std::uint64_t memory_end = memory_start + profile.memory_size;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  ranges.reserve(tile.regions.size());
  for (const auto& region : tile.regions) {
    // Regions are clipped to tile memory for the used bytes only. One that lies wholly outside, or
    // has size zero, ends up with `start >= end` and is dropped.
    const std::uint64_t start = std::max<std::uint64_t>(region.address, memory_start);
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{region.address} + region.size, memory_end);
    if (start < end) ranges.emplace_back(start, end);
  }
  // Sorting by start lets the sweep below measure the union with a single mark, `covered_until`.
  std::sort(ranges.begin(), ranges.end());
  std::uint64_t covered_until = 0;
  // Ranges 0..100, 50..120 and 110..115 add 100, then 20, then nothing, so 120 bytes are used.
  for (const auto& [start, end] : ranges) {
    const std::uint64_t from = std::max(start, covered_until);
    // A range nested in earlier ones has `end <= from`; without the test the unsigned subtraction
    // would wrap to a huge count.
    if (end > from) stats.used_bytes += end - from;
    // The maximum matters for nested ranges, whose smaller end would pull the mark back and count
    // bytes twice.
    covered_until = std::max(covered_until, end);
  }
  // The minimum keeps the unsigned subtraction from going below zero.
  stats.free_bytes = profile.memory_size - std::min<std::uint64_t>(stats.used_bytes, profile.memory_size);

  // Bytes live per phase by a difference list: +size where a region's life
  // begins, -size after it ends (unsigned wrap-around cancels out).
  live.assign(phases + 1, 0);
  for (const auto& region : tile.regions) {
    const auto [first, last] = live_phases(region, phases);
    if (first > last) continue;
    live[first] += region.size;
    // `last` is at most `phases - 1`, so this index needs the one extra slot allotted above. With
    // 4 phases, 100 bytes live in 1..2 add 100 at slot 1 and take it off at slot 3, giving 0, 100,
    // 100, 0.
    live[last + 1] -= region.size;
  }
  // The running sum replaces the differences in place with the real byte counts.
  std::uint64_t running = 0;
  for (std::uint64_t phase = 0; phase < phases; ++phase) {
    running += live[phase];
    live[phase] = running;
    // The strict comparison keeps the earliest phase when several share the peak.
    if (running > stats.peak_live_bytes) {
      stats.peak_live_bytes = running;
      stats.peak_phase = phase;
    }
  }
  // Drops the extra slot, leaving one entry per phase.
  live.resize(phases);
  return stats;
}

}  // namespace

// A `phase_count` of 0 asks for a timeline derived from the regions. Tiles are measured in
// parallel and the per-block results are then merged on the calling thread. The tile results keep
// the order of `profile.tiles`, whatever the thread count.
MemoryStats memory_stats(const MemoryProfile& profile, std::uint64_t phase_count, unsigned threads) {
  MemoryStats stats;
  stats.phase_count = timeline_length(profile, phase_count);
  const std::uint64_t phases = stats.phase_count;
  // Sized before the workers start, so each can write its tiles' slots by index without the vector
  // moving.
  stats.tiles.resize(profile.tiles.size());

  // Contiguous blocks of tiles, one accumulator each; sums and maxima do not
  // depend on the order in which blocks are merged.
  const std::size_t blocks = std::max<std::size_t>(1, std::min<std::size_t>(threads, profile.tiles.size()));
  // At least one block exists even with no tiles or zero threads; it then covers an empty tile
  // range but still sizes its accumulator.
  std::vector<Accumulator> accumulators(blocks);
  parallel_for(blocks, threads, [&](std::size_t block) {
    Accumulator& accumulator = accumulators[block];
    accumulator.total.assign(phases, 0);
    accumulator.max.assign(phases, 0);
    // A block ends where the same formula starts the next one, so no tile is skipped or counted
    // twice. Ten tiles in four blocks split at 0, 2, 5, 7 and 10.
    const std::size_t begin = profile.tiles.size() * block / blocks;
    const std::size_t end = profile.tiles.size() * (block + 1) / blocks;
    // One buffer per block, reused from tile to tile to avoid an allocation for each.
    std::vector<std::uint64_t> live;
    for (std::size_t index = begin; index < end; ++index) {
      // Must come before the loop below, which adds up the `live` values this call fills in.
      stats.tiles[index] = tile_stats(profile, profile.tiles[index], phases, live);
      for (std::uint64_t phase = 0; phase < phases; ++phase) {
        accumulator.total[phase] += live[phase];
        accumulator.max[phase] = std::max(accumulator.max[phase], live[phase]);
      }
    }
  });
  stats.live_bytes_total.assign(phases, 0);
  stats.live_bytes_max.assign(phases, 0);
  // Merging relies on all blocks having finished. Totals add up across blocks, while maxima are
  // compared, since the fullest tile of a phase sits in just one of them.
  for (const auto& accumulator : accumulators) {
    for (std::uint64_t phase = 0; phase < phases && phase < accumulator.total.size(); ++phase) {
      stats.live_bytes_total[phase] += accumulator.total[phase];
      stats.live_bytes_max[phase] = std::max(stats.live_bytes_max[phase], accumulator.max[phase]);
    }
  }
  // Counts cover every region listed, including those outside tile memory or past the timeline.
  // Category names other than the two tested here are lumped together as "other".
  for (const auto& tile : profile.tiles) {
    for (const auto& region : tile.regions) {
      if (region.category == "home")
        ++stats.home_regions;
      else if (region.category == "exchange_staging")
        ++stats.staging_regions;
      else
        ++stats.other_regions;
    }
  }
  return stats;
}

namespace {

// Tiles ordered fullest first: used bytes descending, then logical tile.
std::vector<std::size_t> fullest_tiles(const MemoryStats& stats, std::size_t count) {
  // Indexes are sorted rather than the statistics, so callers can use each one for both
  // `stats.tiles` and `profile.tiles`.
  std::vector<std::size_t> order(stats.tiles.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto fuller = [&](std::size_t left, std::size_t right) {
    const auto& l = stats.tiles[left];
    const auto& r = stats.tiles[right];
    // The tie-break on the logical tile makes the order repeatable when tiles use equally many
    // bytes.
    if (l.used_bytes != r.used_bytes) return l.used_bytes > r.used_bytes;
    return l.logical_tile < r.logical_tile;
  };
  // Cut before the partial sort, whose middle iterator must not pass the end. A count of 0 gives
  // an empty list, which callers take as "leave this section out".
  count = std::min(count, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(), fuller);
  order.resize(count);
  return order;
}

// Prints the range as the profile states it, both ends included and not cut to the timeline.
std::string live_range_text(const MemoryRegion& region) {
  if (region.live_until == NO_END)
    return "live from phase " + std::to_string(region.live_from) + " to the end";
  return "live in phases " + std::to_string(region.live_from) + ".." + std::to_string(region.live_until);
}

// Builds the hover text as plain text with line breaks. It holds names from the profile unescaped,
// so `append_regions` escapes it before writing it into the SVG.
std::string region_title(const TileMemory& tile, const MemoryRegion& region) {
  std::string text = region.name + "\n";
  text += region.tensor ? "tensor " + std::to_string(*region.tensor) : std::string("no tensor");
  text += ", " + region.category + "\n";
  // The printed end address is one past the region's last byte.
  text += hex(region.address) + ".." + hex(std::uint64_t{region.address} + region.size) + " (" +
          std::to_string(region.size) + " bytes)\n";
  text += live_range_text(region) + "\n";
  text +=
      "tile " + std::to_string(tile.logical_tile) + " (physical " + std::to_string(tile.physical_tile) + ")";
  return text;
}

// Gives the CSS class that `STYLE` colors the region by. The groups match those `memory_stats`
// counts, so the two have to change together; the category text itself does not reach the class
// attribute.
const char* category_class(const std::string& category) {
  if (category == "home") return "home";
  if (category == "exchange_staging") return "staging";
  return "other";
}

}  // namespace

// `top` is the number of rows in the table of fullest tiles; with 0 the table and its heading are
// left out. `stats` must have been computed from this same profile.
std::string memory_summary(const MemoryProfile& profile, const MemoryStats& stats, std::size_t top) {
  std::string out;
  const std::uint64_t memory_end = std::uint64_t{profile.memory_base} + profile.memory_size;
  out += "memory profile: " + std::to_string(profile.tiles.size()) + " tiles, memory " +
         hex(profile.memory_base) + ".." + hex(memory_end) + " (" + std::to_string(profile.memory_size) +
         " bytes per tile), " + std::to_string(stats.phase_count) + " phases\n";
  const std::uint64_t regions = stats.home_regions + stats.staging_regions + stats.other_regions;
  out += "regions: " + std::to_string(regions) + " (home " + std::to_string(stats.home_regions) +
         ", exchange_staging " + std::to_string(stats.staging_regions);
  if (stats.other_regions > 0) out += ", other " + std::to_string(stats.other_regions);
  out += ")\n";
  // Everything below takes `front()` or divides by the number of tiles, so an empty profile ends
  // here.
  if (stats.tiles.empty()) return out;

  std::uint64_t used_sum = 0;
  // All three start at the first tile and move only on a strict comparison, so ties name the tile
  // listed first.
  const TileMemoryStats* least = &stats.tiles.front();
  const TileMemoryStats* most = &stats.tiles.front();
  const TileMemoryStats* peak = &stats.tiles.front();
  for (const auto& tile : stats.tiles) {
    used_sum += tile.used_bytes;
    if (tile.used_bytes < least->used_bytes) least = &tile;
    if (tile.used_bytes > most->used_bytes) most = &tile;
    if (tile.peak_live_bytes > peak->peak_live_bytes) peak = &tile;
  }
  // The mean is an integer division and rounds down.
  out += "used bytes per tile: min " + std::to_string(least->used_bytes) + " (tile " +
         std::to_string(least->logical_tile) + "), mean " + std::to_string(used_sum / stats.tiles.size()) +
         ", max " + std::to_string(most->used_bytes) + " (tile " + std::to_string(most->logical_tile) + ")\n";
  // All tiles have the same memory size, so the fullest tile has the fewest free bytes; that is
  // why the minimum is read from `most` and the maximum from `least`.
  out += "free bytes per tile: min " + std::to_string(most->free_bytes) + " (tile " +
         std::to_string(most->logical_tile) + "), max " + std::to_string(least->free_bytes) + " (tile " +
         std::to_string(least->logical_tile) + ")\n";
  out += "peak bytes live on one tile: " + std::to_string(peak->peak_live_bytes) + " (tile " +
         std::to_string(peak->logical_tile) + ", phase " + std::to_string(peak->peak_phase) + ")\n";
  // With no phases `max_element` would return the end iterator, which must not be dereferenced. On
  // a tie it returns the earliest phase.
  if (!stats.live_bytes_total.empty()) {
    const auto busiest = std::max_element(stats.live_bytes_total.begin(), stats.live_bytes_total.end());
    out += "peak bytes live on all tiles together: " + std::to_string(*busiest) + " (phase " +
           std::to_string(busiest - stats.live_bytes_total.begin()) + ")\n";
  }

  const auto order = fullest_tiles(stats, top);
  if (order.empty()) return out;
  out += "fullest tiles:\n";
  std::vector<std::vector<std::string>> rows{
      {"tile", "physical", "regions", "used bytes", "free bytes", "peak live"}};
  for (std::size_t index : order) {
    const auto& tile = stats.tiles[index];
    rows.push_back({std::to_string(tile.logical_tile), std::to_string(tile.physical_tile),
                    std::to_string(tile.regions), std::to_string(tile.used_bytes),
                    std::to_string(tile.free_bytes), std::to_string(tile.peak_live_bytes)});
  }
  out += format_table(rows, 2);
  return out;
}

// ---- HTML -------------------------------------------------------------------

namespace {

// Sizes in SVG units for the drawing of all tiles. A tile takes 12 + 3 = 15 units, so a full row
// of 64 is 92 + 960 = 1052 wide; the left margin holds the row's tile and address labels.
constexpr double PANEL_WIDTH = 12;
constexpr double PANEL_GAP = 3;
constexpr double PANEL_HEIGHT = 128;
constexpr double ROW_GAP = 18;
constexpr double LEFT_MARGIN = 92;
constexpr std::size_t TILES_PER_ROW = 64;

// Shared by the live-bytes charts and the single-tile drawings. The left margin holds the value or
// address labels, the bottom margin the phase labels.
constexpr double CHART_WIDTH = 880;
constexpr double CHART_HEIGHT = 220;
constexpr double CHART_LEFT = 92;
constexpr double CHART_TOP = 12;
constexpr double CHART_BOTTOM = 28;

// Class names here must match those passed to `append_rect` and returned by `category_class`. The
// fill colors are repeated as inline styles in the legend of `memory_map_html`, so a color has to
// be changed in both places.
const char* STYLE = R"(body{font-family:sans-serif;margin:24px;color:#222;background:#fff}
h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;margin:28px 0 8px}h3{font-size:13px;margin:16px 0 4px}
p.note{color:#555;margin:2px 0}
table{border-collapse:collapse;font-size:13px}td,th{padding:2px 10px;text-align:right}
th{border-bottom:1px solid #999}
.legend span{display:inline-block;margin-right:18px;font-size:13px}
.legend i{display:inline-block;width:12px;height:12px;margin-right:5px;vertical-align:-1px}
svg{display:block;overflow:visible}
svg text{font-size:10px;fill:#444}
rect.home{fill:#4e79a7}rect.staging{fill:#f28e2b}rect.other{fill:#59a14f}
rect.region{fill-opacity:.85}
rect.region:hover{fill-opacity:1;stroke:#000;stroke-width:1}
rect.free{fill:#f3f3f3}rect.reserved{fill:#c8c8c8}
rect.column{fill:transparent}rect.column:hover{fill:#0001}
polyline{fill:none;stroke-width:1.5}.total{stroke:#4e79a7}.max{stroke:#e15759}
line.axis{stroke:#999;stroke-width:1}line.limit{stroke:#999;stroke-dasharray:4 3}
)";

// The addresses a panel shows, top to bottom.
struct AddressWindow {
  // `end` is one past the last address shown.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

AddressWindow whole_memory(const MemoryProfile& profile) {
  return {profile.memory_base, std::uint64_t{profile.memory_base} + profile.memory_size};
}

// The span a tile's regions cover, widened to 4 KiB boundaries and cut to tile
// memory; the whole memory when the tile has no region inside it.
AddressWindow used_window(const MemoryProfile& profile, const TileMemory& tile) {
  const AddressWindow memory = whole_memory(profile);
  // Starting from the opposite ends lets the first region set both bounds.
  std::uint64_t start = memory.end;
  std::uint64_t end = memory.start;
  for (const auto& region : tile.regions) {
    start = std::min<std::uint64_t>(start, region.address);
    end = std::max<std::uint64_t>(end, std::uint64_t{region.address} + region.size);
  }
  // Clipping follows the rounding because rounding can step outside tile memory. Regions covering
  // 0x12345..0x13010 give the window 0x12000..0x14000 if the memory reaches that far.
  start = std::max(memory.start, start & ~std::uint64_t{0xFFF});
  end = std::min(memory.end, (end + 0xFFF) & ~std::uint64_t{0xFFF});
  if (start >= end) return memory;
  return {start, end};
}

// Vertical position of an address within a panel of height `height`.
double address_y(const AddressWindow& window, std::uint64_t address, double height) {
  // Subtracting as doubles makes an address before the window negative, which the clamp turns into
  // 0; an unsigned difference would wrap and land at the bottom instead.
  const double offset = static_cast<double>(address) - static_cast<double>(window.start);
  // An empty window is treated as one byte long to avoid dividing by zero. In a window
  // 0x10000..0x14000 drawn 280 high, address 0x11000 lies at 4096 * 280 / 16384 = 70.
  const double y =
      offset * height / static_cast<double>(std::max<std::uint64_t>(window.end - window.start, 1));
  return std::clamp(y, 0.0, height);
}

// Leaves the tag open on purpose: the caller finishes it with `/>`, or with `>`, a title for
// hovering and the closing tag.
void append_rect(std::string& out, const char* css_class, double x, double y, double width, double height) {
  out += "<rect class=\"";
  out += css_class;
  out += "\" x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\"";
}

// Regions of one tile drawn in a box; x and width come from `horizontal`.
template <class Horizontal>
void append_regions(std::string& out, const AddressWindow& window, const TileMemory& tile, double top,
                    double height, Horizontal horizontal) {
  for (const auto& region : tile.regions) {
    const auto [x, width] = horizontal(region);
    // A width of zero is how the callback says the region is not to be drawn.
    if (width <= 0) continue;
    const double y0 = address_y(window, region.address, height);
    const double y1 = address_y(window, std::uint64_t{region.address} + region.size, height);
    // Clamping puts both edges of a region outside the window at 0 or both at `height`, and this
    // test drops those.
    if (y1 <= 0 || y0 >= height) continue;
    const std::string css = std::string("region ") + category_class(region.category);
    // The minimum height keeps small regions visible. In a 128-unit panel of a whole tile memory,
    // anything below 1/256 of the memory would be thinner than half a unit.
    append_rect(out, css.c_str(), x, top + y0, width, std::max(y1 - y0, 0.5));
    out += "><title>" + escape_html(region_title(tile, region)) + "</title></rect>\n";
  }
}

// Called before `append_regions`, so regions in a reserved range are painted over the grey. A
// range outside the window collapses to zero height and is skipped.
void append_reserved(std::string& out, const AddressWindow& window, double x, double top, double width,
                     double height) {
  for (const auto& range : {quarn_runtime::RESERVED_HEAD, quarn_runtime::RESERVED_LOW_BLOCK}) {
    const double y0 = address_y(window, range.start, height);
    const double y1 = address_y(window, range.end, height);
    if (y1 > y0) {
      append_rect(out, "reserved", x, top + y0, width, std::max(y1 - y0, 0.5));
      out += "/>\n";
    }
  }
}

void append_overview(std::string& out, const MemoryProfile& profile, const MemoryStats& stats) {
  const std::size_t tiles = profile.tiles.size();
  // With fewer than 64 tiles the drawing shrinks to fit them. The lower bound of 1 avoids a
  // division by zero for an empty profile, which then has no rows.
  const std::size_t per_row = std::max<std::size_t>(1, std::min(TILES_PER_ROW, tiles));
  // Rounds up: 130 tiles give (130 + 63) / 64 = 3 rows, the last one holding two tiles.
  const std::size_t rows = (tiles + per_row - 1) / per_row;
  const double width = LEFT_MARGIN + static_cast<double>(per_row) * (PANEL_WIDTH + PANEL_GAP);
  const double height = static_cast<double>(rows) * (PANEL_HEIGHT + ROW_GAP);
  // One scale for every panel, so equal heights mean equal addresses across tiles.
  const AddressWindow window = whole_memory(profile);
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" role=\"img\" aria-label=\"memory of every tile\">\n";
  for (std::size_t row = 0; row < rows; ++row) {
    const double top = static_cast<double>(row) * (PANEL_HEIGHT + ROW_GAP);
    const std::size_t first = row * per_row;
    // `last` is included in the row. A row exists only if it has a tile, so the subtraction cannot
    // wrap.
    const std::size_t last = std::min(tiles, first + per_row) - 1;
    out += "<text x=\"0\" y=\"" + number(top + 10) + "\">tiles " +
           std::to_string(profile.tiles[first].logical_tile) + "\u2013" +
           std::to_string(profile.tiles[last].logical_tile) + "</text>\n";
    out += "<text x=\"0\" y=\"" + number(top + 26) + "\">" + hex(profile.memory_base) + "</text>\n";
    out += "<text x=\"0\" y=\"" + number(top + PANEL_HEIGHT) + "\">" +
           hex(std::uint64_t{profile.memory_base} + profile.memory_size) + "</text>\n";
    for (std::size_t index = first; index <= last; ++index) {
      const auto& tile = profile.tiles[index];
      const auto& tile_stats = stats.tiles[index];
      const double x = LEFT_MARGIN + static_cast<double>(index - first) * (PANEL_WIDTH + PANEL_GAP);
      // SVG paints in document order, so the background goes first, then reserved ranges, then
      // regions. The tile's totals therefore show when hovering where nothing covers the
      // background.
      append_rect(out, "free", x, top, PANEL_WIDTH, PANEL_HEIGHT);
      out += "><title>tile " + std::to_string(tile.logical_tile) + " (physical " +
             std::to_string(tile.physical_tile) + "): " + std::to_string(tile_stats.regions) + " regions, " +
             std::to_string(tile_stats.used_bytes) + " bytes used, " + std::to_string(tile_stats.free_bytes) +
             " free, peak " + std::to_string(tile_stats.peak_live_bytes) + " bytes live</title></rect>\n";
      append_reserved(out, window, x, top, PANEL_WIDTH, PANEL_HEIGHT);
      append_regions(out, window, tile, top, PANEL_HEIGHT, [&](const MemoryRegion&) {
        return std::pair<double, double>{x, PANEL_WIDTH};
      });
    }
  }
  out += "</svg>\n";
}

// Draws one tile with addresses downwards and phases to the right. `index` refers to
// `profile.tiles` and `stats.tiles` alike.
void append_tile_detail(std::string& out, const MemoryProfile& profile, const MemoryStats& stats,
                        std::size_t index) {
  const auto& tile = profile.tiles[index];
  const auto& tile_stats = stats.tiles[index];
  // Raised to 1 only to keep the divisions below valid; with an empty timeline `live_phases`
  // rejects every region, so none is drawn.
  const double phases = static_cast<double>(std::max<std::uint64_t>(stats.phase_count, 1));
  const double plot_height = CHART_HEIGHT + 60;
  // Zooms to the addresses in use, so unlike the panels for all tiles, two of these drawings may
  // have different scales.
  const AddressWindow window = used_window(profile, tile);
  out += "<h3>tile " + std::to_string(tile.logical_tile) + " (physical " +
         std::to_string(tile.physical_tile) + "): " + std::to_string(tile_stats.used_bytes) +
         " bytes used, peak " + std::to_string(tile_stats.peak_live_bytes) + " bytes live in phase " +
         std::to_string(tile_stats.peak_phase) + "</h3>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(CHART_LEFT + CHART_WIDTH + 10) +
         "\" height=\"" + number(CHART_TOP + plot_height + CHART_BOTTOM) + "\">\n";
  append_rect(out, "free", CHART_LEFT, CHART_TOP, CHART_WIDTH, plot_height);
  out += "/>\n";
  append_reserved(out, window, CHART_LEFT, CHART_TOP, CHART_WIDTH, plot_height);
  append_regions(out, window, tile, CHART_TOP, plot_height, [&](const MemoryRegion& region) {
    const auto [first, last] = live_phases(region, stats.phase_count);
    if (first > last) return std::pair<double, double>{0, 0};
    const double x0 = CHART_LEFT + static_cast<double>(first) * CHART_WIDTH / phases;
    // `last + 1` includes the whole last phase. With 4 phases, a region live in 1..2 runs from 92
    // + 220 = 312 to 92 + 660 = 752.
    const double x1 = CHART_LEFT + static_cast<double>(last + 1) * CHART_WIDTH / phases;
    return std::pair<double, double>{x0, x1 - x0};
  });
  out += "<text x=\"0\" y=\"" + number(CHART_TOP + 10) + "\">" + hex(window.start) + "</text>\n";
  out += "<text x=\"0\" y=\"" + number(CHART_TOP + plot_height) + "\">" + hex(window.end) + "</text>\n";
  out += "<text x=\"" + number(CHART_LEFT) + "\" y=\"" + number(CHART_TOP + plot_height + 16) +
         "\">phase 0</text>\n";
  out += "<text x=\"" + number(CHART_LEFT + CHART_WIDTH) + "\" y=\"" + number(CHART_TOP + plot_height + 16) +
         "\" text-anchor=\"end\">phase " +
         std::to_string(stats.phase_count == 0 ? 0 : stats.phase_count - 1) + "</text>\n";
  out += "</svg>\n";
}

// Draws one value per phase as a line. A `limit` above 0 adds a dashed line at that value; 0 means
// no limit. `what` completes the hover text and is written unescaped, so it has to be valid markup
// text.
void append_live_chart(std::string& out, const std::vector<std::uint64_t>& values, std::uint64_t limit,
                       const char* series_class, const std::string& what) {
  const std::size_t phases = values.size();
  // Starting the scale at the limit keeps the dashed line inside the chart even when all values
  // are far below it. The floor of 1 below avoids dividing by zero when everything is 0.
  std::uint64_t top_value = limit;
  for (std::uint64_t value : values) top_value = std::max(top_value, value);
  top_value = std::max<std::uint64_t>(top_value, 1);
  const double step = CHART_WIDTH / static_cast<double>(std::max<std::size_t>(phases, 1));
  // SVG's y axis points down, so values are measured up from the baseline at 12 + 220 = 232; half
  // of `top_value` lands at 122.
  const auto y_of = [&](std::uint64_t value) {
    return CHART_TOP + CHART_HEIGHT -
           static_cast<double>(value) * CHART_HEIGHT / static_cast<double>(top_value);
  };
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(CHART_LEFT + CHART_WIDTH + 10) +
         "\" height=\"" + number(CHART_TOP + CHART_HEIGHT + CHART_BOTTOM) + "\">\n";
  out += "<line class=\"axis\" x1=\"" + number(CHART_LEFT) + "\" y1=\"" + number(CHART_TOP + CHART_HEIGHT) +
         "\" x2=\"" + number(CHART_LEFT + CHART_WIDTH) + "\" y2=\"" + number(CHART_TOP + CHART_HEIGHT) +
         "\"/>\n";
  out += "<line class=\"axis\" x1=\"" + number(CHART_LEFT) + "\" y1=\"" + number(CHART_TOP) + "\" x2=\"" +
         number(CHART_LEFT) + "\" y2=\"" + number(CHART_TOP + CHART_HEIGHT) + "\"/>\n";
  out += "<text x=\"0\" y=\"" + number(CHART_TOP + 8) + "\">" + std::to_string(top_value) + " B</text>\n";
  out += "<text x=\"0\" y=\"" + number(CHART_TOP + CHART_HEIGHT) + "\">0 B</text>\n";
  if (limit > 0) {
    out += "<line class=\"limit\" x1=\"" + number(CHART_LEFT) + "\" y1=\"" + number(y_of(limit)) +
           "\" x2=\"" + number(CHART_LEFT + CHART_WIDTH) + "\" y2=\"" + number(y_of(limit)) +
           "\"><title>tile memory size " + std::to_string(limit) + " bytes</title></line>\n";
  }
  out += "<polyline class=\"";
  out += series_class;
  out += "\" points=\"";
  for (std::size_t phase = 0; phase < phases; ++phase) {
    // The half step puts each point in the middle of its phase's column; with 4 phases the first
    // is at 92 + 110 = 202.
    const double x = CHART_LEFT + (static_cast<double>(phase) + 0.5) * step;
    out += number(x) + "," + number(y_of(values[phase])) + " ";
  }
  out += "\"/>\n";
  // Transparent full-height columns give every phase a hover target. They come after the line so
  // that they lie on top of it and receive the pointer.
  for (std::size_t phase = 0; phase < phases; ++phase) {
    append_rect(out, "column", CHART_LEFT + static_cast<double>(phase) * step, CHART_TOP, step, CHART_HEIGHT);
    out += "><title>phase " + std::to_string(phase) + ": " + std::to_string(values[phase]) + " bytes live " +
           what + "</title></rect>\n";
  }
  out += "<text x=\"" + number(CHART_LEFT) + "\" y=\"" + number(CHART_TOP + CHART_HEIGHT + 16) +
         "\">phase 0</text>\n";
  out += "<text x=\"" + number(CHART_LEFT + CHART_WIDTH) + "\" y=\"" + number(CHART_TOP + CHART_HEIGHT + 16) +
         "\" text-anchor=\"end\">phase " + std::to_string(phases == 0 ? 0 : phases - 1) + "</text>\n";
  out += "</svg>\n";
}

}  // namespace

// Builds the whole page as one string with its styles inline and no script. The title and source
// from `options` are escaped here, and an empty source drops its paragraph. `stats` must belong to
// `profile`, since tiles are paired by index.
std::string memory_map_html(const MemoryProfile& profile, const MemoryStats& stats,
                            const MemoryMapOptions& options) {
  std::string out;
  out.reserve(4096 + profile.tiles.size() * 512);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         escape_html(options.title) + "</title>\n<style>\n" + STYLE + "</style>\n</head>\n<body>\n";
  out += "<h1>" + escape_html(options.title) + "</h1>\n";
  if (!options.source.empty()) out += "<p class=\"note\">" + escape_html(options.source) + "</p>\n";
  // Passing 0 leaves out the table of fullest tiles.
  out += "<pre>" + escape_html(memory_summary(profile, stats, 0)) + "</pre>\n";
  out +=
      "<div class=\"legend\"><span><i style=\"background:#4e79a7\"></i>home</span>"
      "<span><i style=\"background:#f28e2b\"></i>exchange_staging</span>"
      "<span><i style=\"background:#59a14f\"></i>other category</span>"
      "<span><i style=\"background:#c8c8c8\"></i>reserved</span>"
      "<span><i style=\"background:#f3f3f3;outline:1px solid #ccc\"></i>not covered by any "
      "region</span></div>\n";

  out +=
      "<h2>Every tile's memory</h2>\n<p class=\"note\">One column per tile, lowest address at the top, all "
      "regions of the whole run drawn over each other. Hover over a region for its name, tensor, address "
      "range and live range; over a column for the tile's totals.</p>\n";
  append_overview(out, profile, stats);

  // `detail_tiles` bounds how many tiles get their own drawing; with 0, or no tiles, the section
  // and its heading disappear.
  const auto order = fullest_tiles(stats, options.detail_tiles);
  if (!order.empty()) {
    out +=
        "<h2>Fullest tiles over time</h2>\n<p class=\"note\">Address downwards over the span the tile's "
        "regions cover, phase to the right: each region spans the phases it is live in.</p>\n";
    for (std::size_t index : order) append_tile_detail(out, profile, stats, index);
  }

  out +=
      "<h2>Bytes live per phase</h2>\n<p class=\"note\">A region counts in every phase from its first to its "
      "last live phase, both included.</p>\n<h3>all tiles together</h3>\n";
  // No limit line here, because the size of one tile's memory does not bound a sum over all tiles.
  append_live_chart(out, stats.live_bytes_total, 0, "total", "on all tiles together");
  out += "<h3>the fullest tile of each phase</h3>\n";
  // Here the limit is one tile's memory size. The line may rise above it when regions live in the
  // same phase share addresses, as each counts in full.
  append_live_chart(out, stats.live_bytes_max, profile.memory_size, "max", "on the fullest tile");
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace quarn_inspect
