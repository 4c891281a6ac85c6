/*
 * Compares two runs in up to three parts: time from their reports, memory from their memory
 * profiles, and phases side by side. Time and memory are each compared only when both runs have
 * the records, and a flag in the result says so. The phase rows and memory statistics gathered on
 * the way are used again at the end, where the phases are aligned by kind and label and each side
 * gets its own figures. Lists of changes leave out what stayed the same.
 */
#include "compare/run_comparison.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "compare/alignment.hpp"
#include "views/memory_stats.hpp"
#include "views/phase_table.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::ProfileReport;
using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;

// The difference is cut to 32 bits, so a sample during which the counter wraps still gets its true
// length: from 0xFFFFFFF0 to 0x10 is 32 cycles. A sample of 2^32 cycles or more cannot be told
// from a shorter one.
std::uint64_t duration(const quarn_package::CycleSample& sample) {
  return static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
}

// The span runs from the earliest start to the latest end over all tiles of a report.
Change span_change(const ProfileReport& before, const ProfileReport& after) {
  const auto span = [](const ProfileReport& report) {
    std::uint64_t first = UINT64_MAX, end = 0;
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        first = std::min<std::uint64_t>(first, sample.start_cycle);
        // The end is the start plus the duration, in 64 bits, rather than `end_cycle`, which would
        // be a small number after a wrap.
        end = std::max<std::uint64_t>(end, sample.start_cycle + duration(sample));
      }
    }
    // Without samples `first` keeps its maximum and `end` its zero, which gives a span of 0.
    return first > end ? std::uint64_t{0} : end - first;
  };
  return {span(before), span(after)};
}

// The changes of both maps' keys that changed, largest first, then by key.
template <class Key>
std::vector<KeyedChange> changes_of(const std::map<Key, std::uint64_t>& before,
                                    const std::map<Key, std::uint64_t>& after) {
  // A key found in one map only has zero on the other side, so a tile with 500 cycles before and
  // no entry after shows as 500 to 0.
  std::map<Key, Change> all;
  for (const auto& [key, value] : before) all[key].before = value;
  for (const auto& [key, value] : after) all[key].after = value;
  std::vector<KeyedChange> changes;
  for (const auto& [key, change] : all) {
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
  // A region without a tensor number counts as named, whatever its text.
  if (!region.tensor) return false;
  // The number is the region's own: "tensor 7 home" on a region of tensor 8 is not taken for a
  // made-up name.
  const std::string prefix = "tensor " + std::to_string(*region.tensor) + " ";
  if (region.name.rfind(prefix, 0) != 0) return false;
  const std::string_view rest = std::string_view(region.name).substr(prefix.size());
  return rest == "home" || rest.starts_with("staging for phase ");
}

// The phases of a run: its graph's, else its report's, else numbered from
// its memory profile's timeline.
std::vector<PhaseKey> run_phases(const RunRecords& run, const std::vector<PhaseRow>& rows,
                                 std::uint64_t memory_phases) {
  // Keys from the graph are returned as they are, so their exchanges must already be labelled;
  // those made from report rows are labelled below.
  if (!run.phases.empty()) return run.phases;
  std::vector<PhaseKey> keys;
  if (!rows.empty()) {
    for (const auto& row : rows) keys.push_back({.phase = row.phase, .kind = row.kind, .label = row.label});
    label_exchanges(keys);
    return keys;
  }
  // These keys have neither kind nor label and so are all equal, which makes the alignment go by
  // position: of 5 and 7 phases the first 5 are paired and 2 stand alone.
  for (std::uint64_t phase = 0; phase < memory_phases; ++phase) keys.push_back({.phase = phase});
  return keys;
}

}  // namespace

// Both values are made signed before subtracting, so a drop comes out negative: 100 to 40 gives
// -60.
std::int64_t difference(const Change& change) {
  return static_cast<std::int64_t>(change.after) - static_cast<std::int64_t>(change.before);
}

// Subtracts the smaller from the larger, as an unsigned difference would wrap on a drop: 100 to 40
// gives 60.
std::uint64_t magnitude(const Change& change) {
  return change.after > change.before ? change.after - change.before : change.before - change.after;
}

Comparison compare_runs(const RunRecords& before, const RunRecords& after) {
  Comparison c;
  c.before_folder = before.folder;
  c.after_folder = after.folder;
  std::vector<PhaseRow> rows_before, rows_after;
  // With a report on one side only, both lists of rows stay empty, and neither run takes its
  // phases or cycles from a report.
  if (before.report && after.report) {
    c.time = true;
    c.span = span_change(*before.report, *after.report);
    // Cycles are summed over all tiles, so a kind's total can be far above the span.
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
        // Makes an entry even for a tile without samples; its sum of 0 equals that of a missing
        // tile, so neither shows as a change.
        auto& sum = cycles[tile.physical_tile];
        for (const auto& sample : tile.samples) sum += duration(sample);
      }
      return cycles;
    };
    c.tiles = changes_of(by_tile(*before.report), by_tile(*after.report));
    rows_before = phase_rows(*before.report);
    rows_after = phase_rows(*after.report);
  }

  std::optional<MemoryStats> stats_before, stats_after;
  if (before.memory && after.memory) {
    c.memory = true;
    stats_before = memory_stats(*before.memory, before.phase_count);
    stats_after = memory_stats(*after.memory, after.phase_count);
    const auto peak = [](const MemoryStats& stats) {
      std::uint64_t value = 0;
      for (const auto& tile : stats.tiles) value = std::max(value, tile.peak_live_bytes);
      return value;
    };
    // The highest total of any single phase. The empty case is handled apart because `max_element`
    // would return the end, which must not be dereferenced.
    const auto total = [](const MemoryStats& stats) {
      return stats.live_bytes_total.empty()
                 ? std::uint64_t{0}
                 : *std::max_element(stats.live_bytes_total.begin(), stats.live_bytes_total.end());
    };
    // The second peak is not the sum of the tiles' own peaks, since tiles may peak in different
    // phases: 100 then 20 bytes on one tile and 30 then 80 on another give 100 for one tile and
    // 130 for all.
    c.peak_one_tile = {peak(*stats_before), peak(*stats_after)};
    c.peak_all_tiles = {total(*stats_before), total(*stats_after)};
    // Keyed by logical tile, whereas the cycles above are keyed by physical tile; the keys of the
    // two lists must not be mixed.
    const auto peaks = [](const MemoryStats& stats) {
      std::map<std::uint16_t, std::uint64_t> values;
      for (const auto& tile : stats.tiles) values[tile.logical_tile] = tile.peak_live_bytes;
      return values;
    };
    c.tile_peaks = changes_of(peaks(*stats_before), peaks(*stats_after));

    // Counts regions by name across all tiles. Made-up names are only tallied, so a tensor that
    // got another number does not appear as one name removed and one added.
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
    // Only names wholly missing from the other run are listed; a name that goes from 3 regions to
    // 5 is not.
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
    // The binary search needs the rows in ascending phase order. It may land on a later phase,
    // hence the check below: with rows for phases 2 and 5, phase 3 finds 5 and its cycles stay
    // empty.
    const auto row = std::lower_bound(rows.begin(), rows.end(), key.phase,
                                      [](const PhaseRow& r, std::uint64_t phase) { return r.phase < phase; });
    if (row != rows.end() && row->phase == key.phase) s.longest_tile_cycles = row->longest_tile_cycles;
    // The phase number is used as an index into the totals, so a phase beyond them leaves the live
    // bytes empty rather than reading past the end.
    if (stats && key.phase < stats->live_bytes_total.size())
      s.bytes_live = stats->live_bytes_total[key.phase];
    return s;
  };
  // The phase number is left out of the text, so the same work is matched even where its index has
  // moved; the line break keeps kind and label apart.
  const auto text_keys = [](const std::vector<PhaseKey>& keys) {
    std::vector<std::string> texts;
    texts.reserve(keys.size());
    for (const auto& key : keys) texts.push_back(key.kind + '\n' + key.label);
    return texts;
  };
  // Every pair has at least one side, so when `b` is empty `a` can be dereferenced. A matched
  // phase is shown with the kind and label of the earlier run.
  for (const auto& [b, a] : align_sequences(text_keys(keys_before), text_keys(keys_after))) {
    const PhaseKey& key = b ? keys_before[*b] : keys_after[*a];
    AlignedPhase phase{.kind = key.kind, .label = key.label, .before = {}, .after = {}};
    if (b) phase.before = side(keys_before[*b], rows_before, stats_before);
    if (a) phase.after = side(keys_after[*a], rows_after, stats_after);
    c.phases.push_back(std::move(phase));
  }
  return c;
}

}  // namespace quarn_inspect
