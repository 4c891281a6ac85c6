// The documents beyond the library's own records (docs/json-format.md).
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

#include "quarn/json/records.hpp"

namespace quarn_json {

// ---- programs.json ------------------------------------------------------------------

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

// ---- result documents ---------------------------------------------------------------

// templates.json: every tile's static templates and compact runs.
struct TileTemplates {
  std::uint16_t tile = 0;
  std::uint32_t cursor_start = 0;
  std::vector<quarn_runtime::static_codegen::StaticTemplatePlan> plans;
  std::uint32_t cursor_after_templates = 0;
  std::vector<quarn_runtime::static_codegen::ExchangeComputeRun> runs;
  std::uint32_t cursor = 0;
  bool operator==(const TileTemplates&) const = default;
};

struct TemplatesDocument {
  bool runs_enabled = true;
  std::vector<TileTemplates> tiles;
  bool operator==(const TemplatesDocument&) const = default;
};

// profile.json: every tile's profile steps and boundaries.
struct TileProfileSteps {
  std::uint16_t tile = 0;
  std::uint32_t physical_tile = 0;
  std::vector<quarn_package::ProfileStep> steps;
  std::vector<quarn_runtime::ProfileBoundary> boundaries;
  bool operator==(const TileProfileSteps&) const = default;
};

struct ProfileDocument {
  quarn_runtime::ProfileGranularity granularity = quarn_runtime::ProfileGranularity::Step;
  std::vector<TileProfileSteps> tiles;
  bool operator==(const ProfileDocument&) const = default;
};

// place.json: the placements a run of `place` (or the demo) computed.
struct ExecutablePlacement {
  std::uint32_t code_size = 0;
  std::uint32_t base = 0;
  bool operator==(const ExecutablePlacement&) const = default;
};

struct DataRegionPlacement {
  std::uint16_t tile = 0;
  std::uint32_t size = 0;
  std::uint32_t alignment = 0;
  std::uint32_t base = 0;
  bool operator==(const DataRegionPlacement&) const = default;
};

struct PackingPlacement {
  std::uint16_t tile = 0;
  std::vector<quarn_runtime::AddressRange> objects;
  bool allow_interleaved = false;
  std::map<std::uint32_t, std::uint32_t> relocations;
  std::vector<quarn_runtime::AddressRange> ranges;
  bool operator==(const PackingPlacement&) const = default;
};

struct PlaceDocument {
  std::uint32_t runtime_end = 0;
  std::optional<ExecutablePlacement> executable;
  std::vector<DataRegionPlacement> data_regions;
  std::optional<PackingPlacement> packing;
  bool operator==(const PlaceDocument&) const = default;
};

template <>
struct JsonFields<TileTemplates> {
  template <class V, class R>
  static void visit(V& v, R& r) {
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
  static void visit(V& v, R& r) {
    v("runs_enabled", r.runs_enabled);
    v("tiles", r.tiles);
  }
};

template <>
struct JsonFields<TileProfileSteps> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tile", r.tile);
    v("physical_tile", r.physical_tile);
    v("steps", r.steps);
    v("boundaries", r.boundaries);
  }
};

template <>
struct JsonFields<ProfileDocument> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("granularity", r.granularity);
    v("tiles", r.tiles);
  }
};

template <>
struct JsonFields<ExecutablePlacement> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("code_size", r.code_size);
    v("base", r.base);
  }
};

template <>
struct JsonFields<DataRegionPlacement> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tile", r.tile);
    v("size", r.size);
    v("alignment", r.alignment);
    v("base", r.base);
  }
};

template <>
struct JsonFields<PackingPlacement> {
  template <class V, class R>
  static void visit(V& v, R& r) {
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
  static void visit(V& v, R& r) {
    v("runtime_end", r.runtime_end);
    v("executable", r.executable);
    v("data_regions", r.data_regions);
    v("packing", r.packing);
  }
};

}  // namespace quarn_json
