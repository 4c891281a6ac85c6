/*
 * Turns a memory profile into per-tile and per-phase figures and prints a summary of them.
 * `memory_stats` fixes the timeline length first, then gathers each tile's static ranges, and only
 * then measures the tiles in parallel blocks, since `tile_stats` needs both. The blocks' sums and
 * maxima are merged afterwards, and tiles with equal contents are grouped in one serial pass.
 * `fullest_tiles` and `memory_summary` just read the finished result, in which entries of `tiles`
 * and `static_ranges` share their index with the profile's tiles.
 */
#include "views/memory_stats.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "parallel.hpp"
#include "quarn/runtime/address.hpp"
#include "text_util.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

// Stands in `live_until` for a region without a finite end. Such a region adds only its first
// phase to a derived timeline; otherwise a single one would stretch the timeline to the cap.
constexpr std::uint64_t NO_END = std::numeric_limits<std::uint64_t>::max();
// A timeline taken from the regions alone is cut here, so absurd live ranges
// cannot exhaust memory.
constexpr std::uint64_t MAX_DERIVED_PHASES = std::uint64_t{1} << 20;

// A nonzero `phase_count` is taken as it is, without the cap. Otherwise the length is the last
// finite phase plus one, so a region live from 3 to 7 asks for 8 phases, and a profile without
// regions gives 0.
std::uint64_t timeline_length(const MemoryProfile& profile, std::uint64_t phase_count) {
  if (phase_count > 0) return phase_count;
  std::uint64_t length = 0;
  for (const auto& tile : profile.tiles) {
    for (const auto& region : tile.regions) {
      const std::uint64_t last = region.live_until == NO_END ? region.live_from : region.live_until;
      // Comparing before adding keeps `last + 1` from wrapping to 0 for huge values and the result
      // at or below the cap.
      if (last < MAX_DERIVED_PHASES)
        length = std::max(length, last + 1);
      else
        length = MAX_DERIVED_PHASES;
    }
  }
  return length;
}

// Per-phase sum and maximum over one block of tiles. Each block writes to its own, so the parallel
// part needs no lock.
struct Accumulator {
  std::vector<std::uint64_t> total;
  std::vector<std::uint64_t> max;
};

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Bytes covered by at least one of `ranges` (sorted in place).
std::uint64_t union_bytes(Ranges& ranges) {
  // Pairs sort by start, which lets one pass with a single high-water mark find the union.
  std::sort(ranges.begin(), ranges.end());
  std::uint64_t bytes = 0;
  std::uint64_t covered_until = 0;
  for (const auto& [start, end] : ranges) {
    // Counts only what lies past the bytes already covered: 0..10, 5..20 and 30..40 add 10, 10 and
    // 10, giving 30. `covered_until` never moves back, so a range nested in an earlier one adds
    // nothing and cannot cause later bytes to be counted twice.
    const std::uint64_t from = std::max(start, covered_until);
    if (end > from) bytes += end - from;
    covered_until = std::max(covered_until, end);
  }
  return bytes;
}

// The enumerator's value is the array index, and memory_summary labels that index from
// TILE_MEMORY_KIND_NAMES, so the enumerators and that table have to keep the same order.
std::size_t kind_index(TileMemoryKind kind) { return static_cast<std::size_t>(kind); }

// Besides the returned figures, `live` is left holding this tile's bytes per phase, which
// memory_stats adds to its accumulator before the next call overwrites them.
TileMemoryStats tile_stats(const MemoryProfile& profile, const TileMemory& tile,
                           const std::vector<StaticRange>& statics, std::uint64_t phases,
                           std::vector<std::uint64_t>& live) {
  TileMemoryStats stats;
  stats.logical_tile = tile.logical_tile;
  stats.physical_tile = tile.physical_tile;
  stats.regions = tile.regions.size();

  const std::uint64_t memory_start = profile.memory_base;
  const std::uint64_t memory_end = memory_start + profile.memory_size;
  // Cuts a range to tile memory and drops it if nothing remains. With memory at 100..200, 90..120
  // becomes 100..120, while 250..260 becomes 250..200 and is left out.
  const auto inside = [&](std::uint64_t start, std::uint64_t end, Ranges& ranges) {
    start = std::max(start, memory_start);
    end = std::min(end, memory_end);
    if (start < end) ranges.emplace_back(start, end);
  };
  Ranges regions;
  regions.reserve(tile.regions.size());
  for (const auto& region : tile.regions)
    inside(region.address, std::uint64_t{region.address} + region.size, regions);
  Ranges statics_inside;
  std::array<Ranges, 6> by_kind;
  for (const auto& range : statics) {
    inside(range.start, range.end, statics_inside);
    const std::size_t kind = kind_index(range.kind);
    // A kind beyond the last slot is still part of `static_bytes`, only under no single kind.
    if (kind < by_kind.size()) inside(range.start, range.end, by_kind[kind]);
  }
  for (std::size_t kind = 0; kind < by_kind.size(); ++kind)
    stats.kind_bytes[kind] = union_bytes(by_kind[kind]);
  // Used bytes need a union of their own, since adding the two figures would count overlaps twice:
  // regions covering 0..100 and statics covering 80..130 use 130 bytes, not 150.
  Ranges all = regions;
  all.insert(all.end(), statics_inside.begin(), statics_inside.end());
  stats.allocator_bytes = union_bytes(regions);
  stats.static_bytes = union_bytes(statics_inside);
  stats.used_bytes = union_bytes(all);
  stats.free_bytes = profile.memory_size - std::min<std::uint64_t>(stats.used_bytes, profile.memory_size);

  fill_live_bytes(tile, phases, live);
  for (std::uint64_t phase = 0; phase < phases; ++phase) {
    // The strict comparison keeps the first of equal phases: 5, 9, 9 gives phase 1. A tile with
    // nothing live keeps phase 0 and 0 bytes.
    if (live[phase] > stats.peak_live_bytes) {
      stats.peak_live_bytes = live[phase];
      stats.peak_phase = phase;
    }
  }
  return stats;
}

// What makes two tiles' contents the same: the geometry, category and live
// range of every region, and the geometry and kind of every static range.
bool same_contents(const TileMemory& left, const std::vector<StaticRange>& left_static,
                   const TileMemory& right, const std::vector<StaticRange>& right_static) {
  // Equal counts let the loops below index both sides with one counter. Entries are compared
  // position by position, so their order counts too.
  if (left.regions.size() != right.regions.size() || left_static.size() != right_static.size()) return false;
  for (std::size_t i = 0; i < left.regions.size(); ++i) {
    const auto& l = left.regions[i];
    const auto& r = right.regions[i];
    if (l.address != r.address || l.size != r.size || l.category != r.category ||
        l.live_from != r.live_from || l.live_until != r.live_until)
      return false;
  }
  for (std::size_t i = 0; i < left_static.size(); ++i) {
    const auto& l = left_static[i];
    const auto& r = right_static[i];
    if (l.start != r.start || l.end != r.end || l.kind != r.kind) return false;
  }
  return true;
}

// Mixes exactly the fields that same_contents compares, so equal contents always get equal hashes.
// A field added here but not there would split groups that belong together; the reverse would only
// cost extra comparisons.
std::uint64_t contents_hash(const TileMemory& tile, const std::vector<StaticRange>& statics) {
  std::uint64_t hash = 1469598103934665603ull;
  const auto mix = [&](std::uint64_t value) { hash = (hash ^ value) * 1099511628211ull; };
  for (const auto& region : tile.regions) {
    mix(region.address);
    mix(region.size);
    mix(std::hash<std::string>{}(region.category));
    mix(region.live_from);
    mix(region.live_until);
  }
  // A fixed value between the two lists makes the hash depend on where the regions stop and the
  // static ranges begin.
  mix(0xFFFF);
  for (const auto& range : statics) {
    mix(range.start);
    mix(range.end);
    mix(kind_index(range.kind));
  }
  return hash;
}

}  // namespace

// `threads` affects only how the work is divided; the figures and the order of the groups come out
// the same for any value.
MemoryStats memory_stats(const MemoryProfile& profile, std::uint64_t phase_count, unsigned threads,
                         const StaticContents* contents) {
  MemoryStats stats;
  stats.phase_count = timeline_length(profile, phase_count);
  const std::uint64_t phases = stats.phase_count;
  // Sized before the parallel part, so that blocks write to separate elements of a vector that no
  // longer moves.
  stats.tiles.resize(profile.tiles.size());
  stats.whole_tile = contents != nullptr;
  stats.static_ranges.resize(profile.tiles.size());
  if (contents) {
    std::unordered_map<std::uint16_t, const TileStatic*> by_tile;
    // The map points into `contents`, which has to outlive it. If a logical tile is listed twice,
    // `emplace` keeps the first entry.
    for (const auto& tile : contents->tiles) by_tile.emplace(tile.logical_tile, &tile);
    for (std::size_t index = 0; index < profile.tiles.size(); ++index) {
      auto& ranges = stats.static_ranges[index];
      // Common ranges go first for each tile, giving the lists the uniform order that
      // same_contents relies on.
      ranges = contents->common;
      const auto found = by_tile.find(profile.tiles[index].logical_tile);
      if (found != by_tile.end())
        ranges.insert(ranges.end(), found->second->ranges.begin(), found->second->ranges.end());
    }
  }

  // Contiguous blocks of tiles, one accumulator each; sums and maxima do not
  // depend on the order in which blocks are merged.
  const std::size_t blocks = std::max<std::size_t>(1, std::min<std::size_t>(threads, profile.tiles.size()));
  // There is at least one block, even with no tiles or with `threads` at 0; without tiles its loop
  // simply has nothing to do.
  std::vector<Accumulator> accumulators(blocks);
  parallel_for(blocks, threads, [&](std::size_t block) {
    Accumulator& accumulator = accumulators[block];
    accumulator.total.assign(phases, 0);
    accumulator.max.assign(phases, 0);
    // Each block ends where the next begins, so no tile is missed or done twice even when the
    // division leaves a remainder: 10 tiles in 4 blocks split at 0, 2, 5, 7 and 10.
    const std::size_t begin = profile.tiles.size() * block / blocks;
    const std::size_t end = profile.tiles.size() * (block + 1) / blocks;
    // One buffer per block: reused from tile to tile, yet not shared between threads.
    std::vector<std::uint64_t> live;
    for (std::size_t index = begin; index < end; ++index) {
      stats.tiles[index] =
          tile_stats(profile, profile.tiles[index], stats.static_ranges[index], phases, live);
      for (std::uint64_t phase = 0; phase < phases; ++phase) {
        accumulator.total[phase] += live[phase];
        accumulator.max[phase] = std::max(accumulator.max[phase], live[phase]);
      }
    }
  });
  stats.live_bytes_total.assign(phases, 0);
  stats.live_bytes_max.assign(phases, 0);
  for (const auto& accumulator : accumulators) {
    for (std::uint64_t phase = 0; phase < phases && phase < accumulator.total.size(); ++phase) {
      stats.live_bytes_total[phase] += accumulator.total[phase];
      stats.live_bytes_max[phase] = std::max(stats.live_bytes_max[phase], accumulator.max[phase]);
    }
  }
  // Groups of identical contents, by hash and then compared in full.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> groups_by_hash;
  // Walking the tiles in order makes groups appear in the order of their first tile: contents A,
  // B, A give the groups {0, 2} and {1}.
  for (std::size_t index = 0; index < profile.tiles.size(); ++index) {
    auto& candidates = groups_by_hash[contents_hash(profile.tiles[index], stats.static_ranges[index])];
    // One past the last group means "none found yet"; if the value survives the search, it is also
    // the index of the group created below.
    std::size_t group = stats.groups.size();
    for (std::size_t candidate : candidates) {
      // Comparing with the first member is enough, because all members of a group are equal to it.
      const std::size_t first = stats.groups[candidate].front();
      if (same_contents(profile.tiles[first], stats.static_ranges[first], profile.tiles[index],
                        stats.static_ranges[index])) {
        group = candidate;
        break;
      }
    }
    if (group == stats.groups.size()) {
      stats.groups.emplace_back();
      candidates.push_back(group);
    }
    stats.groups[group].push_back(index);
    stats.tiles[index].group = group;
  }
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

// The pair {1, 0} stands for "live in no phase". On a timeline of 10 phases, a region from 4
// without an end gives {4, 9} and one from 12 to 15 gives {1, 0}. Testing for 0 phases first keeps
// `phases - 1` from wrapping.
std::pair<std::uint64_t, std::uint64_t> live_phases(const MemoryRegion& region, std::uint64_t phases) {
  if (phases == 0 || region.live_from >= phases || region.live_until < region.live_from) return {1, 0};
  return {region.live_from, std::min(region.live_until, phases - 1)};
}

// Returns indices into `stats.tiles`, not logical tile numbers. Ties are settled by logical tile
// because partial_sort does not keep equal elements in order.
std::vector<std::size_t> fullest_tiles(const MemoryStats& stats, std::size_t count) {
  std::vector<std::size_t> order(stats.tiles.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto fuller = [&](std::size_t left, std::size_t right) {
    const auto& l = stats.tiles[left];
    const auto& r = stats.tiles[right];
    if (l.used_bytes != r.used_bytes) return l.used_bytes > r.used_bytes;
    return l.logical_tile < r.logical_tile;
  };
  // partial_sort needs a middle inside the range, so `count` is cut before it is used as an
  // offset.
  count = std::min(count, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(), fuller);
  order.resize(count);
  return order;
}

// `stats` has to come from the same `profile`: the header line takes its figures from one, the
// rest from the other.
std::string memory_summary(const MemoryProfile& profile, const MemoryStats& stats, std::size_t top) {
  std::string out;
  const std::uint64_t memory_end = std::uint64_t{profile.memory_base} + profile.memory_size;
  out += "memory profile: " + std::to_string(profile.tiles.size()) + " tiles, memory " +
         hex(profile.memory_base) + ".." + hex(memory_end) + " (" + bytes_text(profile.memory_size) +
         " per tile), " + std::to_string(stats.phase_count) + " phases\n";
  const std::uint64_t regions = stats.home_regions + stats.staging_regions + stats.other_regions;
  out += "regions: " + with_separators(regions) + " (home " + with_separators(stats.home_regions) +
         ", exchange_staging " + with_separators(stats.staging_regions);
  if (stats.other_regions > 0) out += ", other " + std::to_string(stats.other_regions);
  out += ")\n";
  // Everything below relies on at least one tile, both for `front()` and for the division that
  // gives the mean.
  if (stats.tiles.empty()) return out;

  std::uint64_t used_sum = 0;
  const TileMemoryStats* least = &stats.tiles.front();
  const TileMemoryStats* most = &stats.tiles.front();
  const TileMemoryStats* peak = &stats.tiles.front();
  for (const auto& tile : stats.tiles) {
    used_sum += tile.used_bytes;
    // Strict comparisons leave the earliest tile in place on a tie, for the least, the most and
    // the peak alike.
    if (tile.used_bytes < least->used_bytes) least = &tile;
    if (tile.used_bytes > most->used_bytes) most = &tile;
    if (tile.peak_live_bytes > peak->peak_live_bytes) peak = &tile;
  }
  if (stats.whole_tile) {
    // The static kinds: the largest amount any tile holds of each.
    std::array<std::uint64_t, 6> kind_max{};
    std::uint64_t allocator_max = 0;
    for (const auto& tile : stats.tiles) {
      // Each maximum is taken on its own and may come from a different tile, so the printed
      // amounts need not add up to what any one tile holds.
      for (std::size_t kind = 0; kind < kind_max.size(); ++kind)
        kind_max[kind] = std::max(kind_max[kind], tile.kind_bytes[kind]);
      allocator_max = std::max(allocator_max, tile.allocator_bytes);
    }
    out += "whole tile, at most per tile:";
    for (std::size_t kind = 0; kind < kind_max.size(); ++kind)
      out += std::string(" ") + quarn_host::TILE_MEMORY_KIND_NAMES[kind].second + " " +
             with_separators(kind_max[kind]) + ";";
    out += " allocator regions " + with_separators(allocator_max) + " bytes\n";
  }
  out +=
      std::string(stats.whole_tile ? "used bytes per tile (whole tile): min " : "used bytes per tile: min ") +
      with_separators(least->used_bytes) + " (logical tile " + std::to_string(least->logical_tile) +
      "), mean " + with_separators(used_sum / stats.tiles.size()) + ", max " +
      with_separators(most->used_bytes) + " (logical tile " + std::to_string(most->logical_tile) + ")\n";
  // Every tile has the same memory size, so the tile with the most used bytes is the one with the
  // fewest free, and the other way round.
  out += "free bytes per tile: min " + with_separators(most->free_bytes) + " (logical tile " +
         std::to_string(most->logical_tile) + "), max " + with_separators(least->free_bytes) +
         " (logical tile " + std::to_string(least->logical_tile) + ")\n";
  out += "tiles with distinct contents: " + std::to_string(stats.groups.size()) + "\n";
  out += "peak bytes live on one tile: " + bytes_text(peak->peak_live_bytes) + " (logical tile " +
         std::to_string(peak->logical_tile) + ", phase " + std::to_string(peak->peak_phase) + ")\n";
  if (!stats.live_bytes_total.empty()) {
    // max_element returns the first of equal values, and its distance from the beginning is the
    // phase number.
    const auto busiest = std::max_element(stats.live_bytes_total.begin(), stats.live_bytes_total.end());
    out += "peak bytes live on all tiles together: " + bytes_text(*busiest) + " (phase " +
           std::to_string(busiest - stats.live_bytes_total.begin()) + ")\n";
  }

  const auto order = fullest_tiles(stats, top);
  if (order.empty()) return out;
  out += "fullest tiles:\n";
  std::vector<std::vector<std::string>> rows{
      {"logical tile", "physical tile", "regions", "used bytes", "free bytes", "peak bytes live"}};
  // Goes in after "regions" at index 3; the rows below insert their two cells at the same index to
  // stay under these names.
  if (stats.whole_tile) rows.front().insert(rows.front().begin() + 3, {"static bytes", "allocator bytes"});
  for (std::size_t index : order) {
    const auto& tile = stats.tiles[index];
    rows.push_back({std::to_string(tile.logical_tile), std::to_string(tile.physical_tile),
                    std::to_string(tile.regions), with_separators(tile.used_bytes),
                    with_separators(tile.free_bytes), with_separators(tile.peak_live_bytes)});
    if (stats.whole_tile) {
      rows.back().insert(rows.back().begin() + 3,
                         {with_separators(tile.static_bytes), with_separators(tile.allocator_bytes)});
    }
  }
  out += format_table(rows, 2);
  return out;
}

void fill_live_bytes(const TileMemory& tile, std::uint64_t phases, std::vector<std::uint64_t>& live) {
  // A difference list: +size where a region's life begins, -size after it
  // ends (unsigned wrap-around cancels out), summed once.
  live.assign(phases + 1, 0);
  for (const auto& region : tile.regions) {
    // A region cut at the end of the timeline has `last + 1` equal to `phases`, which is why the
    // list has one slot more than there are phases.
    const auto [first, last] = live_phases(region, phases);
    if (first > last) continue;
    live[first] += region.size;
    live[last + 1] -= region.size;
  }
  // With 4 phases, 10 bytes live in 0..1 and 5 bytes in 1..3 leave 10, 5, -10, 0, -5 in the list,
  // and the running sum turns that into 10, 15, 5, 5, 0.
  std::uint64_t running = 0;
  for (auto& value : live) {
    running += value;
    value = running;
  }
  // Drops the extra slot, leaving one entry per phase; the capacity stays for the next tile.
  live.resize(phases);
}

}  // namespace quarn_inspect
