// Field lists of the records the tool reads and writes (docs/json-format.md):
// the compiled graph, tile programs, profile and memory-profile records.
// Every list names the record's fields in declaration order.
#pragma once

#include <array>
#include <utility>

#include "json_codec.hpp"
#include "quarn/quarn.hpp"

namespace quarn_inspect {

// ---- closed sets without payload --------------------------------------------

template <>
struct JsonEnum<quarn_compiler::Sharding> {
  using E = quarn_compiler::Sharding;
  // The count in the type has to match the list. A pair too many does not compile, but with 4
  // declared and 3 written the fourth would silently become enumerator value zero with a null
  // name, so a new enumerator needs both its pair and a raised count.
  static constexpr std::array<std::pair<E, const char*>, 4> values{
      {{E::Replicated, "Replicated"}, {E::Rows, "Rows"}, {E::Columns, "Columns"}, {E::Heads, "Heads"}}};
};

template <>
struct JsonEnum<quarn_package::ProfileStepKind> {
  using E = quarn_package::ProfileStepKind;
  // These names overlap with the `kind` names of the lowered_tile_step records but are a separate
  // set: the idle entry is "Idle" here and "IdleCompute" there, and "Synchronization" has no
  // lowered step of that name.
  static constexpr std::array<std::pair<E, const char*>, 4> values{{{E::Exchange, "Exchange"},
                                                                    {E::Compute, "Compute"},
                                                                    {E::Synchronization, "Synchronization"},
                                                                    {E::Idle, "Idle"}}};
};

template <>
struct JsonEnum<quarn_runtime::ProfileGranularity> {
  using E = quarn_runtime::ProfileGranularity;
  static constexpr std::array<std::pair<E, const char*>, 3> values{
      {{E::Graph, "Graph"}, {E::Phase, "Phase"}, {E::Step, "Step"}}};
};

// ---- compiler records ---------------------------------------------------------

template <>
struct JsonFields<quarn_compiler::Layout> {
  // `R` is deduced with its constness, so one list serves a const record being written and a
  // mutable one being read: the visitor gets each member itself, not a copy. The string is the
  // name in the document; renaming the C++ member leaves the format as it is, while changing the
  // string changes it.
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tensor", r.tensor);
    v("tiles", r.tiles);
    v("sharding", r.sharding);
    v("alignment", r.alignment);
  }
};

// An explicit specialization has to be declared before the first use that would instantiate the
// general template for the same type, so code that converts these records includes this header
// first.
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
  // No operation is listed here: `op` stands once on phase_alternative::Compute, beside its
  // `commands`, while each command names its own tile.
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

template <>
struct JsonFields<quarn_compiler::phase_alternative::Exchange> {
  // Alternatives carry a `kind` name, which plain records such as Transfer lack. It has to be
  // unique only among the alternatives of one set: "Exchange" and "Compute" are used again by the
  // lowered_tile_step records.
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
  // Home has no fields, so its `kind` is all there is to tell. The empty visit stays so that
  // generic code can call it like the others, and the parameters are unnamed because nothing uses
  // them.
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
    // This `kind` is an ordinary member of the record, passed to the visitor like the rest, unlike
    // the static `kind` constant of the alternatives above.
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
    v("tile_count", r.tile_count);
    v("peak_sram", r.peak_sram);
  }
};

template <>
struct JsonFields<quarn_compiler::LoweredComputeCommand> {
  // Compared with KernelCommand, this list adds `op`, `phase` and the addresses of output and
  // inputs, and drops `tile`, which LoweredTileProgram holds.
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
  // An idle step has no command to take them from, so it lists `op` and `phase` itself; the
  // Compute step gets both through its `command`.
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("op", r.op);
    v("phase", r.phase);
  }
};

template <>
struct JsonFields<quarn_compiler::LoweredTileProgram> {
  // The tile is given once for the whole program. None of the step records above lists it, so a
  // step taken out of its program no longer tells where it runs.
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tile", r.tile);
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

template <>
struct JsonFields<quarn_package::ProfileMetadata> {
  // The metadata name is passed as a value under the fixed key "name", not used as a key itself,
  // so the set of keys stays the same whatever names occur.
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
  // Samples hold raw cycle counts, and the clock rate stands only here, so a time needs both: with
  // clock_hz 1000000, start_cycle 1000 and end_cycle 3000 differ by 2000 cycles, which is 2 ms.
  template <class V, class R>
  static void visit(V& v, R& r) {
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
  // Both tile numbers are listed, so this record can link data keyed by logical tile with a
  // TileProfile, which gives only `physical_tile`.
  template <class V, class R>
  static void visit(V& v, R& r) {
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
  // There is no size key: the extent of a buffer follows from `words` alone.
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("tile", r.tile);
    v("address", r.address);
    v("words", r.words);
  }
};

template <>
struct JsonFields<quarn_runtime::ExecutableGraph> {
  // The schedule is passed as one member, so a field added to Schedule is listed in that record's
  // own specialization and this list stays unchanged.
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
  // The list only names members and checks no relation between them: a start of 10 with an end of
  // 4 is visited just like 4 and 10.
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("start", r.start);
    v("end", r.end);
  }
};

template <>
struct JsonFields<quarn_runtime::IndexRange> {
  // Same keys as AddressRange, but specializations are chosen by type, so each range type needs
  // its own. The keys do not tell the two apart; only the place in the document does.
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
  // Both members are visited unconditionally, whatever their values, so neither key depends on the
  // other.
  template <class V, class R>
  static void visit(V& v, R& r) {
    v("after_sync", r.after_sync);
    v("after_step", r.after_step);
  }
};

}  // namespace quarn_inspect
