// Small builders and views shared by the profile tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/exchange/topology.hpp"
#include "quarn/package/profile.hpp"
#include "quarn/runtime/lowered_rules.hpp"
#include "quarn/runtime/profile_steps.hpp"

namespace profile_fixtures {

using quarn_compiler::ExchangeRow;
using quarn_compiler::KernelCommand;
using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::OpId;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::SpecializationKey;
using quarn_compiler::TensorId;
using quarn_compiler::Transfer;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using Entries = std::vector<std::pair<std::string, std::string>>;
using Metadata = std::map<std::string, std::string>;

// A step's metadata as printable pairs.
inline Entries entries(const ProfileStep& step) {
  // Pairs keep the step's own order and a repeated name appears twice, so a comparison with an
  // expected list checks order and duplicates too.
  Entries result;
  for (const auto& entry : step.metadata) result.emplace_back(entry.name, entry.value);
  return result;
}

// One kind per step in step order, so a test can compare a whole sequence of kinds in a single
// expectation.
inline std::vector<ProfileStepKind> kinds(const std::vector<ProfileStep>& steps) {
  std::vector<ProfileStepKind> result;
  for (const auto& step : steps) result.push_back(step.kind);
  return result;
}

// The designated initialisers must follow the order in which `SpecializationKey` declares its
// fields. That order differs from the parameter order here, where `role` comes second.
inline SpecializationKey key(std::string operation, std::string role, std::vector<std::uint64_t> shape = {64},
                             std::uint8_t worker_count = 6, std::uint32_t alignment = 8) {
  return SpecializationKey{.operation = std::move(operation),
                           .shape = std::move(shape),
                           .worker_count = worker_count,
                           .role = std::move(role),
                           .alignment = alignment};
}

// The output is fixed to tensor 0 and inputs and arguments start empty. A test that needs them
// sets them on the result, as `RandomGraph` does.
inline KernelCommand command(std::uint16_t tile, SpecializationKey specialization, Metadata metadata = {}) {
  return KernelCommand{.tile = tile,
                       .output = TensorId{0},
                       .inputs = {},
                       .arguments = {},
                       .specialization = std::move(specialization),
                       .metadata = std::move(metadata)};
}

inline Phase compute_phase(std::uint64_t op, std::vector<KernelCommand> commands) {
  return Phase::Compute{.op = OpId{op}, .commands = std::move(commands)};
}

// Called without arguments, this gives an exchange phase with no transfers, which is still a phase
// and takes up an index in the schedule.
inline Phase exchange_phase(std::vector<Transfer> transfers = {}) {
  return Phase::Exchange{.transfers = std::move(transfers)};
}

// Source comes before destination. Both are plain 16-bit numbers, so swapped arguments compile
// without complaint.
inline Transfer transfer(std::uint16_t source, std::uint16_t destination, std::uint64_t tensor,
                         std::uint32_t bytes) {
  return Transfer{
      .source_tile = source, .destination_tile = destination, .tensor = TensorId{tensor}, .bytes = bytes};
}

// The words sit behind a shared pointer to const, so copies of a row share them. `row({})` is a
// non-null row with no words, which differs from a null row.
inline ExchangeRow row(std::vector<std::uint32_t> words) {
  return std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
}
inline ExchangeRow idle_row() { return row({quarn_exchange::sans(0)}); }
inline ExchangeRow active_row() { return row({quarn_exchange::sans(1)}); }

// Without `words` the step gets an active row; pass `nullptr` for a step that has no row at all.
inline LoweredTileStep exchange_step(std::uint64_t phase, std::uint64_t epoch,
                                     ExchangeRow words = active_row()) {
  return LoweredTileStep::Exchange{.phase = phase, .epoch = epoch, .row = std::move(words)};
}

// A lowered command for `phase` built from the schedule command's fields.
inline LoweredTileStep compute_step(std::uint64_t phase, const KernelCommand& from, std::uint64_t op = 0) {
  // The command's tile is not copied, since the enclosing `LoweredTileProgram` carries it. The
  // output address is an arbitrary constant, and the input addresses stay empty even when `from`
  // has inputs.
  return LoweredTileStep::Compute{.command = LoweredComputeCommand{.op = OpId{op},
                                                                   .phase = phase,
                                                                   .output = from.output,
                                                                   .inputs = from.inputs,
                                                                   .output_address = 0x60000,
                                                                   .input_addresses = {},
                                                                   .arguments = from.arguments,
                                                                   .specialization = from.specialization,
                                                                   .metadata = from.metadata}};
}

// The op comes first and the phase second, the reverse of `compute_step`. Both are 64-bit
// integers, so a mix-up compiles.
inline LoweredTileStep idle_step(std::uint64_t op, std::uint64_t phase) {
  return LoweredTileStep::IdleCompute{.op = OpId{op}, .phase = phase};
}

// Checks what every profile must satisfy: one boundary per lowered step, local
// indices equal to positions, and the k-th set flag (in lowered-step order,
// `after_sync` first) marks the end of step k: a synchronisation for an
// `after_sync` flag, the lowered step's own kind of step for an `after_step`
// flag, with the lowered step's phase.
inline void expect_profile_invariants(const LoweredTileProgram& program,
                                      const quarn_runtime::ProfileSteps& profile) {
  // The loop below indexes `boundaries` by lowered step, so a size mismatch has to stop here. The
  // assertion leaves only this function; the caller runs on.
  ASSERT_EQ(profile.boundaries.size(), program.steps.size());
  for (std::size_t k = 0; k < profile.steps.size(); ++k) EXPECT_EQ(profile.steps[k].local_index, k);
  // `k` counts the flags seen so far. For an exchange with both flags set followed by a compute
  // step with `after_step`, the flags pair with steps 0, 1 and 2. A boundary without flags leaves
  // `k` where it is.
  std::size_t k = 0;
  for (std::size_t i = 0; i < program.steps.size(); ++i) {
    const auto& boundary = profile.boundaries[i];
    const bool exchange = std::holds_alternative<LoweredTileStep::Exchange>(program.steps[i].value);
    const auto phase = static_cast<std::uint32_t>(quarn_runtime::lowered_step_phase(program.steps[i]));
    if (boundary.after_sync) {
      // Guards the indexing of `steps[k]` when there are more flags than steps.
      ASSERT_LT(k, profile.steps.size()) << "more flags than steps at lowered step " << i;
      EXPECT_TRUE(exchange) << "after_sync on a compute-side lowered step " << i;
      EXPECT_EQ(profile.steps[k].kind, ProfileStepKind::Synchronization) << "step " << k;
      EXPECT_EQ(profile.steps[k].phase, phase) << "step " << k;
      ++k;
    }
    if (boundary.after_step) {
      ASSERT_LT(k, profile.steps.size()) << "more flags than steps at lowered step " << i;
      if (exchange) {
        EXPECT_EQ(profile.steps[k].kind, ProfileStepKind::Exchange) << "step " << k;
      } else {
        // A lowered step that is not an exchange may be profiled as computing or as idle; both
        // kinds are accepted here.
        EXPECT_TRUE(profile.steps[k].kind == ProfileStepKind::Compute ||
                    profile.steps[k].kind == ProfileStepKind::Idle)
            << "step " << k;
      }
      EXPECT_EQ(profile.steps[k].phase, phase) << "step " << k;
      ++k;
    }
  }
  // The loop catches surplus flags only. Steps left over without a flag show up here, as a `k`
  // below the number of steps.
  EXPECT_EQ(k, profile.steps.size()) << "set flags and steps differ in number";
}

}  // namespace profile_fixtures
