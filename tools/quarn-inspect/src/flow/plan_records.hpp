// Field lists of the records that the placement, profile and template
// operations produce, and of the result documents the commands write
// (docs/json-format.md).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "json_records.hpp"

namespace quarn_inspect {

namespace codegen = quarn_runtime::static_codegen;

// ---- template records -----------------------------------------------------------

template <>
struct JsonFields<codegen::template_value::Constant> {
  // Alternatives of a value carry a `kind`, while plain records such as StaticPlanPatch have none.
  // The string has to be distinct within its group of alternatives, because field names alone may
  // overlap.
  static constexpr const char* kind = "Constant";
  template <class V, class R>
  static void visit(V& v, R& r) {
    // The visitor gets the JSON name and a reference to the member. R can also deduce to a const
    // record, so one list suits visitors that read fields and visitors that fill them.
    v("value", r.value);
  }
};

template <>
struct JsonFields<codegen::template_value::Record> {
  static constexpr const char* kind = "Record";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("slot", r.slot);
  }
};

template <>
struct JsonFields<codegen::template_value::RecordOffset> {
  static constexpr const char* kind = "RecordOffset";
  template <class V, class R>
  static void visit(V& v, R& r) {
    // Has the same `slot` field as Record; the kind and the extra offset set the two apart.
    v("slot", r.slot);
    v("offset", r.offset);
  }
};

template <>
struct JsonFields<codegen::template_value::Shared> {
  static constexpr const char* kind = "Shared";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("index", r.index);
  }
};

template <>
struct JsonFields<codegen::static_template_record_word::Value> {
  static constexpr const char* kind = "Value";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("value", r.value);
  }
};

template <>
struct JsonFields<codegen::static_template_record_word::Symbol> {
  static constexpr const char* kind = "Symbol";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("name", r.name);
  }
};

template <>
struct JsonFields<codegen::static_template_patch_value::Delta> {
  static constexpr const char* kind = "Delta";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("delta", r.delta);
  }
};

template <>
struct JsonFields<codegen::static_template_patch_value::Word> {
  static constexpr const char* kind = "Word";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("word", r.word);
  }
};

// Names the two halves of this pair, which would otherwise be just `first` and `second`. It
// applies to this exact combination of types, so a pair with another slot type needs its own
// specialisation.
template <>
struct JsonPairNames<std::uint16_t, codegen::StaticTemplatePatchValue> {
  static constexpr const char* first = "slot";
  static constexpr const char* second = "value";
};

template <>
struct JsonFields<codegen::static_template_step::Exchange> {
  static constexpr const char* kind = "Exchange";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("sender_word_offset", r.sender_word_offset);
    v("sender_address", r.sender_address);
    v("sender_instruction", r.sender_instruction);
    v("plan_address", r.plan_address);
    v("active", r.active);
  }
};

template <>
struct JsonFields<codegen::static_template_step::Compute> {
  static constexpr const char* kind = "Compute";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("operation", r.operation);
    v("operands", r.operands);
    v("kernel", r.kernel);
    v("condition", r.condition);
  }
};

template <>
struct JsonFields<codegen::static_template_step::Idle> {
  static constexpr const char* kind = "Idle";
  // There are no fields to visit, so the kind is all that identifies an idle step. The function
  // still has to exist for generic code that calls visit on any alternative.
  template <class V, class R>
  static void visit(V&, R&) {}
};

template <>
struct JsonFields<codegen::StaticPlanPatch> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("word_address", r.word_address);
    v("word_offset", r.word_offset);
    v("instruction", r.instruction);
  }
};

template <>
struct JsonFields<codegen::StaticTemplatePlan> {
  // Nested lists are handed over whole, so the visitor must find field lists for their elements.
  // Specialisations have to be declared before the first use that would instantiate them, which is
  // a reason to keep the element types above this one.
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("name", r.name);
    v("instance_steps", r.instance_steps);
    v("record_addresses", r.record_addresses);
    v("record_secondary_addresses", r.record_secondary_addresses);
    v("record_split", r.record_split);
    v("records", r.records);
    v("patch_addresses", r.patch_addresses);
    v("patches", r.patches);
    v("shared_address", r.shared_address);
    v("shared", r.shared);
    v("steps", r.steps);
  }
};

template <>
struct JsonFields<codegen::ExchangeComputeRun> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("start_step", r.start_step);
    v("iterations", r.iterations);
    v("table_address", r.table_address);
    v("table_entries", r.table_entries);
  }
};

// ---- profile layout ---------------------------------------------------------------

template <>
struct JsonFields<quarn_runtime::ProfileTileLayout> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("physical_tile", r.physical_tile);
    // Counted from the start of the profile region, not of the buffer. With output_offset 64, a
    // file_offset of 16 means byte 80.
    v("file_offset", r.file_offset);
    v("steps", r.steps);
    // Needed to interpret the tile's area: n steps take 4 * (n + 1) bytes when it is set and 8 * n
    // when it is not.
    v("boundary_samples", r.boundary_samples);
  }
};

template <>
struct JsonFields<quarn_runtime::ProfileLayout> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    // Held once for the whole layout, so the region can move without touching any tile's
    // file_offset.
    v("output_offset", r.output_offset);
    v("tiles", r.tiles);
  }
};

// ---- result documents ---------------------------------------------------------------

// templates.json: every tile's static templates and compact runs.
struct TileTemplates {
  std::uint16_t tile = 0;
  // The three cursors record the planning chain: templates start at cursor_start and stop at
  // cursor_after_templates, where the runs begin, and `cursor` is where the runs stop. If the
  // templates move a cursor of 4096 to 5120, run planning begins at 5120.
  std::uint32_t cursor_start = 0;
  std::vector<codegen::StaticTemplatePlan> plans;
  std::uint32_t cursor_after_templates = 0;
  std::vector<codegen::ExchangeComputeRun> runs;
  std::uint32_t cursor = 0;
  // The defaulted comparison covers every member, cursors included, and needs each member's type
  // to be comparable as well.
  bool operator==(const TileTemplates&) const = default;
};

struct TemplatesDocument {
  // Tells runs that were switched off from runs that were allowed but not found; the tiles' run
  // lists can be empty in both cases.
  bool runs_enabled = true;
  std::vector<TileTemplates> tiles;
  bool operator==(const TemplatesDocument&) const = default;
};

// profile.json: every tile's profile steps and boundaries.
struct TileProfileSteps {
  // The logical number used by programs and schedules. The physical one beside it is what
  // profile_layout passes on, so the two must not be swapped.
  std::uint16_t tile = 0;
  std::uint32_t physical_tile = 0;
  std::vector<quarn_package::ProfileStep> steps;
  // profile_layout does not copy these, so they have to be taken from this document and not from a
  // layout.
  std::vector<quarn_runtime::ProfileBoundary> boundaries;
  bool operator==(const TileProfileSteps&) const = default;
};

struct ProfileDocument {
  // One setting for all tiles; profile_all replaces the default with the granularity it was asked
  // for.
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

// Belongs to a single tile, unlike the executable's base, which the tiles have in common.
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
  // An ordered map, so entries are visited in key order and equal contents give the same sequence
  // each time.
  std::map<std::uint32_t, std::uint32_t> relocations;
  std::vector<quarn_runtime::AddressRange> ranges;
  bool operator==(const PackingPlacement&) const = default;
};

struct PlaceDocument {
  std::uint32_t runtime_end = 0;
  // Unset means that no such placement was computed, which differs from a placement at base 0. For
  // data regions an empty list plays that part.
  std::optional<ExecutablePlacement> executable;
  std::vector<DataRegionPlacement> data_regions;
  std::optional<PackingPlacement> packing;
  bool operator==(const PlaceDocument&) const = default;
};

template <>
struct JsonFields<TileTemplates> {
  // The lists from here on are kept by hand beside the structs above. A member added to a struct
  // but not listed here still counts in operator==, yet no visitor sees it, so a document read
  // back could compare unequal to the one written.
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
    // Passed as the enum itself; the visitor decides how it is represented in JSON.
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
    // The keys are integers while JSON object keys are strings, so the visitor has to pick a form
    // for the map.
    v("relocations", r.relocations);
    v("ranges", r.ranges);
  }
};

template <>
struct JsonFields<PlaceDocument> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("runtime_end", r.runtime_end);
    // The visitor receives the std::optional itself, here and for `packing`, and so has to deal
    // with the unset case.
    v("executable", r.executable);
    v("data_regions", r.data_regions);
    v("packing", r.packing);
  }
};

}  // namespace quarn_inspect
