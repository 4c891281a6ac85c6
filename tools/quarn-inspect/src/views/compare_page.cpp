/*
 * Compares two recorded runs and writes the result as plain text, an HTML page with SVG charts, or
 * JSON. A caller can hold two folders against each other with sketches first, then load both runs,
 * ask again whether they are comparable, and pass them to the comparison. That step fills one
 * structure with time, memory and aligned phases, and the writers work from it alone without going
 * back to the records. The text and HTML writers share one list of sections cut to a row limit,
 * while the charts and the JSON use the complete lists. Phases are matched through a sequence
 * alignment of their kind and label, because their indices may shift between runs.
 */
#include "views/compare_page.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "io/files.hpp"
#include "quarn/host/input_limits.hpp"
#include "quarn/json/records.hpp"
#include "text_util.hpp"
#include "views/memory_stats.hpp"
#include "views/phase_table.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::ProfileReport;
using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;

// One part of the comparison: a heading, lines of text, a table and notes
// under it ("and 3 more").
struct Section {
  std::string heading;
  // Headings, lines, cells and notes hold raw text. compare_html escapes each of them as it
  // writes, so nothing put in here should be escaped beforehand, and compare_text can print the
  // same strings as they are.
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> table;  // first row is the header; may be empty
  std::vector<std::string> notes;
};

// "+1,234", "-56" or "0": a change with its sign and thousands separators.
std::string signed_text(std::int64_t value) {
  // The size is computed in unsigned arithmetic because negating the smallest 64-bit integer would
  // overflow a signed type. For -56 the subtraction from zero wraps to 56, and the sign is put
  // back separately in the line below.
  const std::uint64_t size =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return (value > 0 ? "+" : value < 0 ? "-" : "") + with_separators(size);
}

// Both values are cast to signed before the subtraction, so 5 before and 3 after give -2 and not a
// huge unsigned number. Each value has to fit a signed 64-bit integer for this to hold.
std::int64_t difference(std::uint64_t before, std::uint64_t after) {
  return static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
}

std::int64_t difference(const Change& change) { return difference(change.before, change.after); }

// The larger value comes first in the unsigned subtraction, so a drop from 9 to 4 and a rise from
// 4 to 9 both have the size 5. The sorts by largest change rely on this.
std::uint64_t magnitude(const Change& change) {
  return change.after > change.before ? change.after - change.before : change.before - change.after;
}

// A change from 200 to 250 gives "200 -> 250", then in brackets +50 and a rise of 25 percent.
std::string change_text(const Change& change) {
  std::string text = with_separators(change.before) + " -> " + with_separators(change.after) + " (" +
                     signed_text(difference(change));
  // Without a value before there is no base for a percentage, and the division would be by zero,
  // so a change from 0 shows its absolute difference alone.
  if (change.before > 0) {
    const double percent =
        100.0 * static_cast<double>(difference(change)) / static_cast<double>(change.before);
    // A plus sign is added by hand for zero and rises. A negative percentage brings its own minus
    // sign from the number formatting.
    text += percent >= 0 ? ", +" : ", ";
    text += number(percent) + "%";
  }
  return text + ")";
}

// Requires total to be at least shown, since the subtraction is unsigned. The callers ask for this
// note after testing that the list is longer than the row limit.
std::string more_text(std::size_t total, std::size_t shown, const std::string& what) {
  return "and " + std::to_string(total - shown) + " more " + what;
}

// Keeps the low 32 bits of the difference, so a 32-bit cycle counter that wrapped during the
// sample still gives the right length: a start of 4294967290 and an end of 10 give 16. A sample of
// 2^32 cycles or more can't be told from a shorter one.
std::uint64_t duration(const quarn_package::CycleSample& sample) {
  return static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
}

// The span of a run reaches from the earliest start to the latest end over the samples of all
// tiles, so idle time between samples counts and overlapping samples on different tiles are not
// added up.
Change span_change(const ProfileReport& before, const ProfileReport& after) {
  const auto span = [](const ProfileReport& report) {
    std::uint64_t first = UINT64_MAX, end = 0;
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        first = std::min<std::uint64_t>(first, sample.start_cycle);
        // The end is the start plus the duration in 64 bits, not the recorded end. After a wrap
        // the recorded end would be smaller than the start, and the span would come out too short.
        end = std::max<std::uint64_t>(end, sample.start_cycle + duration(sample));
      }
    }
    // With no samples at all, first keeps its maximum and end stays 0. The test catches this and
    // returns 0 where the subtraction would wrap.
    return first > end ? std::uint64_t{0} : end - first;
  };
  return {span(before), span(after)};
}

// The changes of both maps' keys that changed, largest first, then by key.
template <class Key>
std::vector<KeyedChange> changes_of(const std::map<Key, std::uint64_t>& before,
                                    const std::map<Key, std::uint64_t>& after) {
  // Entries start with both sides at zero, so a key found in one map alone is treated as a change
  // from or to zero.
  std::map<Key, Change> all;
  for (const auto& [key, value] : before) all[key].before = value;
  for (const auto& [key, value] : after) all[key].after = value;
  std::vector<KeyedChange> changes;
  for (const auto& [key, change] : all) {
    // Unchanged keys are dropped here, among them a key with the value 0 in one map and no entry
    // in the other. An empty result therefore means that nothing changed.
    if (change.before != change.after) changes.push_back({static_cast<std::uint64_t>(key), change});
  }
  // Largest change first, then by key (the order they were gathered in).
  std::sort(changes.begin(), changes.end(), [](const KeyedChange& l, const KeyedChange& r) {
    const auto left = magnitude(l.value), right = magnitude(r.value);
    return left != right ? left > right : l.key < r.key;
  });
  return changes;
}

// A name the allocator profile made up from the tensor number: "tensor N
// home" or "tensor N staging for phase P".
bool unnamed(const MemoryRegion& region) {
  // A region without a tensor number can't carry a name made from one, so it counts as having a
  // name of its own.
  if (!region.tensor) return false;
  // The number comes from the region itself and ends with a space. For tensor 7 the prefix is
  // "tensor 7 ", which matches "tensor 7 home" but not "tensor 70 home" or a name that mentions
  // another tensor.
  const std::string prefix = "tensor " + std::to_string(*region.tensor) + " ";
  if (region.name.rfind(prefix, 0) != 0) return false;
  const std::string_view rest = std::string_view(region.name).substr(prefix.size());
  return rest == "home" || rest.starts_with("staging for phase ");
}

// Exchange phases take the label of the next compute phase: what they feed.
void label_exchanges(std::vector<PhaseKey>& keys) {
  // Walking from the back means the label of the next compute phase is already known when an
  // exchange is reached. For exchange, compute "matmul", exchange, the first exchange gets
  // "matmul" and the last gets an empty label, as no compute phase follows it. Labels an exchange
  // had before are overwritten.
  std::string next;
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    if (key->kind == "compute")
      next = key->label;
    else if (key->kind == "exchange")
      key->label = next;
  }
}

// The phases of a run: its graph's, else its report's, else numbered from
// its memory profile's timeline.
std::vector<PhaseKey> run_phases(const RunRecords& run, const std::vector<PhaseRow>& rows,
                                 std::uint64_t memory_phases) {
  // These keys come from schedule_phase_keys, which has already labelled the exchanges, so they
  // are returned as they are.
  if (!run.phases.empty()) return run.phases;
  std::vector<PhaseKey> keys;
  if (!rows.empty()) {
    for (const auto& row : rows) keys.push_back({.phase = row.phase, .kind = row.kind, .label = row.label});
    label_exchanges(keys);
    return keys;
  }
  // The last resort has a number but neither kind nor label. All such phases look equal to the
  // alignment, so two runs of this sort are matched by position from the front.
  for (std::uint64_t phase = 0; phase < memory_phases; ++phase) keys.push_back({.phase = phase});
  return keys;
}

// Builds the sections in the order they are printed, and leaves out those whose data the
// comparison lacks. `top` limits the rows of each table, not the counts in the lines, and a note
// tells how many rows were cut.
std::vector<Section> sections(const Comparison& c, std::size_t top) {
  std::vector<Section> out;
  if (c.time) {
    Section time{.heading = "Time", .lines = {}, .table = {}, .notes = {}};
    time.lines.push_back("span in cycles: " + change_text(c.span));
    time.table.push_back({"kind", "cycles before", "cycles after", "change"});
    for (const auto& [kind, change] : c.cycles_by_kind)
      time.table.push_back({kind, with_separators(change.before), with_separators(change.after),
                            signed_text(difference(change))});
    out.push_back(std::move(time));
  }

  if (!c.phases.empty()) {
    std::size_t before = 0, after = 0, both = 0;
    // The pointers refer to elements of c.phases, which stays unchanged while this function runs.
    // This avoids copying phases and lets the sort below use the addresses as phase order.
    std::vector<const AlignedPhase*> changed, single;
    for (const auto& phase : c.phases) {
      before += phase.before.has_value();
      after += phase.after.has_value();
      if (phase.before && phase.after) {
        ++both;
        // A phase counts as changed when at least one run has cycles for it and the two values
        // differ, with a missing value taken as 0. Both sides are present here, so their phase
        // indices can be read without a test when the table is written.
        const auto& b = phase.before->longest_tile_cycles;
        const auto& a = phase.after->longest_tile_cycles;
        if ((b || a) && b.value_or(0) != a.value_or(0)) changed.push_back(&phase);
      } else {
        single.push_back(&phase);
      }
    }
    const auto cycles = [](const std::optional<PhaseSide>& side) {
      return side && side->longest_tile_cycles ? *side->longest_tile_cycles : std::uint64_t{0};
    };
    // Largest change first, equal changes in phase order (the pointers' order).
    std::sort(changed.begin(), changed.end(), [&](const AlignedPhase* l, const AlignedPhase* r) {
      const auto left = magnitude({cycles(l->before), cycles(l->after)});
      const auto right = magnitude({cycles(r->before), cycles(r->after)});
      // The tie break makes the order the same each time, because std::sort does not keep equal
      // elements in place. std::less is used because it gives a total order for pointers.
      return left != right ? left > right : std::less<const AlignedPhase*>{}(l, r);
    });
    Section phases{.heading = "Phases that changed most", .lines = {}, .table = {}, .notes = {}};
    // Each matched phase is counted in both totals, so subtracting `both` leaves the phases of one
    // run and can't go below zero. With 10 before, 12 after and 9 matched, the line reports 1 only
    // before and 3 only after.
    phases.lines.push_back(std::to_string(before) + " phases before, " + std::to_string(after) +
                           " after: " + std::to_string(both) + " matched by kind and label, " +
                           std::to_string(before - both) + " only before, " + std::to_string(after - both) +
                           " only after");
    if (changed.empty()) {
      // An empty list has two meanings: with time data the cycles were compared and found equal,
      // without it there was nothing to compare.
      phases.lines.push_back(c.time ? "no matched phase changed its cycles" : "no cycles to compare");
    } else {
      phases.table.push_back({"phase before", "phase after", "kind", "cycles on the longest tile before",
                              "after", "change", "label"});
      for (std::size_t i = 0; i < changed.size() && i < top; ++i) {
        const auto& phase = *changed[i];
        phases.table.push_back(
            {std::to_string(phase.before->phase), std::to_string(phase.after->phase), phase.kind,
             with_separators(cycles(phase.before)), with_separators(cycles(phase.after)),
             signed_text(difference(cycles(phase.before), cycles(phase.after))), phase.label});
      }
      if (changed.size() > top)
        phases.notes.push_back(more_text(changed.size(), top, "matched phases changed"));
    }
    out.push_back(std::move(phases));

    Section only{.heading = "Phases in one run only", .lines = {}, .table = {}, .notes = {}};
    if (single.empty()) {
      only.lines.push_back("every phase is in both runs");
    } else {
      only.table.push_back({"run", "phase", "kind", "cycles on the longest tile", "bytes live", "label"});
      for (std::size_t i = 0; i < single.size() && i < top; ++i) {
        const auto& phase = *single[i];
        // An aligned phase has at least one side, so when the one before is missing the one after
        // can be dereferenced.
        const PhaseSide& side = phase.before ? *phase.before : *phase.after;
        // A value that was not recorded is written as "-", which keeps it apart from a measured 0.
        // compare_html treats a lone "-" as text and not as a negative number.
        only.table.push_back({phase.before ? "before" : "after", std::to_string(side.phase), phase.kind,
                              side.longest_tile_cycles ? with_separators(*side.longest_tile_cycles) : "-",
                              side.bytes_live ? with_separators(*side.bytes_live) : "-", phase.label});
      }
      if (single.size() > top) only.notes.push_back(more_text(single.size(), top, "phases in one run only"));
    }
    out.push_back(std::move(only));
  }

  if (c.time) {
    Section tiles{.heading = "Tiles that changed most", .lines = {}, .table = {}, .notes = {}};
    if (c.tiles.empty())
      tiles.lines.push_back("no tile changed its cycles");
    else
      tiles.table.push_back({"physical tile", "cycles before", "after", "change"});
    // The list arrives sorted by size of change from changes_of, so taking the first `top` entries
    // takes the largest ones.
    for (std::size_t i = 0; i < c.tiles.size() && i < top; ++i) {
      const auto& tile = c.tiles[i];
      tiles.table.push_back({std::to_string(tile.key), with_separators(tile.value.before),
                             with_separators(tile.value.after), signed_text(difference(tile.value))});
    }
    if (c.tiles.size() > top) tiles.notes.push_back(more_text(c.tiles.size(), top, "tiles changed"));
    out.push_back(std::move(tiles));
  }

  if (c.memory) {
    Section memory{.heading = "Memory", .lines = {}, .table = {}, .notes = {}};
    memory.lines.push_back("peak bytes live on one tile: " + change_text(c.peak_one_tile));
    memory.lines.push_back("peak bytes live on all tiles together: " + change_text(c.peak_all_tiles));
    // The header row is added when there are rows to follow. An empty table is skipped by both
    // writers, so a lone header would show up as a table without content.
    if (c.tile_peaks.empty())
      memory.lines.push_back("no tile changed its peak");
    else
      memory.table.push_back({"logical tile", "peak bytes live before", "after", "change"});
    for (std::size_t i = 0; i < c.tile_peaks.size() && i < top; ++i) {
      const auto& tile = c.tile_peaks[i];
      memory.table.push_back({std::to_string(tile.key), with_separators(tile.value.before),
                              with_separators(tile.value.after), signed_text(difference(tile.value))});
    }
    if (c.tile_peaks.size() > top)
      memory.notes.push_back(more_text(c.tile_peaks.size(), top, "tiles changed their peak"));
    out.push_back(std::move(memory));

    Section regions{.heading = "Regions added and removed", .lines = {}, .table = {}, .notes = {}};
    regions.lines.push_back(std::to_string(c.added.size()) + " region names added, " +
                            std::to_string(c.removed.size()) + " removed");
    regions.lines.push_back(
        "regions without a name of their own (named after their tensor number, not matched): " +
        std::to_string(c.unnamed_regions.before) + " before, " + std::to_string(c.unnamed_regions.after) +
        " after");
    if (!c.added.empty() || !c.removed.empty()) regions.table.push_back({"change", "region", "regions"});
    // Added and removed names are limited separately, so this table can hold up to twice `top`
    // rows. Both lists are in name order, as they were gathered from a sorted map.
    for (std::size_t i = 0; i < c.added.size() && i < top; ++i)
      regions.table.push_back({"added", c.added[i].name, std::to_string(c.added[i].regions)});
    for (std::size_t i = 0; i < c.removed.size() && i < top; ++i)
      regions.table.push_back({"removed", c.removed[i].name, std::to_string(c.removed[i].regions)});
    if (c.added.size() > top) regions.notes.push_back(more_text(c.added.size(), top, "added"));
    if (c.removed.size() > top) regions.notes.push_back(more_text(c.removed.size(), top, "removed"));
    out.push_back(std::move(regions));
  }
  return out;
}

// A report, memory profile or graph when the file is there. Reports and
// memory profiles need no verification beyond their JSON form (their readers
// check every value they use), so these are read straight from the file in
// pieces, leaving out what `prune` names.
template <class T>
std::optional<T> read_optional(const std::filesystem::path& path, const quarn_json::JsonPrune& prune = {}) {
  // Absence is a normal case and gives an empty result. A file that is present goes on to the
  // reader.
  if (!std::filesystem::exists(path)) return std::nullopt;
  return read_json_unverified<T>(path.string(), prune);
}

// The comparison reads a sample's phase, kind, operation and cycles only: the
// rest of each step (most of a whole-chip report) is left out as it is read.
quarn_json::JsonPrune report_prune() {
  return {{"tiles[].samples[].step.kernel", "tiles[].samples[].step.metadata"}};
}

// Of a graph, the comparison reads the kind of each phase and the label or
// operation of its first command (`schedule_phase_keys`); the rest of the
// graph (47 MB of text for the whole chip) is left out as it is read.
quarn_json::JsonPrune graph_prune() {
  // `commands[1:]` leaves the first command of a phase in place, since schedule_phase_keys takes
  // the label from it. Code that wants to read more of the graph has to shorten this list first,
  // or it will find the fields empty.
  return {{"schedule.layouts", "schedule.allocations", "schedule.phases[].transfers",
           "schedule.phases[].commands[1:]", "initial_buffers", "outputs", "host_inputs", "host_outputs"}};
}

// Turns the tile numbers into a text that can be compared in one step. The order counts, and the
// comma after each number keeps tiles 1 and 23 ("1,23,") apart from tiles 12 and 3 ("12,3,").
std::string physical_tiles(const ProfileReport& report) {
  std::string text;
  for (const auto& tile : report.tiles) text += std::to_string(tile.physical_tile) + ",";
  return text;
}

// An unsigned integer member of a JSON object read for a sketch; a missing
// or wrong one is an InputError naming the file and path.
template <class T>
T sketch_integer(const Json& object, const char* name, const std::string& file, const std::string& path) {
  // Builds the place named in the error: a member of the top object is given by its name alone,
  // while one inside a tile reads like "tiles[3].logical_tile".
  const std::string where = file + ": " + (path.empty() ? "" : path + ".") + name;
  const auto found = object.find(name);
  if (found == object.end()) throw InputError(where + ": missing field");
  // The unsigned test must come first, because the JSON library also reports unsigned numbers as
  // integers. The second branch is left with numbers stored as signed, which are accepted when
  // they are not negative.
  if (found->is_number_unsigned()) {
    const auto value = found->template get<std::uint64_t>();
    // The range is tested before the cast, so 70000 for a 16-bit field is an error and does not
    // turn into 4464.
    if (value <= std::numeric_limits<T>::max()) return static_cast<T>(value);
  } else if (found->is_number_integer()) {
    const auto value = found->template get<std::int64_t>();
    if (value >= 0 && static_cast<std::uint64_t>(value) <= std::numeric_limits<T>::max())
      return static_cast<T>(value);
  }
  throw InputError(where + ": " + quarn_json::integer_description<T>());
}

// ---- the page's charts --------------------------------------------------------------

constexpr double CHART_WIDTH = 940;
// The left margin holds the value labels, which end 6 units before the plot. With both margins
// taken off, 840 of the 940 units remain for the slots.
constexpr double CHART_LEFT = 90;
constexpr double CHART_RIGHT = 10;
// This is the height of the plot area alone. With the margins above and below, a chart is 10 + 180
// + 40 = 230 units high, and the lower margin has to fit the two text lines that slot_axis writes
// at 14 and 32 units under the plot.
constexpr double CHART_HEIGHT = 180;
constexpr double CHART_TOP = 10;
constexpr double CHART_BOTTOM = 40;

// Names the phase once for each run that has it, on separate lines, because a matched phase can
// have a different index in each run. The text is not escaped here; the charts do that when they
// place it in a title.
std::string side_name(const AlignedPhase& phase) {
  std::string text;
  if (phase.before) text += "before: " + phase_key_name({phase.before->phase, phase.kind, phase.label});
  if (phase.after) {
    if (!text.empty()) text += "\n";
    text += "after: " + phase_key_name({phase.after->phase, phase.kind, phase.label});
  }
  return text;
}

// The x axis of the aligned phases: one slot each, labelled "before/after"
// with their phase indices every few slots.
std::string slot_axis(const std::vector<AlignedPhase>& phases, double slot, double bottom) {
  std::string out = "<line class=\"axis\" x1=\"" + number(CHART_LEFT) + "\" y1=\"" + number(bottom) +
                    "\" x2=\"" + number(CHART_WIDTH - CHART_RIGHT) + "\" y2=\"" + number(bottom) + "\"/>\n";
  // Rounds the count divided by 12 up, so at most 12 labels are drawn however many phases there
  // are. For 100 phases the step is 111 / 12 = 9, which labels slots 0, 9, 18 and so on up to 99.
  // The lower bound of 1 keeps the loop moving.
  const std::size_t step = std::max<std::size_t>(1, (phases.size() + 11) / 12);
  for (std::size_t i = 0; i < phases.size(); i += step) {
    const auto& phase = phases[i];
    const std::string text = (phase.before ? std::to_string(phase.before->phase) : std::string("-")) + "/" +
                             (phase.after ? std::to_string(phase.after->phase) : std::string("-"));
    // Adding 0.5 places the label under the middle of its slot. The text consists of digits, "-"
    // and "/", so it needs no escaping.
    out += "<text x=\"" + number(CHART_LEFT + slot * (static_cast<double>(i) + 0.5)) + "\" y=\"" +
           number(bottom + 14) + "\" text-anchor=\"middle\">" + text + "</text>\n";
  }
  out += "<text x=\"" + number(CHART_LEFT) + "\" y=\"" + number(bottom + 32) +
         "\">phases in matched order (index before/after, - where a run has none)</text>\n";
  return out;
}

// The view box has the same size as the element, so one chart unit is one pixel at the default
// size. The caller has to add the closing tag.
std::string svg_open(double height, const std::string& label) {
  return "<svg width=\"" + number(CHART_WIDTH) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " +
         number(CHART_WIDTH) + " " + number(height) + "\" role=\"img\" aria-label=\"" + escape_html(label) +
         "\">\n";
}

// Bytes live on all tiles per aligned phase, both runs as step lines.
std::string live_chart(const std::vector<AlignedPhase>& phases) {
  // Starting at 1 keeps the scale from dividing by zero when no phase has any live bytes.
  std::uint64_t top = 1;
  for (const auto& phase : phases) {
    if (phase.before && phase.before->bytes_live) top = std::max(top, *phase.before->bytes_live);
    if (phase.after && phase.after->bytes_live) top = std::max(top, *phase.after->bytes_live);
  }
  const double plot = CHART_WIDTH - CHART_LEFT - CHART_RIGHT;
  // The list must not be empty, since the plot width is divided by its length. compare_html tests
  // this before it draws a chart.
  const double slot = plot / static_cast<double>(phases.size());
  const double bottom = CHART_TOP + CHART_HEIGHT;
  // SVG coordinates grow downwards, so the height is taken from the bottom edge: 0 lands at 190
  // and the largest value at 10.
  const auto y = [&](std::uint64_t value) {
    return bottom - CHART_HEIGHT * static_cast<double>(value) / static_cast<double>(top);
  };
  std::string out = svg_open(bottom + CHART_BOTTOM, "bytes live per phase, before and after");
  for (int grid = 0; grid <= 4; ++grid) {
    // The grid value is rounded down to a whole number first and the line is drawn at that rounded
    // value, so line and label agree. For a maximum of 10 the labels are 0, 2, 5, 7 and 10.
    const std::uint64_t value = top * static_cast<std::uint64_t>(grid) / 4;
    out += "<line class=\"grid\" x1=\"" + number(CHART_LEFT) + "\" y1=\"" + number(y(value)) + "\" x2=\"" +
           number(CHART_WIDTH - CHART_RIGHT) + "\" y2=\"" + number(y(value)) + "\"/><text x=\"" +
           number(CHART_LEFT - 6) + "\" y=\"" + number(y(value) + 3) + "\" text-anchor=\"end\">" +
           with_separators(value) + "</text>\n";
  }
  // One path per run; a phase the run lacks breaks its line.
  for (const bool later : {false, true}) {
    std::string path;
    bool open = false;
    for (std::size_t i = 0; i < phases.size(); ++i) {
      const auto& side = later ? phases[i].after : phases[i].before;
      if (!side || !side->bytes_live) {
        // Closing the line makes the next phase with a value start with a move command, so a gap
        // stays visible and is not bridged by a slanted line.
        open = false;
        continue;
      }
      const double x0 = CHART_LEFT + slot * static_cast<double>(i);
      // Each phase is a flat piece across its slot. A continued line first goes to the left edge
      // at the new height, which draws the vertical step. Two phases in slots of 420 units run
      // from x 90 to 510, step there, and go on to 930.
      path += (open ? " L" : " M") + number(x0) + " " + number(y(*side->bytes_live)) + " L" +
              number(x0 + slot) + " " + number(y(*side->bytes_live));
      open = true;
    }
    // Each piece begins with a space, so the first character is cut off. A run without any values
    // leaves the path empty, and taking a substring from position 1 would then throw.
    out += "<path class=\"" + std::string(later ? "after" : "before") + "\" d=\"" +
           path.substr(path.empty() ? 0 : 1) + "\"/>\n";
  }
  // Hover areas, one per aligned phase.
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const auto& phase = phases[i];
    std::string text = side_name(phase);
    if (phase.before && phase.before->bytes_live)
      text += "\nbytes live before: " + with_separators(*phase.before->bytes_live);
    if (phase.after && phase.after->bytes_live)
      text += "\nbytes live after: " + with_separators(*phase.after->bytes_live);
    // These rectangles are written after the lines and so lie on top, where they catch the pointer
    // over the full height of the slot. Their transparent fill still reacts to hovering, which a
    // fill of none would not do.
    out += "<rect class=\"slot\" x=\"" + number(CHART_LEFT + slot * static_cast<double>(i)) + "\" y=\"" +
           number(CHART_TOP) + "\" width=\"" + number(slot) + "\" height=\"" + number(CHART_HEIGHT) +
           "\"><title>" + escape_html(text) + "</title></rect>\n";
  }
  out += slot_axis(phases, slot, bottom);
  return out + "</svg>\n";
}

// The change of one value per aligned phase as bars around zero (after minus
// before); a phase of one run only has no change and is shaded instead, its
// value in the hover text.
std::string change_chart(const std::vector<AlignedPhase>& phases, const char* what,
                         std::optional<std::uint64_t> PhaseSide::*value) {
  // Holds one entry per phase, in the same order as `phases`, so that one index serves both lists.
  // An empty entry means there is no bar to draw.
  std::vector<std::optional<std::int64_t>> changes;
  // Starting at 1 keeps the scale finite when nothing changed. The axis is then labelled from +1
  // to -1.
  std::int64_t largest = 1;
  for (const auto& phase : phases) {
    std::optional<std::int64_t> change;
    // A value recorded in one run alone is compared with 0. If neither run has it, the change
    // stays empty, which differs from a change of 0 that still gets a small bar.
    if (phase.before && phase.after && ((*phase.before).*value || (*phase.after).*value))
      change = difference(((*phase.before).*value).value_or(0), ((*phase.after).*value).value_or(0));
    if (change) largest = std::max(largest, *change < 0 ? -*change : *change);
    changes.push_back(change);
  }
  const double plot = CHART_WIDTH - CHART_LEFT - CHART_RIGHT;
  const double slot = plot / static_cast<double>(phases.size());
  const double zero = CHART_TOP + CHART_HEIGHT / 2;
  // Half the plot height stands for the largest change in either direction, so bars up and down
  // share one scale. With a largest change of 300, one unit is 90 / 300 = 0.3 pixels, and a change
  // of -150 reaches 45 pixels below the zero line.
  const double scale = (CHART_HEIGHT / 2) / static_cast<double>(largest);
  std::string out =
      svg_open(CHART_TOP + CHART_HEIGHT + CHART_BOTTOM, std::string("change per phase: ") + what);
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const auto& phase = phases[i];
    // The shaded slots are written in a pass of their own ahead of the grid and bars, so the lines
    // are drawn over the shading and not hidden by it.
    if (phase.before && phase.after) continue;
    const auto& side = phase.before ? *phase.before : *phase.after;
    std::string text = side_name(phase) + "\n" + (phase.before ? "only before" : "only after");
    if (side.*value) text += std::string(", ") + what + ": " + with_separators(*(side.*value));
    out += "<rect class=\"single\" x=\"" + number(CHART_LEFT + slot * static_cast<double>(i)) + "\" y=\"" +
           number(CHART_TOP) + "\" width=\"" + number(slot) + "\" height=\"" + number(CHART_HEIGHT) +
           "\"><title>" + escape_html(text) + "</title></rect>\n";
  }
  for (const std::int64_t value : {largest, std::int64_t{0}, -largest}) {
    const double y = zero - static_cast<double>(value) * scale;
    out += "<line class=\"" + std::string(value == 0 ? "axis" : "grid") + "\" x1=\"" + number(CHART_LEFT) +
           "\" y1=\"" + number(y) + "\" x2=\"" + number(CHART_WIDTH - CHART_RIGHT) + "\" y2=\"" + number(y) +
           "\"/><text x=\"" + number(CHART_LEFT - 6) + "\" y=\"" + number(y + 3) + "\" text-anchor=\"end\">" +
           signed_text(value) + "</text>\n";
  }
  for (std::size_t i = 0; i < phases.size(); ++i) {
    // Past this test both sides of the phase are present, because a change is set for matched
    // phases alone. The text below depends on that when it dereferences them.
    if (!changes[i]) continue;
    const auto& phase = phases[i];
    const std::int64_t change = *changes[i];
    // A phase that did not change keeps a hover target of one pixel on the axis.
    const double height = std::max(static_cast<double>(change < 0 ? -change : change) * scale, 1.0);
    const std::string text =
        side_name(phase) + "\n" + what + ": " + with_separators(((*phase.before).*value).value_or(0)) +
        " -> " + with_separators(((*phase.after).*value).value_or(0)) + " (" + signed_text(change) + ")";
    // A rectangle is placed by its upper edge. A rise therefore starts one bar height above the
    // zero line, a drop starts on the line, and an unchanged phase is centred on it by half a
    // pixel. The bar fills 80 percent of the slot, which leaves a gap to its neighbours.
    out += "<rect class=\"" +
           std::string(change > 0   ? "more"
                       : change < 0 ? "less"
                                    : "same") +
           "\" x=\"" + number(CHART_LEFT + slot * static_cast<double>(i) + slot * 0.1) + "\" y=\"" +
           number(change > 0   ? zero - height
                  : change < 0 ? zero
                               : zero - 0.5) +
           "\" width=\"" + number(slot * 0.8) + "\" height=\"" + number(height) + "\"><title>" +
           escape_html(text) + "</title></rect>\n";
  }
  out += slot_axis(phases, slot, CHART_TOP + CHART_HEIGHT);
  return out + "</svg>\n";
}

Json change_json(const Change& change) { return Json{{"before", change.before}, {"after", change.after}}; }

// Writes a missing value as null, so a reader of the JSON can tell it from a measured 0.
Json optional_json(const std::optional<std::uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// A phase the run does not have becomes null as a whole. A phase it has without measurements is an
// object whose values are null.
Json side_json(const std::optional<PhaseSide>& side) {
  if (!side) return nullptr;
  return Json{{"phase", side->phase},
              {"longest_tile_cycles", optional_json(side->longest_tile_cycles)},
              {"bytes_live", optional_json(side->bytes_live)}};
}

}  // namespace

// Kind and label are left out when empty. A full key reads "phase 3 compute: matmul", an exchange
// uses an arrow before the label to show which compute phase it feeds, and a key that has a number
// alone is just "phase 3".
std::string phase_key_name(const PhaseKey& key) {
  std::string name = "phase " + std::to_string(key.phase);
  if (!key.kind.empty()) name += " " + key.kind;
  if (!key.label.empty()) name += (key.kind == "exchange" ? " → " : ": ") + key.label;
  return name;
}

// The position in the schedule becomes the phase number. Each entry that does not hold a compute
// phase is taken as an exchange.
std::vector<PhaseKey> schedule_phase_keys(const quarn_runtime::ExecutableGraph& graph) {
  std::vector<PhaseKey> keys;
  keys.reserve(graph.schedule.phases.size());
  for (std::uint64_t index = 0; index < graph.schedule.phases.size(); ++index) {
    PhaseKey key{.phase = index, .kind = "exchange", .label = {}};
    if (const auto* compute =
            std::get_if<quarn_compiler::Phase::Compute>(&graph.schedule.phases[index].value)) {
      key.kind = "compute";
      // A compute phase without commands keeps an empty label, since reading the first command of
      // an empty list would be undefined.
      if (!compute->commands.empty()) {
        const auto& command = compute->commands.front();
        const auto label = command.metadata.find("label");
        // A label in the command's metadata wins over the name of the operation.
        key.label = label != command.metadata.end() ? label->second : command.specialization.operation;
      }
    }
    keys.push_back(std::move(key));
  }
  // This has to wait until the list is complete, because an exchange takes its label from a phase
  // further on.
  label_exchanges(keys);
  return keys;
}

// Reads what the folder holds into memory. The graph is optional and adds phase labels and a phase
// count, but a report or a memory profile has to be there, and a folder with neither is an error.
RunRecords load_run(const std::string& folder) {
  const std::filesystem::path path(folder);
  if (!std::filesystem::is_directory(path)) throw InputError(folder + ": not a folder");
  RunRecords run;
  run.folder = folder;
  run.report = read_optional<ProfileReport>(path / "report.json", report_prune());
  // The simulated report is looked for when there is no report.json, so a folder with both uses
  // report.json.
  if (!run.report) run.report = read_optional<ProfileReport>(path / "report.simulated.json", report_prune());
  run.memory = read_optional<MemoryProfile>(path / "memory.json");
  // Not verified: what it keeps is read as its JSON form guarantees (a phase
  // list of compute and exchange phases, texts for labels). The limits on
  // a graph's size and texts still hold for what is kept (the labels end up
  // in the tables written).
  if (const auto graph = read_optional<quarn_runtime::ExecutableGraph>(path / "graph.json", graph_prune())) {
    // The limits are checked before anything is taken from the graph, so an oversized one ends
    // with an error that names the file.
    if (const auto bounded = quarn_host::check_graph_limits(*graph, read_limits()); !bounded)
      throw InputError((path / "graph.json").string() + ": " + bounded.error().message());
    run.phase_count = graph->schedule.phases.size();
    run.phases = schedule_phase_keys(*graph);
  }
  if (!run.report && !run.memory)
    throw InputError(folder + ": holds neither report.json, report.simulated.json nor memory.json");
  return run;
}

// Notes which files are there without opening the report or the memory profile, and reads nothing
// but tile_memory.json. Two folders that don't fit together can thus be turned away before
// load_run does its longer work.
RunSketch sketch_run(const std::string& folder) {
  const std::filesystem::path path(folder);
  if (!std::filesystem::is_directory(path)) throw InputError(folder + ": not a folder");
  RunSketch sketch;
  sketch.folder = folder;
  sketch.report = std::filesystem::exists(path / "report.json") ||
                  std::filesystem::exists(path / "report.simulated.json");
  sketch.memory = std::filesystem::exists(path / "memory.json");
  if (!sketch.report && !sketch.memory)
    throw InputError(folder + ": holds neither report.json, report.simulated.json nor memory.json");
  const auto tile_memory = path / "tile_memory.json";
  // Returning here leaves tiles_known unset, and the comparison of sketches then skips its tile
  // checks. A missing tile_memory.json is no error, whereas one that is present but malformed is.
  if (!sketch.memory || !std::filesystem::exists(tile_memory)) return sketch;
  const std::string file = tile_memory.string();
  auto json = quarn_json::parse_json(read_text_file(file));
  if (!json) throw InputError(file + ": " + json.error().message());
  if (!json->is_object()) throw InputError(file + ": expected an object");
  sketch.memory_base = sketch_integer<std::uint32_t>(*json, "memory_base", file, "");
  sketch.memory_size = sketch_integer<std::uint32_t>(*json, "memory_size", file, "");
  const auto tiles = json->find("tiles");
  if (tiles == json->end() || !tiles->is_array()) throw InputError(file + ": tiles: expected an array");
  sketch.tiles.reserve(tiles->size());
  for (std::size_t i = 0; i < tiles->size(); ++i) {
    const std::string where = "tiles[" + std::to_string(i) + "]";
    const Json& tile = (*tiles)[i];
    if (!tile.is_object()) throw InputError(file + ": " + where + ": expected an object");
    const auto logical = sketch_integer<std::uint16_t>(tile, "logical_tile", file, where);
    const auto physical = sketch_integer<std::uint16_t>(tile, "physical_tile", file, where);
    sketch.tiles.emplace_back(logical, physical);
  }
  // Set after the whole list has been read, so a true value means that base, size and tiles are
  // all filled in.
  sketch.tiles_known = true;
  return sketch;
}

// Returns the reason why two runs can't be compared, or nothing when the sketches show none.
// Nothing is not yet proof of a match, as the overload for loaded runs makes further checks, such
// as the tiles of the reports.
std::optional<std::string> incomparable(const RunSketch& before, const RunSketch& after) {
  const std::string prefix = "cannot compare " + before.folder + " and " + after.folder + ": ";
  if (before.report != after.report)
    return prefix + "only " + (before.report ? before.folder : after.folder) + " has a profile report";
  if (before.memory != after.memory)
    return prefix + "only " + (before.memory ? before.folder : after.folder) + " has a memory profile";
  // If either list is unknown there is nothing to hold against the other, so the question is left
  // to the loaded records.
  if (!before.tiles_known || !after.tiles_known) return std::nullopt;
  if (before.tiles.size() != after.tiles.size())
    return prefix + "their tile_memory.json describe " + std::to_string(before.tiles.size()) + " and " +
           std::to_string(after.tiles.size()) + " tiles";
  if (before.memory_base != after.memory_base || before.memory_size != after.memory_size)
    return prefix + "their tile memories differ";
  // The sizes were found equal above, so one index is valid in both lists. The tiles must also be
  // in the same order.
  for (std::size_t i = 0; i < before.tiles.size(); ++i) {
    if (before.tiles[i] != after.tiles[i])
      return prefix + "their tile_memory.json map tiles differently (tiles[" + std::to_string(i) + "])";
  }
  return std::nullopt;
}

// Makes the same checks on the loaded data, so it also holds where a sketch had no tile list. The
// first difference found is the one reported.
std::optional<std::string> incomparable(const RunRecords& before, const RunRecords& after) {
  const std::string prefix = "cannot compare " + before.folder + " and " + after.folder + ": ";
  if (before.report.has_value() != after.report.has_value())
    return prefix + "only " + (before.report ? before.folder : after.folder) + " has a profile report";
  if (before.memory.has_value() != after.memory.has_value())
    return prefix + "only " + (before.memory ? before.folder : after.folder) + " has a memory profile";
  // The presence checks above have returned if just one run has a report, so testing one side is
  // enough to read both. The same goes for the memory profiles below.
  if (before.report) {
    if (before.report->tiles.size() != after.report->tiles.size())
      return prefix + "their reports have " + std::to_string(before.report->tiles.size()) + " and " +
             std::to_string(after.report->tiles.size()) + " tiles";
    if (physical_tiles(*before.report) != physical_tiles(*after.report))
      return prefix + "their reports have different physical tiles";
  }
  if (before.memory) {
    if (before.memory->tiles.size() != after.memory->tiles.size())
      return prefix + "their memory profiles have " + std::to_string(before.memory->tiles.size()) + " and " +
             std::to_string(after.memory->tiles.size()) + " tiles";
    if (before.memory->memory_base != after.memory->memory_base ||
        before.memory->memory_size != after.memory->memory_size)
      return prefix + "their tile memories differ";
    for (std::size_t i = 0; i < before.memory->tiles.size(); ++i) {
      const auto& b = before.memory->tiles[i];
      const auto& a = after.memory->tiles[i];
      if (b.logical_tile != a.logical_tile || b.physical_tile != a.physical_tile)
        return prefix + "their memory profiles map tiles differently (tiles[" + std::to_string(i) + "])";
    }
  }
  return std::nullopt;
}

// Pairs equal elements of two lists without changing the order of either, and gives an element
// without a partner a pair of its own. Every index of both lists appears exactly once. For A, X, B
// against A, Y, B the result is (0,0), (1,none), (none,1), (2,2).
std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> align_sequences(
    const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> pairs;
  const std::size_t n = before.size(), m = after.size();
  std::size_t prefix = 0;
  while (prefix < n && prefix < m && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  // Subtracting the prefix keeps an element from being matched from both ends. For one A against
  // two, the prefix takes the first A of each list, and the suffix loop stops at once because
  // nothing is left on the shorter side.
  while (suffix < n - prefix && suffix < m - prefix && before[n - 1 - suffix] == after[m - 1 - suffix])
    ++suffix;
  for (std::size_t i = 0; i < prefix; ++i) pairs.emplace_back(i, i);
  const std::size_t rows = n - prefix - suffix, columns = m - prefix - suffix;
  // Bounds the table, which grows with the product of both middles. 2^24 cells allow for example
  // 4096 by 4096 phases, about 64 MiB at 4 bytes per cell.
  constexpr std::size_t MAX_CELLS = std::size_t{1} << 24;
  // Dividing the limit avoids the overflow that multiplying rows by columns could cause, and the
  // test for zero columns has to come before the division.
  if (rows > 0 && columns > 0 && rows <= MAX_CELLS / columns) {
    // Longest common subsequence of the middle, from the back: common[i][j]
    // is that of before[prefix + i ..] and after[prefix + j ..].
    const std::size_t width = columns + 1;
    // The extra row and column stay zero and stand for an empty rest of either list. They let the
    // loops read one cell further on without a special case at the edges.
    std::vector<std::uint32_t> common((rows + 1) * width, 0);
    for (std::size_t i = rows; i-- > 0;) {
      for (std::size_t j = columns; j-- > 0;) {
        // Both loops run backwards because a cell needs the ones below it and to its right. Equal
        // elements add one to the diagonal cell, and otherwise the better result of skipping one
        // element on either side is kept.
        common[i * width + j] = before[prefix + i] == after[prefix + j]
                                    ? common[(i + 1) * width + j + 1] + 1
                                    : std::max(common[(i + 1) * width + j], common[i * width + j + 1]);
      }
    }
    // Walks the table from the front. For c, x against x, c both ways of skipping keep one match,
    // so the tie drops c from the first list, then pairs x with x, and then lists the second c
    // alone: (0,none), (1,0), (none,1).
    std::size_t i = 0, j = 0;
    while (i < rows || j < columns) {
      if (i < rows && j < columns && before[prefix + i] == after[prefix + j]) {
        pairs.emplace_back(prefix + i++, prefix + j++);
      } else if (j == columns || (i < rows && common[(i + 1) * width + j] >= common[i * width + j + 1])) {
        pairs.emplace_back(prefix + i++, std::nullopt);
      } else {
        pairs.emplace_back(std::nullopt, prefix + j++);
      }
    }
  } else {
    // Reached when one middle is empty or the table would be too large. An empty middle leaves the
    // elements of the other list as single entries. Two large middles are paired by position
    // without comparing their elements, and the longer one's rest stays single.
    for (std::size_t i = 0; i < std::max(rows, columns); ++i) {
      pairs.emplace_back(i < rows ? std::optional(prefix + i) : std::nullopt,
                         i < columns ? std::optional(prefix + i) : std::nullopt);
    }
  }
  for (std::size_t i = 0; i < suffix; ++i) pairs.emplace_back(n - suffix + i, m - suffix + i);
  return pairs;
}

// Fills the comparison in three steps: times from the reports, bytes from the memory profiles,
// then the phases, which draw on the results of both. A part that one run lacks is skipped, and
// its flag stays unset.
Comparison compare_runs(const RunRecords& before, const RunRecords& after) {
  Comparison c;
  c.before_folder = before.folder;
  c.after_folder = after.folder;
  std::vector<PhaseRow> rows_before, rows_after;
  if (before.report && after.report) {
    c.time = true;
    c.span = span_change(*before.report, *after.report);
    // One entry per kind holds both sides, so a kind that occurs in one run has 0 on the other.
    // The cycles are summed over all tiles and can therefore be far larger than the span.
    std::map<std::string, Change> kinds;
    for (const auto& tile : before.report->tiles)
      for (const auto& sample : tile.samples)
        kinds[quarn_package::to_string(sample.step.kind)].before += duration(sample);
    for (const auto& tile : after.report->tiles)
      for (const auto& sample : tile.samples)
        kinds[quarn_package::to_string(sample.step.kind)].after += duration(sample);
    c.cycles_by_kind.assign(kinds.begin(), kinds.end());
    const auto by_tile = [](const ProfileReport& report) {
      std::map<std::uint32_t, std::uint64_t> cycles;
      for (const auto& tile : report.tiles) {
        auto& sum = cycles[tile.physical_tile];
        for (const auto& sample : tile.samples) sum += duration(sample);
      }
      return cycles;
    };
    c.tiles = changes_of(by_tile(*before.report), by_tile(*after.report));
    rows_before = phase_rows(*before.report);
    rows_after = phase_rows(*after.report);
  }

  // Declared outside the block because the phases further down need the phase count and the bytes
  // per phase again.
  std::optional<MemoryStats> stats_before, stats_after;
  if (before.memory && after.memory) {
    c.memory = true;
    stats_before = memory_stats(*before.memory, before.phase_count);
    stats_after = memory_stats(*after.memory, after.phase_count);
    // The largest peak of a single tile. The next helper instead takes the largest per-phase total
    // over all tiles, which is not the sum of the peaks: two tiles that each hold 10 bytes, but in
    // different phases, give 10 for both figures.
    const auto peak = [](const MemoryStats& stats) {
      std::uint64_t value = 0;
      for (const auto& tile : stats.tiles) value = std::max(value, tile.peak_live_bytes);
      return value;
    };
    const auto total = [](const MemoryStats& stats) {
      // An empty list has no largest element, and dereferencing the result of the search would be
      // undefined, so it counts as 0.
      return stats.live_bytes_total.empty()
                 ? std::uint64_t{0}
                 : *std::max_element(stats.live_bytes_total.begin(), stats.live_bytes_total.end());
    };
    c.peak_one_tile = {peak(*stats_before), peak(*stats_after)};
    c.peak_all_tiles = {total(*stats_before), total(*stats_after)};
    const auto peaks = [](const MemoryStats& stats) {
      std::map<std::uint16_t, std::uint64_t> values;
      for (const auto& tile : stats.tiles) values[tile.logical_tile] = tile.peak_live_bytes;
      return values;
    };
    c.tile_peaks = changes_of(peaks(*stats_before), peaks(*stats_after));

    // Counts how many regions carry each name over all tiles, so a name used on three tiles has
    // the count 3. Regions named after their tensor number are tallied apart, as those names say
    // nothing about whether two regions correspond.
    const auto names = [](const MemoryProfile& profile, std::uint64_t& without_name) {
      std::map<std::string, std::uint64_t> counts;
      for (const auto& tile : profile.tiles) {
        for (const auto& region : tile.regions) {
          if (unnamed(region))
            ++without_name;
          else
            ++counts[region.name];
        }
      }
      return counts;
    };
    const auto names_before = names(*before.memory, c.unnamed_regions.before);
    const auto names_after = names(*after.memory, c.unnamed_regions.after);
    // A name is listed when the other run does not have it at all. A name that both runs have is
    // left out even if its number of regions differs.
    for (const auto& [name, count] : names_after)
      if (!names_before.count(name)) c.added.push_back({name, count});
    for (const auto& [name, count] : names_before)
      if (!names_after.count(name)) c.removed.push_back({name, count});
  }

  // The phases, aligned by kind and label.
  const auto keys_before = run_phases(before, rows_before, stats_before ? stats_before->phase_count : 0);
  const auto keys_after = run_phases(after, rows_after, stats_after ? stats_after->phase_count : 0);
  const auto side = [](const PhaseKey& key, const std::vector<PhaseRow>& rows,
                       const std::optional<MemoryStats>& stats) {
    PhaseSide s{.phase = key.phase, .longest_tile_cycles = {}, .bytes_live = {}};
    // The binary search depends on the rows being in ascending phase order. The test after it is
    // needed because the search gives the next higher phase when the wanted one has no row.
    const auto row = std::lower_bound(rows.begin(), rows.end(), key.phase,
                                      [](const PhaseRow& r, std::uint64_t phase) { return r.phase < phase; });
    if (row != rows.end() && row->phase == key.phase) s.longest_tile_cycles = row->longest_tile_cycles;
    // A phase past the end of the memory timeline keeps an empty value, which the charts show as a
    // gap and the JSON as null.
    if (stats && key.phase < stats->live_bytes_total.size())
      s.bytes_live = stats->live_bytes_total[key.phase];
    return s;
  };
  const auto text_keys = [](const std::vector<PhaseKey>& keys) {
    std::vector<std::string> texts;
    texts.reserve(keys.size());
    // The phase number is left out, so a phase that moved can still be matched. The line break
    // marks where the kind ends and the label begins.
    for (const auto& key : keys) texts.push_back(key.kind + '\n' + key.label);
    return texts;
  };
  for (const auto& [b, a] : align_sequences(text_keys(keys_before), text_keys(keys_after))) {
    // Each pair has at least one index, so the second can be read when the first is missing. For a
    // pair with both, kind and label are taken from the run before.
    const PhaseKey& key = b ? keys_before[*b] : keys_after[*a];
    AlignedPhase phase{.kind = key.kind, .label = key.label, .before = {}, .after = {}};
    if (b) phase.before = side(keys_before[*b], rows_before, stats_before);
    if (a) phase.after = side(keys_after[*a], rows_after, stats_after);
    c.phases.push_back(std::move(phase));
  }
  return c;
}

// Prints each section as heading, indented lines, table and notes. An empty table is skipped, so a
// section may consist of lines alone.
std::string compare_text(const Comparison& comparison, std::size_t top) {
  std::string out = "before: " + comparison.before_folder + "\nafter:  " + comparison.after_folder + "\n";
  for (const auto& section : sections(comparison, top)) {
    out += section.heading + ":\n";
    for (const auto& line : section.lines) out += "  " + line + "\n";
    if (!section.table.empty()) out += format_table(section.table, 2, true);
    for (const auto& note : section.notes) out += "  " + note + "\n";
  }
  return out;
}

// Builds one page with its style and charts inline, so it needs no other file to display. `top`
// cuts the tables as in the text form, while the charts below them show every phase. Folder names,
// headings, cells and notes are escaped as they are written.
std::string compare_html(const Comparison& comparison, std::size_t top) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
      "charset=\"utf-8\">\n<title>Comparison</title>\n<style>\n"
      "body{font-family:sans-serif;margin:24px;color:#222;background:#fff;max-width:960px}"
      "h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:24px 0 8px}"
      "table{border-collapse:collapse;font-size:13px}"
      "td,th{padding:2px 8px;text-align:right}td.text{text-align:left}th{border-bottom:1px solid #999}"
      "td.more{color:#b22}td.less{color:#262}p.note{color:#555;margin:4px 0}\n"
      "svg{display:block;overflow:visible}svg text{font-size:10px;fill:#444}"
      "line.axis{stroke:#999;stroke-width:1}line.grid{stroke:#e4e4e4;stroke-width:1}"
      "path.before{fill:none;stroke:#4e79a7;stroke-width:2}"
      "path.after{fill:none;stroke:#f28e2b;stroke-width:2;stroke-dasharray:5 3}"
      "rect.slot{fill:transparent}rect.slot:hover{fill:#0001}"
      "rect.more{fill:#e15759}rect.less{fill:#59a14f}rect.same{fill:#999}rect.single{fill:#ececec}"
      "rect.more:hover,rect.less:hover,rect.same:hover,rect.single:hover{stroke:#000}"
      ".legend span{display:inline-block;margin-right:16px;font-size:13px}"
      ".swatch{display:inline-block;width:14px;height:10px;margin-right:5px;vertical-align:0}\n"
      "</style>\n</head>\n<body>\n";
  out += "<h1>Comparison</h1>\n<p>before: " + escape_html(comparison.before_folder) +
         "<br>after: " + escape_html(comparison.after_folder) + "</p>\n";
  for (const auto& section : sections(comparison, top)) {
    out += "<h2>" + escape_html(section.heading) + "</h2>\n";
    for (const auto& line : section.lines) out += "<p>" + escape_html(line) + "</p>\n";
    if (!section.table.empty()) {
      out += "<table>\n<tr>";
      for (const auto& cell : section.table.front()) out += "<th>" + escape_html(cell) + "</th>";
      out += "</tr>\n";
      for (std::size_t row = 1; row < section.table.size(); ++row) {
        out += "<tr>";
        for (const auto& cell : section.table[row]) {
          // The cell's own text decides its style, since sections hold plain strings: "+1,234" is
          // shown as more, "-56" as less, "0" as a number without colour, and a lone "-" as text.
          // The cast is needed because isdigit is undefined for negative char values, which bytes
          // outside ASCII can be.
          const bool numeric = !cell.empty() && (std::isdigit(static_cast<unsigned char>(cell[0])) ||
                                                 ((cell[0] == '+' || cell[0] == '-') && cell.size() > 1));
          const char* css = !numeric ? "text" : cell[0] == '+' ? "more" : cell[0] == '-' ? "less" : nullptr;
          out += css ? std::string("<td class=\"") + css + "\">" : std::string("<td>");
          out += escape_html(cell) + "</td>";
        }
        out += "</tr>\n";
      }
      out += "</table>\n";
    }
    for (const auto& note : section.notes) out += "<p class=\"note\">" + escape_html(note) + "</p>\n";
  }

  const auto& phases = comparison.phases;
  // The test for phases protects the charts, which divide the plot width by their number.
  if (!phases.empty() && (comparison.memory || comparison.time)) {
    out +=
        "<h2>Phase by phase</h2>\n<p class=\"note\">The phases of both runs in matched order: a phase of "
        "one run only has a slot of its own. Hover for the phases and values.</p>\n";
    if (comparison.memory) {
      out +=
          "<h3>Bytes live on all tiles per phase</h3>\n<p class=\"legend\"><span><svg class=\"swatch\" "
          "width=\"14\" height=\"10\"><line x1=\"0\" y1=\"5\" x2=\"14\" y2=\"5\" stroke=\"#4e79a7\" "
          "stroke-width=\"2\"/></svg>before</span><span><svg class=\"swatch\" width=\"14\" "
          "height=\"10\"><line "
          "x1=\"0\" y1=\"5\" x2=\"14\" y2=\"5\" stroke=\"#f28e2b\" stroke-width=\"2\" "
          "stroke-dasharray=\"5 3\"/></svg>after</span></p>\n";
      out += live_chart(phases);
    }
    // Both charts of changes share this legend. Its colours repeat those of rect.more, rect.less
    // and rect.single in the style above, so a change to one has to be made in the other too.
    const char* legend =
        "<p class=\"legend\"><span><span class=\"swatch\" style=\"background:#e15759\"></span>more "
        "after</span>"
        "<span><span class=\"swatch\" style=\"background:#59a14f\"></span>less after</span>"
        "<span><span class=\"swatch\" style=\"background:#ececec\"></span>phase of one run only</span></p>\n";
    if (comparison.time) {
      out += "<h3>Change of the cycles on the longest tile per phase</h3>\n";
      out += legend;
      // The pointer to a member chooses which value of each side is drawn, so the same function
      // serves cycles here and bytes below.
      out += change_chart(phases, "cycles on the longest tile", &PhaseSide::longest_tile_cycles);
    }
    if (comparison.memory) {
      out += "<h3>Change of the bytes live on all tiles per phase</h3>\n";
      out += legend;
      out += change_chart(phases, "bytes live on all tiles", &PhaseSide::bytes_live);
    }
  }
  out += "</body>\n</html>\n";
  return out;
}

// Writes from the comparison directly and not from the sections, so no row limit applies. Parts
// without data are written as null and not left out, which gives the top object the same keys for
// any two runs.
Json compare_json(const Comparison& c) {
  Json json = Json::object();
  json["before"] = c.before_folder;
  json["after"] = c.after_folder;
  if (c.time) {
    Json kinds = Json::array();
    for (const auto& [kind, change] : c.cycles_by_kind)
      kinds.push_back(Json{{"kind", kind}, {"before", change.before}, {"after", change.after}});
    json["time"] = Json{{"span_cycles", change_json(c.span)}, {"cycles_by_kind", std::move(kinds)}};
  } else {
    json["time"] = nullptr;
  }
  Json phases = Json::array();
  for (const auto& phase : c.phases) {
    phases.push_back(Json{{"kind", phase.kind},
                          {"label", phase.label},
                          {"before", side_json(phase.before)},
                          {"after", side_json(phase.after)}});
  }
  json["phases"] = std::move(phases);
  // Both lists of tiles have the same shape but count tiles differently, so the name of the key is
  // passed in: cycles go by physical tile, peaks by logical tile. The order by largest change is
  // kept.
  const auto keyed = [](const std::vector<KeyedChange>& changes, const char* key) {
    Json list = Json::array();
    for (const auto& change : changes)
      list.push_back(Json{{key, change.key}, {"before", change.value.before}, {"after", change.value.after}});
    return list;
  };
  json["tiles"] = c.time ? keyed(c.tiles, "physical_tile") : Json(nullptr);
  if (c.memory) {
    const auto named = [](const std::vector<NamedCount>& counts) {
      Json list = Json::array();
      for (const auto& count : counts) list.push_back(Json{{"name", count.name}, {"regions", count.regions}});
      return list;
    };
    json["memory"] = Json{{"peak_bytes_live_one_tile", change_json(c.peak_one_tile)},
                          {"peak_bytes_live_all_tiles", change_json(c.peak_all_tiles)},
                          {"tiles", keyed(c.tile_peaks, "logical_tile")},
                          {"regions_added", named(c.added)},
                          {"regions_removed", named(c.removed)},
                          {"unnamed_regions", change_json(c.unnamed_regions)}};
  } else {
    json["memory"] = nullptr;
  }
  return json;
}

}  // namespace quarn_inspect
