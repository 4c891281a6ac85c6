// The profile of one tile program: its profile steps at a chosen granularity,
// and one `ProfileBoundary` per lowered step marking where each profile step
// ends.
//
// Invariants of every result: `boundaries` has exactly one entry per lowered
// step; step k has `local_index` k; the number of set flags equals the number of
// steps, and taking the flags in lowered-step order (`after_sync` before
// `after_step` within one entry) the k-th set flag marks where step k ends.
#pragma once

#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package/profile.hpp"
#include "quarn/runtime/profile_metadata.hpp"

namespace quarn_runtime {

// A tile's profile steps and one boundary entry per lowered step (see the
// invariants above).
struct ProfileSteps {
  std::vector<quarn_package::ProfileStep> steps;
  std::vector<ProfileBoundary> boundaries;
  bool operator==(const ProfileSteps&) const = default;
};

// The profile of `program` (the tile `program.tile`) at `granularity`, a new
// value that refers to neither argument. Reads the whole schedule phase of
// every compute run and exchange step it profiles; to profile many tiles of
// one schedule use the `ProfileIndex` overload, which gives identical results.
//
// Granularities:
// - `Graph`: no steps, every flag clear.
// - `Phase`: one `Compute` or `Idle` step per run of consecutive compute-side
//   lowered steps of one phase (`after_step` on the run's last lowered step;
//   the run's other steps are not inspected), and a synchronisation plus a
//   compacted exchange step per lowered exchange step (both flags).
// - `Step`: one step per lowered compute or idle step (`after_step`), and a
//   synchronisation plus a full exchange step per lowered exchange step.
//
// Broken invariants of the lowered program throw `InternalError`:
// - at `Phase` granularity, a run that starts with an exchange step and holds
//   a compute or idle step: "internal error: entered unreachable code: one
//   phase lowered to mixed step kinds";
// - a compute run whose phase is an exchange phase: "internal error: entered
//   unreachable code: expected a compute phase";
// - at `Phase` and `Step` granularity, a lowered step whose phase is not an
//   index of `schedule.phases`, whatever its kind: "lowered step {index} names
//   phase {phase}, but the schedule has {count} phases";
// - a granularity value outside the enumeration: "unknown profile granularity
//   {value}".
// At `Graph` granularity nothing is read beyond the number of lowered steps.
ProfileSteps profile_steps(const quarn_compiler::Schedule& schedule,
                           const quarn_compiler::LoweredTileProgram& program, ProfileGranularity granularity);

}  // namespace quarn_runtime
