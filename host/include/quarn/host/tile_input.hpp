// What a host hands the library for one tile besides the graph: the tile's
// lowered program and the inputs that template and run planning take for it.
//
// `plan_addresses` holds the exchange plan address of each `Exchange` step of
// the program, in step order; `plan_patches` the optional sender patch of each
// `Exchange` step in the same order. Either list may be shorter than the
// program's `Exchange` steps (the last exchanges then have no address or
// patch), never longer. `template_regions` names the repeated stretches of
// the program that may share static templates.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/runtime/static_codegen/static_templates.hpp"
#include "quarn/runtime/static_template_region.hpp"

namespace quarn_host {

struct TileInput {
  quarn_compiler::LoweredTileProgram program;
  std::vector<std::uint32_t> plan_addresses;
  std::vector<std::optional<quarn_runtime::static_codegen::StaticPlanPatch>> plan_patches;
  std::vector<quarn_runtime::StaticTemplateRegion> template_regions;
  bool operator==(const TileInput&) const = default;
};

}  // namespace quarn_host
