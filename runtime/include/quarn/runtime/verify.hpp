// Verification of the records the operations read: the checks a host runs on
// input it does not trust, before any operation sees it.
//
// The operations take their records as sound and keep their fast paths free of
// these checks; where a record breaks an invariant they stop with
// `InternalError`, or return a result that quietly misses part of the input
// (a command on a tile beyond `tile_count` is never seen, an allocation live
// beyond the last phase stretches a timeline). Each verifier checks, in one
// linear pass, every invariant of its record that some operation relies on.
//
// Invariants of every verifier: it is total (any record, however broken, gives
// a result without throwing, other than `std::bad_alloc` for a message); no
// allocation is sized by a value read from the record; it reads its arguments
// during the call only. A failure is the first violation found, as one message
//
//   <path>: <what is wrong, with the values>
//
// for example "schedule.phases[12].commands[3].tile: tile 2000 is not below
// the schedule's tile_count 1472". Paths name record fields as the JSON form
// of the records does (`.field`, `[index]`, map keys as `.key`). Addresses are
// shown as "0x" and lower-case hexadecimal, every other number in decimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/static_template_region.hpp"

namespace quarn_runtime {

// Succeeds when `schedule` keeps every invariant below; otherwise fails with
// the first violation, its path starting at "schedule":
// - `tile_count` within 1..the tiles of the `carrow` device (1472), so nothing
//   sized by it can exceed the device: "schedule.tile_count: tile_count {n} is
//   not within 1..1472, the tiles of the device";
// - the tiles of every layout, transfer (`source_tile`, `destination_tile`),
//   command, allocation and `peak_sram` entry below `tile_count`: "{path}: tile
//   {t} is not below the schedule's tile_count {n}";
// - every allocation's `address + size` within 32 bits ("{path}.size:
//   allocation at {address} of {size} bytes ends beyond 0xffffffff");
// - its live range ordered, `live_from <= live_until` ("{path}.live_until:
//   phase {u} is before live_from {f}"), and within the phases: `live_from`
//   below the phase count, and `live_until` too unless it is the largest index
//   value, which means "to the end" ("{path}: phase {p} is not below the
//   schedule's {count} phases");
// - the phase of a staging allocation (`ExchangeStaging::phase`) an exchange
//   phase of the schedule ("{path}.kind.phase: phase {p} is a compute phase; a
//   staging buffer receives in an exchange phase").
[[nodiscard]] Result<void> verify_schedule(const quarn_compiler::Schedule& schedule);

// The commands of each compute phase of a schedule, grouped by tile in
// schedule order, so that many programs are verified against one schedule
// without a scan of its commands per program (memory linear in the commands;
// nothing sized by phases × tiles). `commands` holds (tile, position in the
// phase) of every command, sorted, phase after phase;
// `commands[phase_begin[p] .. phase_begin[p + 1]]` are those of phase p.
struct TileCommandIndex {
  std::vector<std::size_t> phase_begin{};
  std::vector<std::pair<std::uint16_t, std::uint32_t>> commands{};
  bool operator==(const TileCommandIndex&) const = default;
};

// The index of `schedule`'s commands; reads any schedule.
[[nodiscard]] TileCommandIndex index_tile_commands(const quarn_compiler::Schedule& schedule);

// Succeeds when `program` keeps, against `schedule`, every invariant below;
// otherwise fails with the first violation, its path starting at "program":
// - `tile` below `tile_count` ("program.tile: tile {t} is not below the
//   schedule's tile_count {n}");
// - every step's phase below the phase count and of the step's kind (an
//   `Exchange` step in an exchange phase, `Compute` and `IdleCompute` steps in
//   a compute phase: "phase {p} is an exchange phase, but the step is a
//   compute-side step" or the reverse), so each phase is lowered to one kind
//   of step;
// - the phases never decreasing along the program ("phase {p} follows phase
//   {q}; phases must not decrease along a program");
// - the `op` of compute-side steps that of their compute phase ("op {o} is
//   not op {q} of compute phase {p}");
// - `inputs` and `input_addresses` of every command of equal length ("{n}
//   addresses for {m} inputs");
// - agreement with the schedule: the compute steps of a phase lower, in
//   order, the commands the schedule places on the program's tile in that
//   phase (the k-th compute step the k-th command: the same kernel, role,
//   shape, workers, alignment, output, inputs, arguments and metadata; a step
//   beyond the tile's commands is an error, a program may stop before its
//   last ones); an idle step stands only in a phase that places no command on
//   the tile; the exchange steps of one phase have unique, increasing epochs.
//   So a profile built from the steps and one built from the schedule
//   describe the same work.
// A disagreement with the schedule (the tile or a phase beyond it, a step of
// the other kind than its phase, an op, idle step or command that is not the
// schedule's) is an error of kind `ErrorKind::Mismatch`, a program of another
// graph; the rules of the program alone (phases, epochs, input addresses) are
// `InvalidInput`, as are the failures of the other verifiers.
// The schedule itself is not verified here (see `verify_schedule`); any
// schedule is read safely.
// `index` is `index_tile_commands(schedule)`, built once for many programs
// (an index of another schedule is an `InternalError`).
[[nodiscard]] Result<void> verify_lowered_program(const quarn_compiler::Schedule& schedule,
                                                  const TileCommandIndex& index,
                                                  const quarn_compiler::LoweredTileProgram& program);
// The same, indexing the schedule for this one program.
[[nodiscard]] Result<void> verify_lowered_program(const quarn_compiler::Schedule& schedule,
                                                  const quarn_compiler::LoweredTileProgram& program);

// Succeeds when `graph` keeps every invariant below; otherwise fails with the
// first violation, its path starting at the graph's fields ("schedule...",
// "host_inputs[2].slices[0]..."):
// - its schedule as `verify_schedule` checks it;
// - every initial buffer on a tile below `tile_count`, with its words ending
//   within 32 bits ("initial_buffers[{b}].words: {n} words at {address} end
//   beyond 0xffffffff");
// - every binding slice (`outputs`, `host_inputs`, `host_outputs`) on a
//   physical tile of the device ("physical tile {p} is not below the device's
//   1472 tiles") that belongs to one of the schedule's logical tiles
//   ("physical tile {p} belongs to none of the schedule's logical tiles
//   0..{n - 1}").
[[nodiscard]] Result<void> verify_executable_graph(const ExecutableGraph& graph);

// Succeeds when the template regions of `program` keep every invariant below;
// otherwise fails with the first violation, its path starting at
// "template_regions":
// - every instance's phase range non-empty ("phase range {s}..{e} is empty");
// - the ranges of all regions in order and not overlapping, each starting at
//   or after the end of the one before, across regions too ("... starts
//   before the end {e} of the range before it");
// - each ending at or before the phase after the program's last step ("...
//   ends beyond the program's last phase {p}", or "... lies beyond the
//   program, which has no steps").
[[nodiscard]] Result<void> verify_template_regions(const quarn_compiler::LoweredTileProgram& program,
                                                   const std::vector<StaticTemplateRegion>& regions);

}  // namespace quarn_runtime
