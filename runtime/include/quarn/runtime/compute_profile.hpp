// Profile steps for the compute side of a tile program: one lowered compute
// command, a compute phase the tile sits out, and a whole compute phase of a
// tile summarised as one step.
//
// Each builder is a pure function of its arguments and returns a new step with
// `epoch` 0; `local_index` and `phase` keep the low 32 bits of the arguments.
// Shapes render as decimal dimensions joined with "x" (empty for no
// dimensions), tile addresses as "0x" and lower-case hexadecimal without
// leading zeros, tensor and op ids as their decimal index. Command metadata is
// copied in ascending name order. A step holds copies of what it shows and
// refers to none of the arguments.
//
// A phase that is not an index of `schedule.phases` is a broken invariant of
// the lowered program, not an input error: the builders return a step, not a
// `Result`, and throw `InternalError` for it.
#pragma once

#include <cstdint>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package/profile.hpp"

namespace quarn_runtime {

// A `Compute` step for one lowered command. Its operation is the command's
// "label" (even when empty), else "{kernel} ({role})", or the kernel alone when
// the role is empty. Metadata, in order: "role", "shape", "worker_count",
// "alignment", "output_tensor", "output_address", then "input_{i}_tensor" and
// "input_{i}_address" for each input that has an address (pairing stops at the
// shorter list), "argument_{i}" for each argument, then the command's own
// metadata, "label" included. Never fails.
quarn_package::ProfileStep compute_profile_step(std::uint64_t local_index,
                                                const quarn_compiler::LoweredComputeCommand& command);

// An `Idle` step for a compute phase in which the tile runs no kernel. With the
// phase's first command (whatever its tile) the operation is
// "idle during {kernel} ({role})" and the metadata is "active" = "false",
// "scheduled_kernel", "scheduled_role", "scheduled_shape", then every entry but
// "label" that all of the phase's commands carry with an equal value. When the
// phase has no commands, or is an exchange phase, the operation is
// "idle compute op {op}" and the metadata only "active" = "false".
// Throws `InternalError` "profile phase {phase} is outside the schedule's
// {count} phases" when `phase` is not an index of `schedule.phases`.
quarn_package::ProfileStep idle_compute_profile_step(const quarn_compiler::Schedule& schedule,
                                                     std::uint64_t local_index, quarn_compiler::OpId op,
                                                     std::uint64_t phase);

// One step for the whole compute phase `phase` on logical `tile`. When the tile
// has commands there the step is `Compute`, named by the first one's "label",
// else its kernel, with metadata "role", "shape", "worker_count",
// "active_commands" (the tile's command count) and the first command's own
// metadata without "label". Without commands there it is
// `idle_compute_profile_step` with the phase's own op.
// Throws `InternalError` "internal error: entered unreachable code: expected a
// compute phase" for an exchange phase, and `InternalError` "profile phase
// {phase} is outside the schedule's {count} phases" when `phase` is not an
// index of `schedule.phases`.
quarn_package::ProfileStep phase_compute_profile_step(const quarn_compiler::Schedule& schedule,
                                                      std::uint16_t tile, std::uint64_t local_index,
                                                      std::uint64_t phase);

}  // namespace quarn_runtime
