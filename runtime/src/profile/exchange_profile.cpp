/*
 * Builds the profile steps of an exchange on one tile, either returned singly or appended to a
 * step list for a lowered program. Each path first gathers a ScannedExchange from the schedule,
 * and the renderers read its view. Besides the transfers, the view carries the command found for
 * the tile in the following phase when that is a compute phase. The appending path takes phase,
 * epoch and row from the lowered step and marks that step's boundaries last.
 */
#include "quarn/runtime/exchange_profile.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "profile/step_builders.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/lowered_rules.hpp"

namespace quarn_runtime {
namespace {

using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::Transfer;
using quarn_package::ProfileStep;

// The command whose kernel names the exchange of `phase` (already checked to
// be in range) on `tile`, or null.
const KernelCommand* next_command(const Schedule& schedule, std::uint16_t tile, std::uint64_t phase) {
  // The last phase has no successor: with 4 phases, phase 3 gives 4 >= 4 and returns null instead
  // of reading past the end.
  if (phase + 1 >= schedule.phases.size()) return nullptr;
  const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[phase + 1].value);
  return compute == nullptr ? nullptr : detail::next_command_in(compute->commands, tile);
}

// What the exchange of epoch `epoch` of `phase` on `tile` reads from the
// schedule, found by scanning the phase (its transfers only when
// `with_transfers`), with the room its views refer to.
struct ScannedExchange {
  // These point into the schedule's transfers, so the schedule must outlive this object and stay
  // unchanged while it is used.
  std::vector<const Transfer*> sends;
  std::vector<const Transfer*> receives;
  detail::CommandViewStorage storage;
  std::optional<detail::CommandView> next;
  detail::ExchangeView view;

  ScannedExchange(const Schedule& schedule, std::uint16_t tile, std::uint64_t phase, std::uint64_t epoch,
                  bool active, bool with_transfers) {
    // The phase is looked up even when transfers are not wanted, because next_command below relies
    // on its range having been checked.
    const auto* exchange = std::get_if<Phase::Exchange>(&detail::schedule_phase(schedule, phase).value);
    if (exchange != nullptr && with_transfers) {
      for (const Transfer& transfer : exchange->transfers) {
        // The two tests are independent: a transfer from the tile to itself is listed both as a
        // send and as a receive.
        if (transfer.source_tile == tile) sends.push_back(&transfer);
        if (transfer.destination_tile == tile) receives.push_back(&transfer);
      }
    }
    if (const KernelCommand* command = next_command(schedule, tile, phase)) {
      next = detail::command_view(*command, storage);
    }
    view.phase = phase;
    view.epoch = epoch;
    view.active = active;
    // Points at this object's own `next`, so the view is good only while the object lives.
    view.next = next ? &*next : nullptr;
    detail::set_transfers(view, sends, receives);
  }
  // Not copyable, since a copied view would still point into the original object.
  ScannedExchange(const ScannedExchange&) = delete;
  ScannedExchange& operator=(const ScannedExchange&) = delete;
};

}  // namespace

ProfileStep exchange_profile_step(const Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
                                  std::uint64_t phase, std::uint64_t epoch, bool active) {
  const ScannedExchange scanned(schedule, tile, phase, epoch, active, true);
  ProfileStep step;
  detail::render_exchange(step, local_index, scanned.view, false, detail::exchange_operation(scanned.view));
  return step;
}

ProfileStep synchronization_profile_step(const Schedule& schedule, std::uint16_t tile,
                                         std::uint64_t local_index, std::uint64_t phase, std::uint64_t epoch,
                                         bool active) {
  // The transfers are not scanned here, so the view is built from empty send and receive lists.
  const ScannedExchange scanned(schedule, tile, phase, epoch, active, false);
  ProfileStep step;
  detail::render_synchronization(step, local_index, scanned.view, detail::exchange_operation(scanned.view));
  return step;
}

void compact_exchange_profile(ProfileStep& step) {
  // Entries that stay keep their relative order.
  std::erase_if(step.metadata, [](const quarn_package::ProfileMetadata& entry) {
    return !detail::compact_keeps(entry.name);
  });
}

namespace detail {

void append_exchange_profile(const Schedule& schedule, const quarn_compiler::LoweredTileProgram& program,
                             StepSink& sink, std::vector<ProfileBoundary>& boundaries,
                             std::uint64_t step_index, bool compact) {
  if (step_index >= program.steps.size()) {
    throw InternalError("lowered step " + std::to_string(step_index) + " is outside the tile program's " +
                        std::to_string(program.steps.size()) + " steps");
  }
  const auto* exchange =
      std::get_if<quarn_compiler::LoweredTileStep::Exchange>(&program.steps[step_index].value);
  if (exchange == nullptr) unreachable("expected a lowered exchange step");
  // `boundaries` is indexed by lowered step, so step 5 needs at least 6 entries; the caller sizes
  // the list beforehand.
  if (step_index >= boundaries.size()) {
    throw InternalError("lowered step " + std::to_string(step_index) + " has no profile boundary entry (" +
                        std::to_string(boundaries.size()) + " entries)");
  }
  // Every check (the phase's included) is made before either list changes.
  const ScannedExchange scanned(schedule, program.tile, exchange->phase, exchange->epoch,
                                exchange_row_active(exchange->row), true);
  append_exchange_steps(sink, scanned.view, compact);
  // Set after the append, so an exception thrown while appending leaves both flags as they were.
  boundaries[step_index].after_sync = true;
  boundaries[step_index].after_step = true;
}

}  // namespace detail

void append_exchange_profile(const Schedule& schedule, const quarn_compiler::LoweredTileProgram& program,
                             std::vector<ProfileStep>& steps, std::vector<ProfileBoundary>& boundaries,
                             std::uint64_t step_index, bool compact) {
  detail::StepSink sink(steps, steps.size());
  detail::append_exchange_profile(schedule, program, sink, boundaries, step_index, compact);
}

}  // namespace quarn_runtime
