/*
 * Plans where a tile's templates and exchange-compute runs go, and derives address ranges from
 * such a plan. A single cursor carries the placement: templates are planned from the caller's
 * cursor, and runs from the cursor the templates leave behind. Both intermediate cursors are kept
 * in the result, because the range calculation needs the point where templates end.
 */
#include "quarn/host/tile_templates.hpp"

#include <algorithm>
#include <utility>

#include "per_tile.hpp"

namespace quarn_host {

namespace codegen = quarn_runtime::static_codegen;

quarn_runtime::Result<TileTemplates> plan_tile_templates(const TileInput& tile, std::uint32_t cursor,
                                                         bool compaction) {
  const std::string prefix = detail::tile_prefix(tile.program.tile);
  auto plans =
      detail::prefixed(codegen::plan_static_templates(tile.program, tile.plan_addresses, tile.plan_patches,
                                                      tile.template_regions, cursor),
                       prefix);
  if (!plans) return std::unexpected(std::move(plans.error()));
  // Runs must be planned second, as they start at plans->cursor; swapping the two steps would
  // leave them without a start address.
  auto runs = detail::prefixed(
      codegen::plan_exchange_compute_runs(tile.program, tile.plan_addresses, plans->cursor, compaction),
      prefix);
  if (!runs) return std::unexpected(std::move(runs.error()));
  return TileTemplates{.tile = tile.program.tile,
                       .cursor_start = cursor,
                       .plans = std::move(plans->plans),
                       .cursor_after_templates = plans->cursor,
                       .runs = std::move(runs->runs),
                       .cursor = runs->cursor};
}

// Every tile starts from the same cursor value, so no tile's plan depends on another's and the
// work can be split by tile.
quarn_runtime::Result<std::vector<TileTemplates>> plan_templates(std::span<const TileInput> tiles,
                                                                 std::uint32_t cursor, bool compaction,
                                                                 const TileWork& work) {
  return detail::for_each_tile<TileTemplates>(tiles.size(), work, "planning templates", [&](std::size_t i) {
    return plan_tile_templates(tiles[i], cursor, compaction);
  });
}

TemplateRanges template_ranges(const TileTemplates& templates) {
  TemplateRanges ranges;
  // Each template's records start at its first record address and its
  // patches at its first patch address; its patches end where the next
  // template's records start, the last template's where the templates end.
  for (std::size_t i = 0; i < templates.plans.size(); ++i) {
    const auto& plan = templates.plans[i];
    const std::uint32_t records =
        plan.record_addresses.empty() ? templates.cursor_after_templates : plan.record_addresses.front();
    const std::uint32_t patches =
        plan.patch_addresses.empty() ? templates.cursor_after_templates : plan.patch_addresses.front();
    std::uint32_t end = templates.cursor_after_templates;
    if (i + 1 < templates.plans.size() && !templates.plans[i + 1].record_addresses.empty())
      end = templates.plans[i + 1].record_addresses.front();
    // With records at 100, patches at 140 and the next records at 160, this gives 100..140 and
    // 140..160. The maxima keep a range from ending before it starts.
    ranges.records.push_back({records, std::max(records, patches)});
    ranges.patches.push_back({patches, std::max(patches, end)});
  }
  for (const auto& run : templates.runs) {
    // Entries are 4 bytes, and the sum is made in 64 bits so that it cannot wrap: 3 entries at
    // 0xFFFFFFF8 end at 0x100000004, which is clamped to 0xFFFFFFFF.
    const std::uint64_t end = std::uint64_t{run.table_address} + 4 * std::uint64_t{run.table_entries.size()};
    ranges.run_tables.push_back(
        {run.table_address, static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu))});
  }
  return ranges;
}

}  // namespace quarn_host
