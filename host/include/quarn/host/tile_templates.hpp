// Static templates, then compact runs from where the templates ended, for
// each tile: the second step of a host's typical use.
//
// A tile's templates are planned from `cursor_start`; its runs from
// `cursor_after_templates`; `cursor` is where the runs ended. With compaction
// off no runs are planned and `cursor` equals `cursor_after_templates`.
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

// The templates of `tile` planned from `cursor`, then its runs (when
// `compaction`) from where the templates ended; a new value that refers to
// nothing in `tile`. Fails with the errors of
// `quarn_runtime::static_codegen::plan_static_templates`, then those of
// `plan_exchange_compute_runs`, prefixed with "tile N: " (N the program's
// logical tile).
[[nodiscard]] quarn_runtime::Result<TileTemplates> plan_tile_templates(const TileInput& tile,
                                                                       std::uint32_t cursor, bool compaction);

// Every tile's templates and runs from the same `cursor`, in the order of
// `tiles`, on `work.threads` threads. Fails with the error of the lowest
// failing tile in list order (as `plan_tile_templates` gives it), whatever
// the thread count.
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

// The ranges `templates` takes: a template's records run from its first record
// address to its first patch address, its patches from there to the next
// template's first record address (the last template's to
// `cursor_after_templates`); a run's table takes 4 bytes per entry from its
// table address, saturated at 0xFFFFFFFF. Never fails.
TemplateRanges template_ranges(const TileTemplates& templates);

}  // namespace quarn_host
