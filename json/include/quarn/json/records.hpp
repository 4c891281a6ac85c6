// Field lists of the library's records (docs/json-format.md): the compiled
// graph, tile programs, profile, memory-profile, profile-layout and
// static-template records. Every list names the record's fields in
// declaration order, so `write_json` and `from_json` handle each of them.
#pragma once

#include <array>
#include <utility>

#include "quarn/json/codec.hpp"
#include "quarn/quarn.hpp"

namespace quarn_json {

// ---- closed sets without payload --------------------------------------------

// Each names its values with the table beside the enumeration.
template <>
struct JsonEnum<quarn_compiler::Sharding> {
  // The reference binds to the table itself, so the names are not copied here: an entry added or
  // renamed beside the enumeration shows up through this trait with no edit. A constexpr reference
  // needs a table with static storage duration, so a function-local, non-static table would not
  // compile.
  static constexpr const auto& values = quarn_compiler::SHARDING_NAMES;
};

template <>
struct JsonEnum<quarn_package::ProfileStepKind> {
  static constexpr const auto& values = quarn_package::PROFILE_STEP_KIND_NAMES;
};

template <>
struct JsonEnum<quarn_runtime::ProfileGranularity> {
  static constexpr const auto& values = quarn_runtime::PROFILE_GRANULARITY_NAMES;
};

// ---- compiler records ---------------------------------------------------------

template <>
struct JsonFields<quarn_compiler::Layout> {
  // `V` is anything callable with a key and a field, and `R` is deduced with its constness, so the
  // one list serves a const record being written and a mutable one being filled. The string
  // literals are the format's keys and are independent of the C++ member names: renaming a member
  // leaves documents as they were, while changing a literal changes the format.
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tensor", r.tensor);
    v("tiles", r.tiles);
    v("sharding", r.sharding);
    v("alignment", r.alignment);
  }
};

template <>
struct JsonFields<quarn_compiler::Transfer> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("source_tile", r.source_tile);
    v("destination_tile", r.destination_tile);
    v("tensor", r.tensor);
    v("bytes", r.bytes);
  }
};

template <>
struct JsonFields<quarn_compiler::SpecializationKey> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("operation", r.operation);
    v("shape", r.shape);
    v("worker_count", r.worker_count);
    v("role", r.role);
    v("alignment", r.alignment);
  }
};

template <>
struct JsonFields<quarn_compiler::KernelCommand> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tile", r.tile);
    v("output", r.output);
    v("inputs", r.inputs);
    v("arguments", r.arguments);
    v("specialization", r.specialization);
    v("metadata", r.metadata);
  }
};

// The `kind` text tells this alternative from its siblings in one closed set and is not unique
// across the header. "Exchange" and "Compute" each also name a lowered tile step and a static
// template step with other fields, so the text means something only together with the type
// expected at that place.
template <>
struct JsonFields<quarn_compiler::phase_alternative::Exchange> {
  static constexpr const char* kind = "Exchange";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("transfers", r.transfers);
  }
};

template <>
struct JsonFields<quarn_compiler::phase_alternative::Compute> {
  static constexpr const char* kind = "Compute";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("op", r.op);
    v("commands", r.commands);
  }
};

template <>
struct JsonFields<quarn_compiler::allocation_kind::Home> {
  static constexpr const char* kind = "Home";
  // There is nothing to visit, as `kind` carries the whole value. The empty function still has to
  // exist so that generic code can call `visit` on this alternative as on its siblings.
  template <class V, class R>
  static void visit(V&, R&) {}
};

template <>
struct JsonFields<quarn_compiler::allocation_kind::ExchangeStaging> {
  static constexpr const char* kind = "ExchangeStaging";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("phase", r.phase);
  }
};

template <>
struct JsonFields<quarn_compiler::Allocation> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tensor", r.tensor);
    v("tile", r.tile);
    v("address", r.address);
    v("size", r.size);
    v("live_from", r.live_from);
    v("live_until", r.live_until);
    // An ordinary key for the record's own member. It is unrelated to the static `kind` constant
    // that alternatives such as `Home` declare, which this trait does not have.
    v("kind", r.kind);
  }
};

template <>
struct JsonFields<quarn_compiler::Schedule> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("layouts", r.layouts);
    v("phases", r.phases);
    v("allocations", r.allocations);
    // This count and the peak below are passed on as stored; nothing here derives them from the
    // lists above. If a document's allocations are edited by hand, a `peak_sram` of 4096 stays
    // 4096 until whoever edits it changes that too.
    v("tile_count", r.tile_count);
    v("peak_sram", r.peak_sram);
  }
};

// Unlike `KernelCommand`, this list has no tile, which stands once in the enclosing
// `LoweredTileProgram`, and it adds the operation, the phase and the addresses. `inputs` and
// `input_addresses` are separate lists, and their lengths are not compared here, so code that
// changes one must keep the other in step.
template <>
struct JsonFields<quarn_compiler::LoweredComputeCommand> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("op", r.op);
    v("phase", r.phase);
    v("output", r.output);
    v("inputs", r.inputs);
    v("output_address", r.output_address);
    v("input_addresses", r.input_addresses);
    v("arguments", r.arguments);
    v("specialization", r.specialization);
    v("metadata", r.metadata);
  }
};

template <>
struct JsonFields<quarn_compiler::lowered_tile_step::Exchange> {
  static constexpr const char* kind = "Exchange";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("phase", r.phase);
    v("epoch", r.epoch);
    v("row", r.row);
  }
};

// The command sits one level down, so the phase of a step is found at different depths: inside
// `command` for this alternative, but directly on the step for `Exchange` and `IdleCompute`.
template <>
struct JsonFields<quarn_compiler::lowered_tile_step::Compute> {
  static constexpr const char* kind = "Compute";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("command", r.command);
  }
};

template <>
struct JsonFields<quarn_compiler::lowered_tile_step::IdleCompute> {
  static constexpr const char* kind = "IdleCompute";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("op", r.op);
    v("phase", r.phase);
  }
};

template <>
struct JsonFields<quarn_compiler::LoweredTileProgram> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tile", r.tile);
    // The order of this list carries meaning, because `TileInput` pairs its plan addresses and
    // patches with the Exchange steps by position. For the steps Exchange, Compute, Exchange, the
    // second plan address belongs to the third step, so moving or dropping an Exchange step means
    // changing those lists as well.
    v("steps", r.steps);
  }
};

// ---- package records ----------------------------------------------------------

template <>
struct JsonFields<quarn_package::RegionSlice> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tile", r.tile);
    v("tile_address", r.tile_address);
    v("file_offset", r.file_offset);
    // One size covers both the tile address and the file offset, so the two sides of a slice
    // cannot differ in length.
    v("size", r.size);
  }
};

template <>
struct JsonFields<quarn_package::Binding> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("name", r.name);
    v("dtype", r.dtype);
    v("shape", r.shape);
    v("slices", r.slices);
  }
};

// The name is a value under the key "name", not a key itself, so a list of these records can keep
// its order and can hold the same name twice.
template <>
struct JsonFields<quarn_package::ProfileMetadata> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("name", r.name);
    v("value", r.value);
  }
};

template <>
struct JsonFields<quarn_package::ProfileStep> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("local_index", r.local_index);
    v("phase", r.phase);
    v("epoch", r.epoch);
    v("operation", r.operation);
    v("kind", r.kind);
    v("kernel", r.kernel);
    v("metadata", r.metadata);
  }
};

// Both ends are raw cycle counts and no duration is listed, so a consumer takes the difference: a
// start of 100 and an end of 140 give 40 cycles.
template <>
struct JsonFields<quarn_package::CycleSample> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("step", r.step);
    v("start_cycle", r.start_cycle);
    v("end_cycle", r.end_cycle);
  }
};

template <>
struct JsonFields<quarn_package::TileProfile> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("physical_tile", r.physical_tile);
    v("samples", r.samples);
  }
};

template <>
struct JsonFields<quarn_package::ProfileReport> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    // The clock is given once for the whole report, and the samples stay in cycles. At 1000000000
    // Hz, a sample of 40 cycles lasts 40 ns.
    v("clock_hz", r.clock_hz);
    v("tiles", r.tiles);
  }
};

template <>
struct JsonFields<quarn_package::memory_profile::MemoryRegion> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("address", r.address);
    v("size", r.size);
    v("category", r.category);
    v("name", r.name);
    v("tensor", r.tensor);
    v("live_from", r.live_from);
    v("live_until", r.live_until);
  }
};

template <>
struct JsonFields<quarn_package::memory_profile::TileMemory> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    // Memory records carry both tile numbers, while `TileProfile` carries just the physical one,
    // so matching a memory profile with a cycle profile goes through `physical_tile`.
    v("logical_tile", r.logical_tile);
    v("physical_tile", r.physical_tile);
    v("regions", r.regions);
  }
};

template <>
struct JsonFields<quarn_package::memory_profile::MemoryProfile> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("memory_base", r.memory_base);
    v("memory_size", r.memory_size);
    v("tiles", r.tiles);
  }
};

// ---- runtime records ----------------------------------------------------------

template <>
struct JsonFields<quarn_runtime::InitialBuffer> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tile", r.tile);
    v("address", r.address);
    v("words", r.words);
  }
};

// Visiting `schedule` leads on to the lists of the compiler records above, so a key changed in one
// of those nested records changes graph.json too, even though this list stays the same.
template <>
struct JsonFields<quarn_runtime::ExecutableGraph> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("schedule", r.schedule);
    v("initial_buffers", r.initial_buffers);
    v("outputs", r.outputs);
    v("host_inputs", r.host_inputs);
    v("host_outputs", r.host_outputs);
  }
};

template <>
struct JsonFields<quarn_runtime::AddressRange> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("start", r.start);
    v("end", r.end);
  }
};

// The keys are the same as those of `AddressRange`, so {"start": 2, "end": 5} does not show which
// of the two it is. The type of the field being read decides whether the numbers are addresses or
// indices.
template <>
struct JsonFields<quarn_runtime::IndexRange> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("start", r.start);
    v("end", r.end);
  }
};

template <>
struct JsonFields<quarn_runtime::StaticTemplateRegion> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("name", r.name);
    v("phase_instances", r.phase_instances);
  }
};

template <>
struct JsonFields<quarn_runtime::ProfileBoundary> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("after_sync", r.after_sync);
    v("after_step", r.after_step);
  }
};

// ---- template records -----------------------------------------------------------

template <>
struct JsonFields<quarn_runtime::static_codegen::template_value::Constant> {
  static constexpr const char* kind = "Constant";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("value", r.value);
  }
};

template <>
struct JsonFields<quarn_runtime::static_codegen::template_value::Record> {
  static constexpr const char* kind = "Record";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("slot", r.slot);
  }
};

// A separate alternative from `Record`, even when the offset is 0: the two have different `kind`
// texts, so a value keeps the form it was built with instead of being folded into the shorter one.
template <>
struct JsonFields<quarn_runtime::static_codegen::template_value::RecordOffset> {
  static constexpr const char* kind = "RecordOffset";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("slot", r.slot);
    v("offset", r.offset);
  }
};

template <>
struct JsonFields<quarn_runtime::static_codegen::template_value::Shared> {
  static constexpr const char* kind = "Shared";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("index", r.index);
  }
};

template <>
struct JsonFields<quarn_runtime::static_codegen::static_template_record_word::Value> {
  static constexpr const char* kind = "Value";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("value", r.value);
  }
};

template <>
struct JsonFields<quarn_runtime::static_codegen::static_template_record_word::Symbol> {
  static constexpr const char* kind = "Symbol";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("name", r.name);
  }
};

template <>
struct JsonFields<quarn_runtime::static_codegen::static_template_patch_value::Delta> {
  static constexpr const char* kind = "Delta";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("delta", r.delta);
  }
};

template <>
struct JsonFields<quarn_runtime::static_codegen::static_template_patch_value::Word> {
  static constexpr const char* kind = "Word";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("word", r.word);
  }
};

// A pair has no field names of its own, so this supplies them: a pair of 3 and a `Delta` has 3
// under "slot" and the delta under "value". The match is on the exact types, so widening the slot
// from 16 bits elsewhere without changing it here would leave the new pair type without these
// names. Slots range from 0 to 65535.
template <>
struct JsonPairNames<std::uint16_t, quarn_runtime::static_codegen::StaticTemplatePatchValue> {
  static constexpr const char* first = "slot";
  static constexpr const char* second = "value";
};

template <>
struct JsonFields<quarn_runtime::static_codegen::static_template_step::Exchange> {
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
struct JsonFields<quarn_runtime::static_codegen::static_template_step::Compute> {
  static constexpr const char* kind = "Compute";
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("operation", r.operation);
    v("operands", r.operands);
    v("kernel", r.kernel);
    v("condition", r.condition);
  }
};

// Unlike the lowered `IdleCompute`, which keeps its operation and phase, this step has no fields.
// Two idle steps differ just by their position in the plan's `steps`, so that order must be kept.
template <>
struct JsonFields<quarn_runtime::static_codegen::static_template_step::Idle> {
  static constexpr const char* kind = "Idle";
  template <class V, class R>
  static void visit(V&, R&) {}
};

template <>
struct JsonFields<quarn_runtime::static_codegen::StaticPlanPatch> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("word_address", r.word_address);
    v("word_offset", r.word_offset);
    v("instruction", r.instruction);
  }
};

// Addresses and contents travel in separate fields: `record_addresses` beside `records`,
// `patch_addresses` beside `patches`, `shared_address` beside `shared`. This list neither pairs
// them nor checks their lengths, so code that builds or edits a plan has to keep them consistent
// itself.
template <>
struct JsonFields<quarn_runtime::static_codegen::StaticTemplatePlan> {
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
struct JsonFields<quarn_runtime::static_codegen::ExchangeComputeRun> {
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
    v("file_offset", r.file_offset);
    v("steps", r.steps);
    v("boundary_samples", r.boundary_samples);
  }
};

template <>
struct JsonFields<quarn_runtime::ProfileLayout> {
  template <class V, class R>
  static void visit(V& v, R& r) {
    // This offset and the `file_offset` of each tile are passed on as stored; no sum or conversion
    // between them is made here.
    v("output_offset", r.output_offset);
    v("tiles", r.tiles);
  }
};

}  // namespace quarn_json
