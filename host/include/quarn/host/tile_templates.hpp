// Static templates, then compact runs from where the templates ended, for
// each tile: the second step of a host's typical use.
//
// A tile's templates are planned from `cursor_start`; its runs from
// `cursor_after_templates`; `cursor` is where the runs ended. With compaction
// off no runs are planned and `cursor` equals `cursor_after_templates`.
// Errors are the planners' messages prefixed with "tile N: ".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarn/host/tile_input.hpp"
#include "quarn/host/tile_work.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/static_templates.hpp"

namespace quarn_host {

struct TileTemplates {
  std::uint16_t tile = 0;
  std::uint32_t cursor_start = 0;
  std::vector<quarn_runtime::static_codegen::StaticTemplatePlan> plans;
  std::uint32_t cursor_after_templates = 0;
  std::vector<quarn_runtime::static_codegen::ExchangeComputeRun> runs;
  std::uint32_t cursor = 0;
  bool operator==(const TileTemplates&) const = default;
};

[[nodiscard]] quarn_runtime::Result<TileTemplates> plan_tile_templates(const TileInput& tile,
                                                                       std::uint32_t cursor, bool compaction);

// Every tile's templates and runs from the same `cursor`, in the order of
// `tiles`, on `work.threads` threads.
[[nodiscard]] quarn_runtime::Result<std::vector<TileTemplates>> plan_templates(
    std::span<const TileInput> tiles, std::uint32_t cursor, bool compaction, const TileWork& work);

// Where a tile's templates and runs lie in tile memory. Each template takes
// its record area (primary then secondary part) followed by its patches; the
// ranges follow the placement order of the planners.
struct TemplateRanges {
  std::vector<quarn_runtime::AddressRange> records;     // one per plan
  std::vector<quarn_runtime::AddressRange> patches;     // one per plan
  std::vector<quarn_runtime::AddressRange> run_tables;  // one per run
  bool operator==(const TemplateRanges&) const = default;
};

TemplateRanges template_ranges(const TileTemplates& templates);

}  // namespace quarn_host
