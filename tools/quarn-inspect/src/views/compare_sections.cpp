/*
 * Turns a Comparison into finished strings grouped in sections, so that a renderer only has to lay
 * them out. comparison_sections goes through the comparison in a fixed order and appends a part
 * only when its flag is set or, for phases, the list is not empty. The parts that list phases,
 * tiles or regions share one pattern: the header row is added only if there are entries, rows stop
 * at `top`, and a note counts what was cut. change_text, signed_text and more_text do the wording,
 * which keeps figures alike across the parts.
 */
#include "views/compare_sections.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "text_util.hpp"

namespace quarn_inspect {

namespace {

std::string change_text(const Change& change) {
  std::string text = with_separators(change.before) + " -> " + with_separators(change.after) + " (" +
                     signed_text(difference(change));
  // The percentage is relative to the earlier run, so it is left out when that value is 0 and
  // there is nothing to divide by. For 200 -> 150 the difference is -50 and the percentage 100 *
  // -50 / 200 = -25.
  if (change.before > 0) {
    const double percent =
        100.0 * static_cast<double>(difference(change)) / static_cast<double>(change.before);
    // Only zero and gains get a plus here; a loss passes its negative value to number(), which has
    // to supply the minus.
    text += percent >= 0 ? ", +" : ", ";
    text += number(percent) + "%";
  }
  return text + ")";
}

// The subtraction is unsigned, so callers must check that total is greater than shown first;
// otherwise the count would wrap to a huge number.
std::string more_text(std::size_t total, std::size_t shown, const std::string& what) {
  return "and " + std::to_string(total - shown) + " more " + what;
}

}  // namespace

std::string signed_text(std::int64_t value) {
  // Negates in unsigned arithmetic because the lowest std::int64_t has no positive counterpart and
  // negating it as signed would overflow. For -56, 0 minus the wrapped value gives 56.
  const std::uint64_t size =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The sign is appended rather than prepended to a temporary: GCC 12 warns
  // (-Wrestrict) about the inlined copy of `"+" + std::string&&` in optimised
  // builds, though it cannot overlap.
  std::string text = value > 0 ? "+" : value < 0 ? "-" : "";
  text += with_separators(size);
  return text;
}

std::vector<Section> comparison_sections(const Comparison& c, std::size_t top) {
  std::vector<Section> out;
  if (c.time) {
    Section time{.heading = "Time", .lines = {}, .table = {}, .notes = {}};
    time.lines.push_back("span in cycles: " + change_text(c.span));
    time.table.push_back({"kind", "cycles before", "cycles after", "change"});
    // Rows keep the order of cycles_by_kind, and `top` does not apply to this table.
    for (const auto& [kind, change] : c.cycles_by_kind)
      time.table.push_back({kind, with_separators(change.before), with_separators(change.after),
                            signed_text(difference(change))});
    out.push_back(std::move(time));
  }

  if (!c.phases.empty()) {
    std::size_t before = 0, after = 0, both = 0;
    // Both lists point into c.phases rather than copying, so they are valid only while the
    // comparison is unchanged, which holds for the length of this call.
    std::vector<const AlignedPhase*> changed, single;
    for (const auto& phase : c.phases) {
      // Adds 1 when the side is present, since a bool converts to 0 or 1.
      before += phase.before.has_value();
      after += phase.after.has_value();
      if (phase.before && phase.after) {
        ++both;
        const auto& b = phase.before->longest_tile_cycles;
        const auto& a = phase.after->longest_tile_cycles;
        // A side without a cycle count is taken as 0, so 500 against no count is listed as a
        // change of -500, while no count against a recorded 0 is no change. Phases with no count
        // on either side are passed over.
        if ((b || a) && b.value_or(0) != a.value_or(0)) changed.push_back(&phase);
      } else {
        single.push_back(&phase);
      }
    }
    // Uses the same rule as the selection above, absent means 0, so a row in the table cannot show
    // a change of 0.
    const auto cycles = [](const std::optional<PhaseSide>& side) {
      return side && side->longest_tile_cycles ? *side->longest_tile_cycles : std::uint64_t{0};
    };
    // Largest change first, equal changes in phase order (the pointers' order).
    std::sort(changed.begin(), changed.end(), [&](const AlignedPhase* l, const AlignedPhase* r) {
      const auto left = magnitude({cycles(l->before), cycles(l->after)});
      const auto right = magnitude({cycles(r->before), cycles(r->after)});
      // std::sort does not keep equal elements in order, so the pointer comparison is what makes
      // the output the same on each run. std::less is used because it guarantees a total order on
      // pointers.
      return left != right ? left > right : std::less<const AlignedPhase*>{}(l, r);
    });
    Section phases{.heading = "Phases that changed most", .lines = {}, .table = {}, .notes = {}};
    // A matched phase is counted in `before`, `after` and `both`, so neither subtraction can go
    // below zero. With 10 before, 12 after and 9 matched, it reports 1 only before and 3 only
    // after.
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
        // Both sides can be dereferenced below because only phases present in both runs were put
        // in `changed`.
        const auto& phase = *changed[i];
        phases.table.push_back(
            {std::to_string(phase.before->phase), std::to_string(phase.after->phase), phase.kind,
             with_separators(cycles(phase.before)), with_separators(cycles(phase.after)),
             signed_text(difference({cycles(phase.before), cycles(phase.after)})), phase.label});
      }
      if (changed.size() > top)
        phases.notes.push_back(more_text(changed.size(), top, "matched phases changed"));
    }
    out.push_back(std::move(phases));

    Section only{.heading = "Phases in one run only", .lines = {}, .table = {}, .notes = {}};
    // `single` is not sorted: it keeps the order of c.phases, so the cut at `top` keeps the
    // earliest phases and not the longest.
    if (single.empty()) {
      only.lines.push_back("every phase is in both runs");
    } else {
      only.table.push_back({"run", "phase", "kind", "cycles on the longest tile", "bytes live", "label"});
      for (std::size_t i = 0; i < single.size() && i < top; ++i) {
        const auto& phase = *single[i];
        // Relies on an aligned phase having at least one side; if `before` is absent, `after` is
        // read without a check.
        const PhaseSide& side = phase.before ? *phase.before : *phase.after;
        // Here a missing figure is shown as "-" to tell it from a measured 0, unlike the table of
        // changed phases.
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
    // Tiles are taken in the order c.tiles has them; nothing is sorted here, so the cut at `top`
    // shows the largest changes only if the list arrives in that order.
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
    if (c.tile_peaks.empty())
      memory.lines.push_back("no tile changed its peak");
    else
      memory.table.push_back({"logical tile", "peak bytes live before", "after", "change"});
    // As with the tiles above, the order comes from the comparison. The keys are logical tiles
    // here but physical ones in the cycles table, so rows of the two tables must not be matched by
    // number.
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
    // `top` limits added and removed names separately, so the table can hold twice that many rows.
    // With `top` 3, 10 added and 2 removed, it has 3 + 2 rows and the note "and 7 more added".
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

}  // namespace quarn_inspect
