// The input documents of the tool beyond the compiled graph itself.
//
// graph.json holds one `ExecutableGraph`. programs.json holds a
// `ProgramsDocument`: per tile, its lowered program together with the inputs
// that template and run planning take for it (the exchange plan address and
// the optional sender patch of each `Exchange` step in step order, and the
// repeated stretches that may share static templates).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "flow/plan_records.hpp"
#include "json_records.hpp"

namespace quarn_inspect {

struct TileInput {
  quarn_compiler::LoweredTileProgram program;
  std::vector<std::uint32_t> plan_addresses;
  std::vector<std::optional<quarn_runtime::static_codegen::StaticPlanPatch>> plan_patches;
  std::vector<quarn_runtime::StaticTemplateRegion> template_regions;
  bool operator==(const TileInput&) const = default;
};

struct ProgramsDocument {
  std::vector<TileInput> tiles;
  bool operator==(const ProgramsDocument&) const = default;
};

template <>
struct JsonFields<TileInput> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("program", r.program);
    v("plan_addresses", r.plan_addresses);
    v("plan_patches", r.plan_patches);
    v("template_regions", r.template_regions);
  }
};

template <>
struct JsonFields<ProgramsDocument> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tiles", r.tiles);
  }
};

}  // namespace quarn_inspect
