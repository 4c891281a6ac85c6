// Profile steps for the exchange side of a tile program: every lowered
// exchange step (one epoch of an exchange phase on one tile) is profiled as a
// `Synchronization` step followed by an `Exchange` step.
//
// An exchange step reports the tile's sends and receives in the phase and the
// kernel of the compute phase that follows (the "next command": when phase + 1
// is a compute phase, the tile's first command there, or the phase's first
// command when the tile has none; no command when the phase is the last, the
// next phase is an exchange phase, or it has no commands). A phase index naming a compute phase
// gives an exchange step with no transfers; neither case is an error.
//
// Out-of-range indices are broken invariants of the lowered program, not input
// errors: these operations return steps, not `Result`s, and throw
// `InternalError` for them. A step holds copies of what it shows and refers to
// none of the arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package/profile.hpp"
#include "quarn/runtime/profile_metadata.hpp"

namespace quarn_runtime {

// The `Exchange` step of epoch `epoch` of phase `phase` on logical `tile`.
// Operation: "exchange for {kernel} ({role})" of the next command, else
// "exchange phase {phase}". Metadata, in order: "active", "send_count",
// "receive_count", "send_bytes", "receive_bytes" (64-bit sums), "send_{i}" =
// "tensor={},destination_tile={},bytes={}" per send, "receive_{i}" =
// "tensor={},source_tile={},bytes={}" per receive, and with a next command
// "next_kernel", "next_role" and "next_{name}" for each of its metadata entries
// but "label". A transfer from the tile to itself is both a send and a receive.
// Throws `InternalError` "profile phase {phase} is outside the schedule's
// {count} phases" when `phase` is not an index of `schedule.phases`.
quarn_package::ProfileStep exchange_profile_step(const quarn_compiler::Schedule& schedule, std::uint16_t tile,
                                                 std::uint64_t local_index, std::uint64_t phase,
                                                 std::uint64_t epoch, bool active);

// The `Synchronization` step that opens that epoch: operation
// "sync before {exchange operation}", and of the exchange step's metadata only
// "active", "next_kernel", "next_role" and names beginning with "next_layer",
// in their order. Throws as `exchange_profile_step` does.
quarn_package::ProfileStep synchronization_profile_step(const quarn_compiler::Schedule& schedule,
                                                        std::uint16_t tile, std::uint64_t local_index,
                                                        std::uint64_t phase, std::uint64_t epoch,
                                                        bool active);

// Removes every metadata entry whose name is not "active", "send_count",
// "receive_count", "send_bytes" or "receive_bytes" and does not begin with
// "next_"; the rest keep their order. On an exchange step that drops exactly
// the per-transfer entries. Never fails.
void compact_exchange_profile(quarn_package::ProfileStep& step);

// Appends the synchronisation and exchange steps of lowered exchange step
// `step_index` of `program` to `steps` (local indices: the current length of
// `steps`, then one more), compacting the exchange step when `compact`, and
// sets both flags of `boundaries[step_index]`; no flag is cleared. The caller
// owns both lists; nothing else is kept.
//
// Throws `InternalError`, having changed neither list, with (in the order
// checked):
// - "lowered step {index} is outside the tile program's {count} steps" for a
//   `step_index` outside `program.steps`;
// - "internal error: entered unreachable code: expected a lowered exchange
//   step" when that step is a compute or idle step;
// - "lowered step {index} has no profile boundary entry ({count} entries)"
//   when `boundaries` has no entry for `step_index`;
// - "profile phase {phase} is outside the schedule's {count} phases" for a
//   step whose phase is not an index of `schedule.phases`.
void append_exchange_profile(const quarn_compiler::Schedule& schedule,
                             const quarn_compiler::LoweredTileProgram& program,
                             std::vector<quarn_package::ProfileStep>& steps,
                             std::vector<ProfileBoundary>& boundaries, std::uint64_t step_index,
                             bool compact);

}  // namespace quarn_runtime
