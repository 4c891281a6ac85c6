/*
 * Builds the profile steps of one tile program by looking up what it needs directly in the
 * schedule. The schedule is wrapped in a small source object and passed to walk_profile, which
 * does the iteration and calls back for idle, phase-compute and exchange steps. The throwing
 * helpers serve that walk when a step names a phase the schedule lacks or the granularity matches
 * no case.
 */
#include "quarn/runtime/profile_steps.hpp"

#include "profile/profile_walk.hpp"
#include "quarn/runtime/compute_profile.hpp"
#include "quarn/runtime/exchange_profile.hpp"

namespace quarn_runtime {
namespace detail {

void throw_step_phase_out_of_range(std::uint64_t step_index, std::uint64_t phase, std::uint64_t phase_count) {
  throw InternalError("lowered step " + std::to_string(step_index) + " names phase " + std::to_string(phase) +
                      ", but the schedule has " + std::to_string(phase_count) + " phases");
}

void throw_unknown_granularity(ProfileGranularity granularity) {
  throw InternalError("unknown profile granularity " + std::to_string(static_cast<unsigned>(granularity)));
}

}  // namespace detail

namespace {

// Looks everything up in the schedule itself, as the public builders do.
struct ScheduleSource {
  // Held by reference, so the schedule must outlive the source; profile_steps keeps the source
  // only for the duration of the walk.
  const quarn_compiler::Schedule& schedule;

  std::uint64_t phase_count() const { return schedule.phases.size(); }
  void idle(quarn_package::ProfileStep& step, std::uint64_t local_index, quarn_compiler::OpId op,
            std::uint64_t phase) const {
    // The builder's result is assigned over the slot, so nothing the slot held before remains in
    // the step.
    step = idle_compute_profile_step(schedule, local_index, op, phase);
  }
  void phase_compute(quarn_package::ProfileStep& step, std::uint16_t tile, std::uint64_t local_index,
                     std::uint64_t phase) const {
    step = phase_compute_profile_step(schedule, tile, local_index, phase);
  }
  void append_exchange(const quarn_compiler::LoweredTileProgram& program, detail::StepSink& sink,
                       std::vector<ProfileBoundary>& boundaries, std::uint64_t step_index,
                       bool compact) const {
    detail::append_exchange_profile(schedule, program, sink, boundaries, step_index, compact);
  }
};

}  // namespace

ProfileSteps profile_steps(const quarn_compiler::Schedule& schedule,
                           const quarn_compiler::LoweredTileProgram& program,
                           ProfileGranularity granularity) {
  ProfileSteps result;
  // If the walk throws, the local result is discarded and the caller gets no partial profile.
  detail::walk_profile(ScheduleSource{schedule}, program, granularity, result);
  return result;
}

}  // namespace quarn_runtime
