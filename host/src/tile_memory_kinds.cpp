/*
 * Flattens the separately held ranges of one tile into a single list, giving each entry a kind and
 * an index that counts from 0 within that kind.
 */
#include "quarn/host/tile_memory_kinds.hpp"

#include <algorithm>

namespace quarn_host {

std::vector<KindedRange> kinded_ranges(const TileMemoryRanges& ranges) {
  std::vector<KindedRange> kinded;
  const auto& templates = ranges.templates;
  kinded.reserve(2 + ranges.static_data.size() + templates.records.size() + templates.run_tables.size());
  kinded.push_back({.kind = TileMemoryKind::Code, .index = 0, .range = ranges.code});
  // The counter runs on from the requested regions into the template region: with two static
  // ranges, the template region gets index 2.
  std::uint32_t index = 0;
  for (const auto& range : ranges.static_data)
    kinded.push_back({.kind = TileMemoryKind::StaticData, .index = index++, .range = range});
  if (ranges.template_region)
    kinded.push_back(
        {.kind = TileMemoryKind::StaticData, .index = index++, .range = *ranges.template_region});
  // A plan's patches follow its records; both are the plan's template records.
  for (std::size_t plan = 0; plan < templates.records.size(); ++plan) {
    const auto& records = templates.records[plan];
    // A plan without a patch range ends at its records, and the maximum keeps a patch range that
    // ends earlier from cutting the records short.
    const auto end =
        plan < templates.patches.size() ? std::max(records.end, templates.patches[plan].end) : records.end;
    kinded.push_back({.kind = TileMemoryKind::TemplateRecords,
                      .index = static_cast<std::uint32_t>(plan),
                      .range = {records.start, end}});
  }
  for (std::size_t run = 0; run < templates.run_tables.size(); ++run) {
    kinded.push_back({.kind = TileMemoryKind::RunTables,
                      .index = static_cast<std::uint32_t>(run),
                      .range = templates.run_tables[run]});
  }
  return kinded;
}

}  // namespace quarn_host
