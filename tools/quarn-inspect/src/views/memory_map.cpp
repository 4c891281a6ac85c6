/*
 * Builds the page as one growing string: memory_map_html writes the sections in order and the
 * helpers append SVG to the same `out`. An AddressWindow and address_y turn addresses into
 * vertical positions, and phases are scaled linearly to the right. One tile index serves
 * profile.tiles, stats.tiles and stats.static_ranges, and stats.groups holds such indices, so
 * `stats` must belong to the same profile. The first tile of a group is drawn for the whole group.
 */
#include "views/memory_map.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "text_util.hpp"
#include "views/assets.hpp"
#include "views/page_shell.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

// The `live_until` value of a region without a last phase; live_range_text prints it as "to the
// end" instead of as a number.
constexpr std::uint64_t NO_END = std::numeric_limits<std::uint64_t>::max();

constexpr double PANEL_HEIGHT = 200;
constexpr double FULL_PANEL_HEIGHT = 120;
// Holds the tile labels, 12 px below a panel, and the group marks, 2 px above the next one; a
// smaller gap would make them collide.
constexpr double ROW_GAP = 34;
constexpr double LEFT_MARGIN = 70;
constexpr double OVERVIEW_WIDTH = 860;  // with the margin, fits a 1,024 px window
// Static ranges smaller than this are drawn this high, one under the other,
// so that every kind of a tile stays visible; hover text gives their real
// addresses.
constexpr double MIN_STATIC_HEIGHT = 3;
// Counted from the start of each row. At the narrowest pitch of 8 px the regular labels are 64 px
// apart.
constexpr std::size_t LABEL_STEP = 8;

// The tile details and the live charts share the left edge and width, so with equal phase counts a
// phase has the same x in both. The bottom margin must hold append_phase_axis, whose lowest text
// sits 26 px below the plot.
constexpr double CHART_WIDTH = 800;
constexpr double CHART_HEIGHT = 220;
constexpr double CHART_LEFT = 92;
constexpr double CHART_TOP = 12;
constexpr double CHART_BOTTOM = 32;

// Both pointers are borrowed, so they must refer to strings that outlive the page's construction,
// such as literals.
struct Legend {
  const char* css;
  const char* label;
};

// The allocator's categories, then each static kind (drawn in the class of
// its name) in the order of TILE_MEMORY_KIND_NAMES.
const Legend CATEGORY_LEGEND[] = {{"home", "home (left half)"},
                                  {"staging", "exchange_staging (right half)"},
                                  {"other", "other category (left half)"}};
// Indexed by the numeric value of TileMemoryKind. A new kind needs its label at the same position:
// a missing one still compiles and leaves a null pointer at the end of the array.
const std::array<const char*, quarn_host::TILE_MEMORY_KIND_NAMES.size()> KIND_LABELS{
    "fixed reserved ranges", "runtime image",    "common code image",
    "static data",           "template records", "run tables"};

// append_column also compares the result with "staging" to choose the half, so renaming that class
// means changing the comparison there too.
const char* category_class(const std::string& category) {
  if (category == "home") return "home";
  if (category == "exchange_staging") return "staging";
  return "other";
}

// Both ends are included, so a region live in a single phase reads "live in phases 3..3".
std::string live_range_text(const MemoryRegion& region) {
  if (region.live_until == NO_END)
    return "live from phase " + std::to_string(region.live_from) + " to the end";
  return "live in phases " + std::to_string(region.live_from) + ".." + std::to_string(region.live_until);
}

// Returns plain text with line breaks; callers add their own lines and escape the whole once. The
// end address is exclusive and summed in 64 bits, so a region ending at the top of a 32-bit
// address range does not wrap to a low address.
std::string region_title(const MemoryRegion& region) {
  std::string text = region.name + "\n";
  text += region.tensor ? "tensor " + std::to_string(*region.tensor) : std::string("no tensor");
  text += ", " + region.category + "\n";
  text += hex(region.address) + ".." + hex(std::uint64_t{region.address} + region.size) + " (" +
          bytes_text(region.size) + ")\n";
  text += live_range_text(region);
  return text;
}

std::string tile_name(const TileMemoryStats& tile) {
  return "logical tile " + std::to_string(tile.logical_tile) + " (physical tile " +
         std::to_string(tile.physical_tile) + ")";
}

// "3, 5..9, 12": logical tiles of a group, consecutive runs joined; at most
// `limit` pieces, then "and N more".
std::string tile_list(const MemoryStats& stats, const std::vector<std::size_t>& group,
                      std::size_t limit = 12) {
  // The limit counts pieces, while the remainder counts tiles. Logical tiles 3, 5, 6, 7, 8, 9, 12
  // give three pieces, "3, 5..9, 12"; with a limit of 2 the text would be "3, 5..9, and 1 more".
  // Runs are found between neighbours in the group's own order, so an unsorted group is joined
  // less.
  std::string text;
  std::size_t pieces = 0;
  std::size_t index = 0;
  while (index < group.size()) {
    // Extends `last` to the end of the run that begins at `index`; a lone tile leaves both equal
    // and gets no "..".
    std::size_t last = index;
    while (last + 1 < group.size() &&
           stats.tiles[group[last + 1]].logical_tile == stats.tiles[group[last]].logical_tile + 1)
      ++last;
    if (pieces == limit) {
      text += ", and " + std::to_string(group.size() - index) + " more";
      break;
    }
    if (!text.empty()) text += ", ";
    text += std::to_string(stats.tiles[group[index]].logical_tile);
    if (last > index) text += ".." + std::to_string(stats.tiles[group[last]].logical_tile);
    ++pieces;
    index = last + 1;
  }
  return text;
}

// The addresses a panel shows, top to bottom.
struct AddressWindow {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Widening the base before the addition keeps the end from wrapping in 32 bits.
AddressWindow whole_memory(const MemoryProfile& profile) {
  return {profile.memory_base, std::uint64_t{profile.memory_base} + profile.memory_size};
}

// The span covered by the given tiles' regions and static ranges other than
// the fixed reserved ones, widened to 16 KiB boundaries and cut to tile
// memory; the whole memory when nothing is inside it.
template <class Tiles>
AddressWindow used_window(const MemoryProfile& profile, const MemoryStats& stats, const Tiles& tiles) {
  // The bounds begin inverted, start at the memory's end and end at its start, so the first range
  // covered sets both, and start >= end afterwards means that nothing was covered.
  const AddressWindow memory = whole_memory(profile);
  std::uint64_t start = memory.end;
  std::uint64_t end = memory.start;
  const auto cover = [&](std::uint64_t from, std::uint64_t to) {
    // Ranges are cut to tile memory before they count, so one that lies wholly outside is dropped
    // instead of stretching the window.
    from = std::max(from, memory.start);
    to = std::min(to, memory.end);
    if (from >= to) return;
    start = std::min(start, from);
    end = std::max(end, to);
  };
  for (std::size_t index : tiles) {
    for (const auto& region : profile.tiles[index].regions)
      cover(region.address, std::uint64_t{region.address} + region.size);
    for (const auto& range : stats.static_ranges[index]) {
      if (range.kind != TileMemoryKind::Reserved) cover(range.start, range.end);
    }
  }
  if (start >= end) return memory;
  // Start rounds down and end rounds up: 0x4C100..0x51234 becomes 0x4C000..0x54000. Rounding can
  // step outside tile memory when its own bounds are not aligned, hence the max and min.
  start = std::max(memory.start, start & ~std::uint64_t{0x3FFF});
  end = std::min(memory.end, (end + 0x3FFF) & ~std::uint64_t{0x3FFF});
  return {start, end};
}

// Vertical position of an address within a panel of height `height`.
double address_y(const AddressWindow& window, std::uint64_t address, double height) {
  // Both values become doubles before the subtraction, so an address above the window gives a
  // negative offset that clamps to 0; unsigned arithmetic would wrap to a huge one. With a 0x4000
  // byte window and a height of 200, an address 0x1000 into it lands at 50. Because of the clamp,
  // callers recognise a range outside the window by a bottom at 0 or a top at `height`.
  const double offset = static_cast<double>(address) - static_cast<double>(window.start);
  const double y =
      offset * height / static_cast<double>(std::max<std::uint64_t>(window.end - window.start, 1));
  return std::clamp(y, 0.0, height);
}

// Leaves the tag open: the caller must add either "/>" or ">" with a title and the closing tag.
// The class is written unescaped, so pass only fixed class names.
void append_rect(std::string& out, const char* css_class, double x, double y, double width, double height) {
  out += "<rect class=\"";
  out += css_class;
  out += "\" x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\"";
}

// Escapes `text` itself, so callers pass it plain; escaping beforehand would show entities on the
// page. Without an anchor the text starts at `x`.
void append_text(std::string& out, double x, double y, const std::string& text,
                 const char* anchor = nullptr) {
  out += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\"";
  if (anchor) out += std::string(" text-anchor=\"") + anchor + "\"";
  out += ">" + escape_html(text) + "</text>\n";
}

// A step of 1, 2 or 5 times a power of ten giving at most `count` ticks over
// `span`.
std::uint64_t tick_step(std::uint64_t span, std::uint64_t count) {
  // Tries 1, 2, 5, 10, 20, 50 and so on until the whole steps in `span` are few enough. For a span
  // of 48 and a count of 5 the quotients are 48, 24, 9 and then 4, so the step is 10.
  std::uint64_t step = 1;
  while (true) {
    for (std::uint64_t factor : {1u, 2u, 5u}) {
      if (span / (step * factor) <= count) return step * factor;
    }
    // Leaves the loop while another factor of ten still fits in 64 bits; without this the
    // multiplication could wrap and the search would go on with a wrong step.
    if (step > std::numeric_limits<std::uint64_t>::max() / 100) return step * 10;
    step *= 10;
  }
}

// The smallest "round" value (1, 2 or 5 times a power of ten, or a multiple
// of the tick step) at or above `value`.
std::uint64_t nice_ceiling(std::uint64_t value) {
  // Never returns 0, which lets append_live_chart divide by the result even when nothing is live.
  if (value == 0) return 1;
  // For 123 the step is 50, since 123 / 20 is 6 and 123 / 50 is 2, and the result is 150.
  const std::uint64_t step = tick_step(value, 5);
  return (value + step - 1) / step * step;
}

// A chart's value label: bytes, in KiB or MiB from 1 KiB on ("48 KiB").
std::string size_label(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1024 * 1024) return number(static_cast<double>(bytes) / 1024.0) + " KiB";
  return number(static_cast<double>(bytes) / (1024.0 * 1024.0)) + " MiB";
}

// Address ticks of a panel: start, end and 16 KiB multiples in between.
void append_address_axis(std::string& out, const AddressWindow& window, double top, double height, double x) {
  const std::uint64_t span = window.end - window.start;
  // Doubles from 16 KiB until at most 8 whole steps fit. A window of 576 KiB holds 36, 18, 9 and
  // then 4 steps, which gives ticks every 128 KiB.
  std::uint64_t step = 0x4000;
  while (span / step > 8) step *= 2;
  for (std::uint64_t address = window.start; address <= window.end; address += step) {
    const double y = top + address_y(window, address, height);
    append_text(out, x, y + 3, hex(address), "end");
    // Stops before the increment would pass the end, so `address` cannot wrap even if the window
    // reaches the top of the type's range.
    if (window.end - address < step) break;
  }
  // The loop reaches the end only when the span is a whole number of steps; otherwise the end
  // address gets its own label here.
  if ((window.end - window.start) % step != 0) append_text(out, x, top + height + 3, hex(window.end), "end");
}

// Phase ticks under a time axis of `phases` phases drawn over `width`.
void append_phase_axis(std::string& out, std::uint64_t phases, double left, double width, double y) {
  // Also keeps the division below from dividing by zero.
  if (phases == 0) return;
  const std::uint64_t step = tick_step(phases, 12);
  const double per_phase = width / static_cast<double>(phases);
  for (std::uint64_t phase = 0; phase < phases; phase += step) {
    // Ticks sit at the middle of a phase's slot, like the points in append_live_chart. With 100
    // phases over 800 px a slot is 8 px wide and the step is 10, so phase 10 is marked at left +
    // 84.
    const double x = left + (static_cast<double>(phase) + 0.5) * per_phase;
    out += "<line class=\"axis\" x1=\"" + number(x) + "\" y1=\"" + number(y) + "\" x2=\"" + number(x) +
           "\" y2=\"" + number(y + 4) + "\"/>\n";
    append_text(out, x, y + 14, std::to_string(phase), "middle");
  }
  append_text(out, left + width, y + 26, "phase", "end");
}

const char* static_kind_label(TileMemoryKind kind) { return KIND_LABELS[static_cast<std::size_t>(kind)]; }

// `enlarged` tells the reader that the drawn height is not to scale; the addresses and size in the
// text are the real ones.
std::string static_title(const StaticRange& range, bool enlarged) {
  std::string text = std::string(static_kind_label(range.kind)) + ": " + range.name + "\n" +
                     hex(range.start) + ".." + hex(range.end) + " (" + bytes_text(range.end - range.start) +
                     ")";
  if (enlarged) text += "\ndrawn taller than its size so that it stays visible";
  return text;
}

// Draws a tile's static ranges in address order. A range smaller than
// MIN_STATIC_HEIGHT is drawn that high, and a range is never drawn above the
// end of the one before it, so small neighbours stack instead of hiding each
// other (the fixed reserved ranges are large and drawn as they are).
void append_statics(std::string& out, const AddressWindow& window, const std::vector<StaticRange>& ranges,
                    double x, double top, double width, double height, bool titled) {
  // Pointers into `ranges` are sorted, which leaves the caller's vector as it is and makes the
  // tie-break by position possible. Empty ranges and those outside the window are left out first.
  std::vector<const StaticRange*> order;
  for (const auto& range : ranges) {
    if (range.start < range.end && range.end > window.start && range.start < window.end)
      order.push_back(&range);
  }
  // By start, equal starts in their given order (the pointers' order).
  std::sort(order.begin(), order.end(), [](const StaticRange* l, const StaticRange* r) {
    return l->start != r->start ? l->start < r->start : std::less<const StaticRange*>{}(l, r);
  });
  // Lowest edge drawn so far, relative to the panel's top. Three adjoining ranges of 1 px at 10,
  // 11 and 12 are drawn at 10..13, 13..16 and 16..19.
  double drawn_end = 0;
  for (const auto* range : order) {
    double y0 = address_y(window, range->start, height);
    const double y1 = address_y(window, range->end, height);
    // Decided from the true height, before `y0` is moved down, so only really small ranges get the
    // minimum height and the note in their title.
    const bool small = range->kind != TileMemoryKind::Reserved && y1 - y0 < MIN_STATIC_HEIGHT;
    if (range->kind != TileMemoryKind::Reserved) y0 = std::max(y0, drawn_end);
    // A larger range that was pushed down keeps its true lower edge, because the height is taken
    // from the moved `y0`. If the push went past that edge the difference is negative, and the 0.5
    // px minimum applies.
    const double drawn = small ? MIN_STATIC_HEIGHT : std::max(y1 - y0, 0.5);
    // Reserved ranges are not moved themselves but still advance this edge, so a later range of
    // another kind is placed below them.
    drawn_end = std::max(drawn_end, y0 + drawn);
    append_rect(out, quarn_host::to_string(range->kind), x, top + y0, width, drawn);
    if (titled)
      out += "><title>" + escape_html(static_title(*range, small)) + "</title></rect>\n";
    else
      out += "/>\n";
  }
}

// One column of the overview: a tile's static ranges over its width, then
// its regions in halves. Regions of equal address, size and category (a
// range used again over the run) are drawn once, their names together.
void append_column(std::string& out, const MemoryProfile& profile, const MemoryStats& stats,
                   std::size_t index, const AddressWindow& window, double x, double top, double width,
                   double height, bool titled, const std::string& where) {
  // SVG paints in document order, so the static ranges must come first for the regions to lie over
  // them.
  append_statics(out, window, stats.static_ranges[index], x, top, width, height, titled);
  struct Drawn {
    const MemoryRegion* first;
    std::size_t count;
  };
  // The map finds repeated ranges, while `order` keeps the order of first appearance, which is the
  // painting order; iterating the map would paint by address instead.
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::string>, Drawn> drawn;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> order;
  for (const auto& region : profile.tiles[index].regions) {
    auto key = std::make_tuple(region.address, region.size, region.category);
    // The count starts at 0 and is raised for the first region too, so three equal ranges end at 3
    // and the title says "and 2 more regions at this range".
    auto [found, inserted] = drawn.try_emplace(key, Drawn{&region, 0});
    ++found->second.count;
    if (inserted) order.push_back(std::move(key));
  }
  const double half = width / 2;
  for (const auto& key : order) {
    const Drawn& entry = drawn.at(key);
    const MemoryRegion& region = *entry.first;
    const double y0 = address_y(window, region.address, height);
    const double y1 = address_y(window, std::uint64_t{region.address} + region.size, height);
    // Clamped positions reveal a region wholly above or below the window; without this skip it
    // would leave a thin line at the panel's edge.
    if (y1 <= 0 || y0 >= height) continue;
    const char* css = category_class(region.category);
    // Wrapped in a string to compare the characters; comparing the two pointers would depend on
    // how literals are stored.
    const bool right = std::string(css) == "staging";
    // At least half a pixel high, so that a tiny region does not vanish at this scale.
    append_rect(out, css, right ? x + half : x, top + y0, half, std::max(y1 - y0, 0.5));
    if (!titled) {
      out += "/>\n";
      continue;
    }
    // Name, tensor and live range are those of the first region at this range; the others are only
    // counted.
    std::string title = region_title(region);
    if (entry.count > 1) title += "\nand " + std::to_string(entry.count - 1) + " more regions at this range";
    title += "\n" + where;
    out += "><title>" + escape_html(title) + "</title></rect>\n";
  }
}

// The group must not be empty. The figures are read from its first tile and stand for each member,
// not for their sum.
std::string group_title(const MemoryStats& stats, const std::vector<std::size_t>& group) {
  const auto& first = stats.tiles[group.front()];
  std::string title = group.size() == 1 ? tile_name(first)
                                        : "\u00d7 " + std::to_string(group.size()) +
                                              " tiles like this: logical tiles " + tile_list(stats, group);
  title += "\n" + with_separators(first.regions) + " regions, " + bytes_text(first.used_bytes) + " used, " +
           bytes_text(first.free_bytes) + " free, peak " + bytes_text(first.peak_live_bytes) + " live";
  // Static and allocator totals are added only when the statistics cover the whole tile.
  if (stats.whole_tile)
    title += "\n" + bytes_text(first.static_bytes) + " static, " + bytes_text(first.allocator_bytes) +
             " in allocator regions";
  return title;
}

// Draws one column per group, wrapped into rows that share one address window. `titled` turns the
// hover text of single ranges on or off; the column's background keeps its title either way.
void append_overview(std::string& out, const MemoryProfile& profile, const MemoryStats& stats,
                     const AddressWindow& window, double panel_height, bool titled) {
  const std::size_t columns = stats.groups.size();
  if (columns == 0) return;
  // Columns share the width within 8 to 40 px each. Ten groups get 40 px and one row; 200 groups
  // would get 4.3 px, are raised to 8, and wrap into two rows of at most 107.
  const double pitch = std::clamp(OVERVIEW_WIDTH / static_cast<double>(columns), 8.0, 40.0);
  const std::size_t per_row =
      std::max<std::size_t>(1, std::min(columns, static_cast<std::size_t>(OVERVIEW_WIDTH / pitch)));
  const double gap = pitch >= 12 ? 3 : 2;
  const double width = pitch - gap;
  const std::size_t rows = (columns + per_row - 1) / per_row;
  const double row_height = panel_height + ROW_GAP;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         number(LEFT_MARGIN + static_cast<double>(per_row) * pitch) + "\" height=\"" +
         number(static_cast<double>(rows) * row_height + 8) +
         "\" role=\"img\" aria-label=\"memory of every tile\">\n";
  for (std::size_t row = 0; row < rows; ++row) {
    const double top = static_cast<double>(row) * row_height + 8;
    append_address_axis(out, window, top, panel_height, LEFT_MARGIN - 4);
    const std::size_t first = row * per_row;
    const std::size_t last = std::min(columns, first + per_row);
    for (std::size_t column = first; column < last; ++column) {
      const auto& group = stats.groups[column];
      const double x = LEFT_MARGIN + static_cast<double>(column - first) * pitch;
      // The background goes first and spans the whole panel: whatever the ranges leave uncovered
      // shows as free, and hovering there gives the group's totals.
      append_rect(out, "free", x, top, width, panel_height);
      out += "><title>" + escape_html(group_title(stats, group)) + "</title></rect>\n";
      std::string where = tile_name(stats.tiles[group.front()]);
      if (group.size() > 1) where += " and " + std::to_string(group.size() - 1) + " tiles like it";
      append_column(out, profile, stats, group.front(), window, x, top, width, panel_height, titled, where);
      // Labels at regular steps, and a mark over every column of several tiles.
      if ((column - first) % LABEL_STEP == 0 || column + 1 == last)
        append_text(out, x, top + panel_height + 12, std::to_string(stats.tiles[group.front()].logical_tile));
      // The mark needs some room, so below a pitch of 20 px the group's size appears only in the
      // hover text.
      if (group.size() > 1 && pitch >= 20)
        append_text(out, x + width / 2, top - 2, "\u00d7" + std::to_string(group.size()), "middle");
    }
  }
  out += "</svg>\n";
}

// The tiles drawn over time: the fullest, the emptiest, the highest peak of
// live bytes and the most regions, each a group not chosen before.
std::vector<std::pair<std::size_t, std::string>> detail_tiles(const MemoryStats& stats, std::size_t count) {
  std::vector<std::pair<std::size_t, std::string>> chosen;
  if (stats.tiles.empty()) return chosen;
  // Finds the best tile for one reason. The comparison is strict, so the lowest index wins a tie.
  const auto pick = [&](const char* why, auto better) {
    std::size_t best = 0;
    for (std::size_t index = 1; index < stats.tiles.size(); ++index) {
      if (better(stats.tiles[index], stats.tiles[best])) best = index;
    }
    // A group already chosen only gains the reason. If all tiles form one group, the result is a
    // single entry that lists all four reasons.
    for (auto& [index, reasons] : chosen) {
      if (stats.tiles[index].group == stats.tiles[best].group) {
        reasons += ", " + std::string(why);
        return;
      }
    }
    // Once `count` entries exist a new group is dropped, though later picks can still add reasons
    // to those chosen. The group's first tile is stored, not the best one, which matches the tile
    // the overview draws.
    if (chosen.size() < count) chosen.emplace_back(stats.groups[stats.tiles[best].group].front(), why);
  };
  pick("fullest", [](const auto& l, const auto& r) { return l.used_bytes > r.used_bytes; });
  pick("emptiest", [](const auto& l, const auto& r) { return l.used_bytes < r.used_bytes; });
  pick("highest peak of live bytes",
       [](const auto& l, const auto& r) { return l.peak_live_bytes > r.peak_live_bytes; });
  pick("most regions", [](const auto& l, const auto& r) { return l.regions > r.regions; });
  return chosen;
}

void append_tile_detail(std::string& out, const MemoryProfile& profile, const MemoryStats& stats,
                        std::size_t index, const std::string& reasons) {
  const auto& tile = profile.tiles[index];
  const auto& tile_stats = stats.tiles[index];
  const auto& group = stats.groups[tile_stats.group];
  // At least 1, as it divides the horizontal positions below.
  const double phases = static_cast<double>(std::max<std::uint64_t>(stats.phase_count, 1));
  const double plot_height = CHART_HEIGHT + 60;
  // The window is computed for this tile alone, so its vertical scale can differ from the
  // overview's and from other tiles'.
  const std::vector<std::size_t> only{index};
  const AddressWindow window = used_window(profile, stats, only);
  std::string heading = tile_name(tile_stats) + ", " + reasons + ": " + bytes_text(tile_stats.used_bytes) +
                        " used, peak " + bytes_text(tile_stats.peak_live_bytes) + " live in phase " +
                        std::to_string(tile_stats.peak_phase);
  if (group.size() > 1) heading += " (\u00d7 " + std::to_string(group.size()) + " tiles like this)";
  out += "<h3>" + escape_html(heading) + "</h3>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(CHART_LEFT + CHART_WIDTH + 10) +
         "\" height=\"" + number(CHART_TOP + plot_height + CHART_BOTTOM) + "\">\n";
  append_rect(out, "free", CHART_LEFT, CHART_TOP, CHART_WIDTH, plot_height);
  out += "/>\n";
  // Static ranges exist for the whole run and so span the full width; they are drawn before the
  // regions, which then lie on top.
  append_statics(out, window, stats.static_ranges[index], CHART_LEFT, CHART_TOP, CHART_WIDTH, plot_height,
                 true);
  for (const auto& region : tile.regions) {
    // The returned phases are both included, and first > last means that the region is live in no
    // phase of the run.
    const auto [first, last] = live_phases(region, stats.phase_count);
    if (first > last) continue;
    const double x0 = CHART_LEFT + static_cast<double>(first) * CHART_WIDTH / phases;
    // One is added because the last phase is included. With 100 phases, a region live in 10..19
    // runs from x = 172 to x = 252.
    const double x1 = CHART_LEFT + static_cast<double>(last + 1) * CHART_WIDTH / phases;
    const double y0 = address_y(window, region.address, plot_height);
    const double y1 = address_y(window, std::uint64_t{region.address} + region.size, plot_height);
    if (y1 <= 0 || y0 >= plot_height) continue;
    append_rect(out, category_class(region.category), x0, CHART_TOP + y0, x1 - x0, std::max(y1 - y0, 0.5));
    out +=
        "><title>" + escape_html(region_title(region) + "\n" + tile_name(tile_stats)) + "</title></rect>\n";
  }
  append_address_axis(out, window, CHART_TOP, plot_height, CHART_LEFT - 4);
  append_phase_axis(out, stats.phase_count, CHART_LEFT, CHART_WIDTH, CHART_TOP + plot_height);
  out += "</svg>\n";
}

// Expects one value per phase. `what` is written into the hover text unescaped, so it must not
// contain markup characters.
void append_live_chart(std::string& out, const std::vector<std::uint64_t>& values, const char* series_class,
                       const std::string& what) {
  const std::size_t phases = values.size();
  std::uint64_t largest = 0;
  for (std::uint64_t value : values) largest = std::max(largest, value);
  const std::uint64_t top_value = nice_ceiling(largest);
  const double step = CHART_WIDTH / static_cast<double>(std::max<std::size_t>(phases, 1));
  // SVG's y grows downwards, so the scale is flipped: 0 lies at y = 232, the plot's lower edge,
  // and `top_value` at y = 12.
  const auto y_of = [&](std::uint64_t value) {
    return CHART_TOP + CHART_HEIGHT -
           static_cast<double>(value) * CHART_HEIGHT / static_cast<double>(top_value);
  };
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(CHART_LEFT + CHART_WIDTH + 10) +
         "\" height=\"" + number(CHART_TOP + CHART_HEIGHT + CHART_BOTTOM) + "\">\n";
  const std::uint64_t tick = tick_step(top_value, 5);
  for (std::uint64_t value = 0; value <= top_value; value += tick) {
    out += "<line class=\"grid\" x1=\"" + number(CHART_LEFT) + "\" y1=\"" + number(y_of(value)) + "\" x2=\"" +
           number(CHART_LEFT + CHART_WIDTH) + "\" y2=\"" + number(y_of(value)) + "\"/>\n";
    append_text(out, CHART_LEFT - 4, y_of(value) + 3, size_label(value), "end");
    // Checked before the increment, so `value` cannot wrap past the type's maximum and restart the
    // loop.
    if (top_value - value < tick) break;
  }
  out += "<line class=\"axis\" x1=\"" + number(CHART_LEFT) + "\" y1=\"" + number(CHART_TOP + CHART_HEIGHT) +
         "\" x2=\"" + number(CHART_LEFT + CHART_WIDTH) + "\" y2=\"" + number(CHART_TOP + CHART_HEIGHT) +
         "\"/>\n";
  out += "<polyline class=\"";
  out += series_class;
  out += "\" points=\"";
  // With no phases the loop adds nothing, and the chart is left with its grid and axis.
  for (std::size_t phase = 0; phase < phases; ++phase) {
    const double x = CHART_LEFT + (static_cast<double>(phase) + 0.5) * step;
    out += number(x) + "," + number(y_of(values[phase])) + " ";
  }
  out += "\"/>\n";
  // One rectangle per phase over the full plot height carries the hover text, so its target does
  // not depend on how high the line is there.
  for (std::size_t phase = 0; phase < phases; ++phase) {
    append_rect(out, "column", CHART_LEFT + static_cast<double>(phase) * step, CHART_TOP, step, CHART_HEIGHT);
    out += "><title>phase " + std::to_string(phase) + ": " + escape_html(bytes_text(values[phase])) +
           " live " + what + "</title></rect>\n";
  }
  append_phase_axis(out, phases, CHART_LEFT, CHART_WIDTH, CHART_TOP + CHART_HEIGHT);
  out += "</svg>\n";
}

}  // namespace

// Title, source and summary are escaped here, but the `_html` options go in verbatim, so the
// caller must supply finished, escaped markup.
std::string memory_map_html(const MemoryProfile& profile, const MemoryStats& stats,
                            const MemoryMapOptions& options) {
  std::string out;
  // Only an estimate to limit reallocations; the string grows past it when needed.
  out.reserve(4096 + profile.tiles.size() * 512);
  out += page_start(options.title, assets::memory_css().text);
  out += "<h1>" + escape_html(options.title) + "</h1>\n";
  if (!options.source.empty()) out += "<p class=\"note\">" + escape_html(options.source) + "</p>\n";
  out += "<pre>" + escape_html(memory_summary(profile, stats, 0)) + "</pre>\n";
  if (!options.phase_table_html.empty()) {
    out +=
        "<h2>Longest phases</h2>\n<p class=\"note\">Cycles on the phase's longest tile and summed over all "
        "tiles; shares of all tiles' cycles; bytes live in allocator regions on all tiles.</p>\n";
    out += options.phase_table_html;
  }
  if (!options.peak_html.empty()) {
    out +=
        "<h2>What fills the peak</h2>\n<p class=\"note\">The allocations live in the peak phase of the tile "
        "with the highest peak and of all tiles together, largest first; shares of the peak's bytes.</p>\n";
    out += options.peak_html;
  }
  out += "<div class=\"legend\">";
  // Copied into a vector because the static kinds shown depend on the statistics.
  std::vector<Legend> legend(std::begin(CATEGORY_LEGEND), std::end(CATEGORY_LEGEND));
  for (std::size_t kind = 0; kind < KIND_LABELS.size(); ++kind) {
    // Without static contents only the fixed reserved ranges are drawn.
    if (stats.whole_tile || quarn_host::TILE_MEMORY_KIND_NAMES[kind].first == TileMemoryKind::Reserved)
      legend.push_back({quarn_host::TILE_MEMORY_KIND_NAMES[kind].second, KIND_LABELS[kind]});
  }
  for (const auto& entry : legend) {
    out += std::string("<span><svg class=\"swatch\" width=\"12\" height=\"12\"><rect class=\"") + entry.css +
           "\" width=\"12\" height=\"12\"/></svg>" + entry.label + "</span>";
  }
  out +=
      "<span><svg class=\"swatch\" width=\"12\" height=\"12\"><rect class=\"free\" width=\"12\" "
      "height=\"12\" stroke=\"#ccc\"/></svg>free: covered by none of these</span></div>\n";

  // The first tile of each group is enough to find the window, as the others have identical
  // contents. The temporary vector lives until the call returns.
  const AddressWindow window = used_window(profile, stats, [&] {
    std::vector<std::size_t> firsts;
    for (const auto& group : stats.groups) firsts.push_back(group.front());
    return firsts;
  }());
  out +=
      "<h2>Every tile's memory</h2>\n<p class=\"note\">One column per tile, lowest address at the top, "
      "everything of the whole run drawn over each other, addresses " +
      hex(window.start) + ".." + hex(window.end) +
      " (the window in use). Tiles with identical contents share one column (\u00d7 N). Labels give a "
      "column's first logical tile; static ranges smaller than 3 px are drawn 3 px high, stacked; hover over "
      "a column for its tiles and totals, over a range for what it "
      "is.</p>\n";
  append_overview(out, profile, stats, window, PANEL_HEIGHT, true);
  // The second overview is left out when the window in use already is the whole memory, as it
  // would repeat the same addresses. It is drawn without titles on single ranges.
  const AddressWindow memory = whole_memory(profile);
  if (window.start != memory.start || window.end != memory.end) {
    out +=
        "<details><summary>The whole memory, " + hex(memory.start) + ".." + hex(memory.end) + "</summary>\n";
    append_overview(out, profile, stats, memory, FULL_PANEL_HEIGHT, false);
    out += "</details>\n";
  }

  out += options.tiles_html;

  // Empty when there are no tiles or `detail_tiles` is 0; the heading is then left out as well.
  const auto chosen = detail_tiles(stats, options.detail_tiles);
  if (!chosen.empty()) {
    out +=
        "<h2>Tiles over time</h2>\n<p class=\"note\">Address downwards over the window the tile uses, phase "
        "to the right: each region spans the phases it is live in; static ranges span the run.</p>\n";
    for (const auto& [index, reasons] : chosen) append_tile_detail(out, profile, stats, index, reasons);
  }

  out +=
      "<h2>Bytes live per phase</h2>\n<p class=\"note\">Allocator regions; a region counts in every phase "
      "from its first to its last live phase, both included. Each chart is scaled to its own largest "
      "value.</p>\n<h3>all tiles together</h3>\n";
  // The total and the maximum are separate charts because each takes its scale from its own
  // values; on a common scale the fullest tile's line could lie flat near zero.
  append_live_chart(out, stats.live_bytes_total, "total", "on all tiles together");
  out += "<h3>the fullest tile of each phase (tile memory: " + escape_html(bytes_text(profile.memory_size)) +
         ")</h3>\n";
  append_live_chart(out, stats.live_bytes_max, "max", "on the fullest tile");
  out += page_end();
  return out;
}

}  // namespace quarn_inspect
