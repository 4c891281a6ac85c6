// The documents beyond the library's own records (docs/json-format.md), and
// the JSON form of the host flow's records (quarn/host/) that they hold.
//
// Inputs: graph.json holds one `ExecutableGraph` (records.hpp). programs.json
// holds a `ProgramsDocument`: per tile, its lowered program together with the
// inputs that template and run planning take for it (the exchange plan
// address and the optional sender patch of each `Exchange` step in step
// order, and the repeated stretches that may share static templates).
//
// Outputs: templates.json, profile.json and place.json hold the results of
// the host flow; memory.json, layout.json and report.json are library records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "quarn/host/placement.hpp"
#include "quarn/host/tile_input.hpp"
#include "quarn/host/tile_profiles.hpp"
#include "quarn/host/tile_templates.hpp"
#include "quarn/json/records.hpp"

namespace quarn_json {

// ---- programs.json ------------------------------------------------------------------

struct ProgramsDocument {
  std::vector<quarn_host::TileInput> tiles;
  bool operator==(const ProgramsDocument&) const = default;
};

template <>
struct JsonFields<quarn_host::TileInput> {
  template <class V, class R>
  static constexpr void visit(V& v, R& r) {
    v("program", r.program);
    v("plan_addresses", r.plan_addresses);
    v("plan_patches", r.plan_patches);
    v("template_regions", r.template_regions);
  }
};

template <>
struct JsonFields<ProgramsDocument> {
  template <class V, class R>
  static constexpr void visit(V& v, R& r) {
    v("tiles", r.tiles);
  }
};

// ---- result documents ---------------------------------------------------------------

// templates.json: every tile's static templates and compact runs.
struct TemplatesDocument {
  bool runs_enabled = true;
  std::vector<quarn_host::TileTemplates> tiles;
  bool operator==(const TemplatesDocument&) const = default;
};

// profile.json: every tile's profile steps and boundaries.
struct ProfileDocument {
  quarn_runtime::ProfileGranularity granularity = quarn_runtime::ProfileGranularity::Step;
  std::vector<quarn_host::TileProfileSteps> tiles;
  bool operator==(const ProfileDocument&) const = default;
};

// place.json: the placements a run of `place` (or the demo) computed.
using PlaceDocument = quarn_host::Placements;

template <>
struct JsonFields<quarn_host::TileTemplates> {
  template <class V, class R>
  static constexpr void visit(V& v, R& r) {
    v("tile", r.tile);
    v("cursor_start", r.cursor_start);
    v("plans", r.plans);
    v("cursor_after_templates", r.cursor_after_templates);
    v("runs", r.runs);
    v("cursor", r.cursor);
  }
};

template <>
struct JsonFields<TemplatesDocument> {
  template <class V, class R>
  static constexpr void visit(V& v, R& r) {
    v("runs_enabled", r.runs_enabled);
    v("tiles", r.tiles);
  }
};

template <>
struct JsonFields<quarn_host::TileProfileSteps> {
  template <class V, class R>
  static constexpr void visit(V& v, R& r) {
    v("tile", r.tile);
    v("physical_tile", r.physical_tile);
    v("steps", r.steps);
    v("boundaries", r.boundaries);
  }
};

template <>
struct JsonFields<ProfileDocument> {
  template <class V, class R>
  static constexpr void visit(V& v, R& r) {
    v("granularity", r.granularity);
    v("tiles", r.tiles);
  }
};

template <>
struct JsonFields<quarn_host::ExecutablePlacement> {
  template <class V, class R>
  static constexpr void visit(V& v, R& r) {
    v("code_size", r.code_size);
    v("base", r.base);
  }
};

template <>
struct JsonFields<quarn_host::DataRegionPlacement> {
  template <class V, class R>
  static constexpr void visit(V& v, R& r) {
    v("tile", r.tile);
    v("size", r.size);
    v("alignment", r.alignment);
    v("base", r.base);
  }
};

template <>
struct JsonFields<quarn_host::PackingPlacement> {
  template <class V, class R>
  static constexpr void visit(V& v, R& r) {
    v("tile", r.tile);
    v("objects", r.objects);
    v("allow_interleaved", r.allow_interleaved);
    v("relocations", r.relocations);
    v("ranges", r.ranges);
  }
};

template <>
struct JsonFields<PlaceDocument> {
  template <class V, class R>
  static constexpr void visit(V& v, R& r) {
    v("runtime_end", r.runtime_end);
    v("executable", r.executable);
    v("data_regions", r.data_regions);
    v("packing", r.packing);
  }
};

}  // namespace quarn_json
