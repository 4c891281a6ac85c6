// The walk over a tile program that `profile_steps` does at every granularity
// (not installed). It is written once over a step source, so the index-free
// and the indexed `profile_steps` share the run forming, the boundary flags and
// the invariant checks, and differ only in how the schedule is looked up. Every
// step is placed in the output first and then rendered into it; an output
// that held steps from before lends them (see `StepSink`), so that a caller
// profiling tile after tile into one `ProfileSteps` reuses its storage.
//
// A source provides, as const members:
//   phase_count()                                 the number of schedule phases;
//   idle(step, local_index, op, phase)            renders into `step` what
//                                                 idle_compute_profile_step gives;
//   phase_compute(step, tile, local_index, phase) renders into `step` what
//                                                 phase_compute_profile_step gives;
//   append_exchange(program, sink, boundaries, step_index, compact)
//                                                 as append_exchange_profile,
//                                                 writing to a StepSink.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "profile/step_builders.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/lowered_rules.hpp"
#include "quarn/runtime/profile_steps.hpp"

namespace quarn_runtime::detail {

[[noreturn]] void throw_step_phase_out_of_range(std::uint64_t step_index, std::uint64_t phase,
                                                std::uint64_t phase_count);
[[noreturn]] void throw_unknown_granularity(ProfileGranularity granularity);

// Rendering a lowered compute step reads the parts of its command that lie
// apart from the step: the shape and operand lists, the kernel texts and the
// metadata nodes. While step i is rendered the walk fetches the lines of the
// step object i + 6 (whose fields locate those parts), the lists, texts and
// first metadata node of the command of step i + 2, and the other nodes of
// step i + 1 with their texts, so that rendering finds them in cache.
// Fetching changes no result. (Forced inline: a separate function that only
// prefetches counts as free of side effects, and its calls are dropped.)
[[gnu::always_inline]] inline void fetch_step_object(const quarn_compiler::LoweredTileStep& step) {
  const char* object = reinterpret_cast<const char*>(&step);
  for (std::size_t line = 0; line < sizeof(step); line += 64) __builtin_prefetch(object + line);
}

[[gnu::always_inline]] inline void fetch_command_parts(const quarn_compiler::LoweredTileStep& step) {
  const auto* compute = std::get_if<quarn_compiler::LoweredTileStep::Compute>(&step.value);
  if (compute == nullptr) return;
  const auto& command = compute->command;
  __builtin_prefetch(command.specialization.shape.data());
  __builtin_prefetch(command.specialization.operation.data());
  __builtin_prefetch(command.specialization.role.data());
  __builtin_prefetch(command.inputs.data());
  __builtin_prefetch(command.input_addresses.data());
  __builtin_prefetch(command.arguments.data());
  if (!command.metadata.empty()) {
    const char* node = reinterpret_cast<const char*>(&*command.metadata.begin());
    __builtin_prefetch(node);
    __builtin_prefetch(node + sizeof(std::string));
  }
}

[[gnu::always_inline]] inline void fetch_metadata(const quarn_compiler::LoweredTileStep& step) {
  const auto* compute = std::get_if<quarn_compiler::LoweredTileStep::Compute>(&step.value);
  if (compute == nullptr) return;
  for (const auto& [name, value] : compute->command.metadata) {
    __builtin_prefetch(name.data());
    __builtin_prefetch(value.data());
  }
}

// The profile of `program` into `result`, whose steps are reused (see
// above). If it throws, `result` holds valid steps of no particular value.
template <typename Source>
void walk_profile(const Source& source, const quarn_compiler::LoweredTileProgram& program,
                  ProfileGranularity granularity, ProfileSteps& result) {
  using Step = quarn_compiler::LoweredTileStep;
  const auto& lowered = program.steps;
  const std::uint64_t count = lowered.size();
  result.boundaries.assign(count, ProfileBoundary{});
  auto& steps = result.steps;
  auto& boundaries = result.boundaries;
  StepSink sink(steps, 0);

  const auto checked_phase = [&](std::uint64_t index) {
    const std::uint64_t phase = lowered_step_phase(lowered[index]);
    if (phase >= source.phase_count()) throw_step_phase_out_of_range(index, phase, source.phase_count());
    return phase;
  };

  switch (granularity) {
    case ProfileGranularity::Graph:
      sink.finish();
      return;

    case ProfileGranularity::Step: {
      std::uint64_t exchanges = 0;
      for (const Step& step : lowered)
        if (std::holds_alternative<Step::Exchange>(step.value)) ++exchanges;
      steps.reserve(count + exchanges);
      for (std::uint64_t i = 0; i < count; ++i) {
        if (i + 6 < count) fetch_step_object(lowered[i + 6]);
        if (i + 2 < count) fetch_command_parts(lowered[i + 2]);
        if (i + 1 < count) fetch_metadata(lowered[i + 1]);
        const std::uint64_t phase = checked_phase(i);
        const auto& value = lowered[i].value;
        if (std::holds_alternative<Step::Exchange>(value)) {
          source.append_exchange(program, sink, boundaries, i, false);
        } else if (const auto* compute = std::get_if<Step::Compute>(&value)) {
          const std::uint64_t local_index = sink.size();
          render_compute(sink.next(), local_index, compute->command);
          boundaries[i].after_step = true;
        } else {
          const std::uint64_t local_index = sink.size();
          source.idle(sink.next(), local_index, std::get<Step::IdleCompute>(value).op, phase);
          boundaries[i].after_step = true;
        }
      }
      sink.finish();
      return;
    }

    case ProfileGranularity::Phase: {
      // Room for every step: one per run of compute-side steps, two per
      // exchange step.
      std::uint64_t room = 0;
      for (std::uint64_t i = 0; i < count; ++i) {
        if (std::holds_alternative<Step::Exchange>(lowered[i].value)) {
          room += 2;
        } else if (i == 0 || lowered_step_phase(lowered[i]) != lowered_step_phase(lowered[i - 1])) {
          ++room;
        }
      }
      steps.reserve(room);
      std::uint64_t start = 0;
      while (start < count) {
        const std::uint64_t phase = checked_phase(start);
        std::uint64_t end = start + 1;
        while (end < count && lowered_step_phase(lowered[end]) == phase) ++end;
        if (!std::holds_alternative<Step::Exchange>(lowered[start].value)) {
          const std::uint64_t local_index = sink.size();
          source.phase_compute(sink.next(), program.tile, local_index, phase);
          boundaries[end - 1].after_step = true;
        } else {
          for (std::uint64_t i = start; i < end; ++i) {
            if (!std::holds_alternative<Step::Exchange>(lowered[i].value)) {
              unreachable("one phase lowered to mixed step kinds");
            }
            source.append_exchange(program, sink, boundaries, i, true);
          }
        }
        start = end;
      }
      sink.finish();
      return;
    }
  }
  throw_unknown_granularity(granularity);
}

}  // namespace quarn_runtime::detail
