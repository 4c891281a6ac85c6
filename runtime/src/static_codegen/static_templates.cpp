/*
 * Turns regions of a tile program that repeat a group of phases into templates: one step list per
 * region, plus records for the values of its instances. Plan addresses and patches are first
 * paired with the program's exchange steps, then the regions are planned one after another. Within
 * a region, all instances are walked side by side, phase by phase, and the steps at the same
 * relative phase are merged by the exchange or the compute planner. The end of the last region and
 * the record cursor are carried from region to region, so regions must come in program order. The
 * first error ends the planning and is returned in place of the plans.
 */
#include "quarn/runtime/static_codegen/static_templates.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "quarn/runtime/lowered_rules.hpp"
#include "quarn/runtime/static_codegen/template_compute_step.hpp"

namespace quarn_runtime::static_codegen {

namespace {

using quarn_compiler::LoweredComputeCommand;
using quarn_compiler::LoweredTileProgram;
using quarn_compiler::LoweredTileStep;

// The step phase of every step of a program, computed once per call, and
// whether they never decrease (true for every lowered program; then a phase
// range is found by binary search).
struct StepPhases {
  std::vector<std::uint64_t> phases;
  bool nondecreasing = true;
};

StepPhases step_phases(const LoweredTileProgram& program) {
  StepPhases result;
  result.phases.reserve(program.steps.size());
  for (const auto& step : program.steps) {
    const std::uint64_t phase = step_phase(step);
    // Comparing with the previous step alone is enough: if no neighbouring pair decreases, the
    // whole list is sorted, which the binary search relies on.
    if (!result.phases.empty() && phase < result.phases.back()) result.nondecreasing = false;
    result.phases.push_back(phase);
  }
  return result;
}

// Maps a half-open phase range to a half-open step range. With step phases 0, 0, 1, 2, 2 the
// phases {1, 3} give the steps {2, 5}. A range in which no step falls is an error, not an empty
// result.
Result<IndexRange> map_phase_range(const StepPhases& index, IndexRange phases) {
  if (phases.start >= phases.end) return fail("static template phase range is empty");
  const auto& p = index.phases;
  const auto not_contiguous = [] {
    return fail("static template phase range does not map to contiguous tile steps");
  };
  std::size_t start = 0;
  std::size_t end = 0;
  if (index.nondecreasing) {
    // Every step between the two bounds then lies inside the range.
    start = static_cast<std::size_t>(std::lower_bound(p.begin(), p.end(), phases.start) - p.begin());
    end = static_cast<std::size_t>(std::lower_bound(p.begin(), p.end(), phases.end) - p.begin());
    if (start == end) return not_contiguous();
  } else {
    // Index of the first step whose phase is at least `bound`, or the step count if there is none.
    // Since the range's end is above its start, the second index found is never below the first.
    const auto at_least = [&](std::uint64_t bound) {
      return static_cast<std::size_t>(
          std::find_if(p.begin(), p.end(), [bound](std::uint64_t phase) { return phase >= bound; }) -
          p.begin());
    };
    start = at_least(phases.start);
    end = at_least(phases.end);
    if (start == end) return not_contiguous();
    // Without sorted phases the bounds prove nothing about the steps between them. Phases 1, 0, 2
    // with the range {1, 3} give the steps 0 to 3, and the phase 0 in the middle makes the range
    // fail.
    for (std::size_t i = start; i < end; ++i) {
      if (p[i] < phases.start || p[i] >= phases.end) return not_contiguous();
    }
  }
  return IndexRange{start, end};
}

std::string region_message(std::string_view name, std::string_view rest) {
  std::string message = "template ";
  message += name;
  message += rest;
  return message;
}

std::string phase_message(std::string_view name, std::string_view rest, std::uint64_t relative_phase) {
  return region_message(name, rest) + std::to_string(relative_phase);
}

// What plan step 1 paired with each step of the program.
struct ExchangePlans {
  std::vector<std::optional<std::uint32_t>> addresses;  // per step
  std::vector<const StaticPlanPatch*> patches;          // per step; null without a patch
};

// Everything one region's planning needs besides its own lists.
struct RegionContext {
  const LoweredTileProgram& program;
  const ExchangePlans& plans;
  std::string_view name;
  TemplateRecords& records;
  std::vector<StaticTemplateStep>& steps;
};

// Merges the exchange steps of one relative phase: the n-th exchange of each instance becomes the
// n-th template step. `lists` must have an entry per instance and hold only indices of exchange
// steps, because `std::get` below throws on any other kind; `plan_region` ensures both.
Result<void> plan_exchange_steps(RegionContext& region,
                                 const std::vector<std::span<const std::uint64_t>>& lists,
                                 std::uint64_t relative_phase) {
  const std::size_t epoch_count = lists.front().size();
  for (const auto& list : lists) {
    if (list.size() != epoch_count) {
      return fail(phase_message(region.name, " changes exchange epoch count in phase ", relative_phase));
    }
  }
  const std::size_t instances = lists.size();
  for (std::size_t epoch = 0; epoch < epoch_count; ++epoch) {
    std::vector<std::uint64_t> step_indices(instances);
    std::vector<const StaticPlanPatch*> sender_patches(instances);
    for (std::size_t i = 0; i < instances; ++i) {
      step_indices[i] = lists[i][epoch];
      sender_patches[i] = region.plans.patches[static_cast<std::size_t>(step_indices[i])];
    }

    std::optional<std::uint16_t> sender_word_offset;
    bool dynamic_sender_offset = false;
    for (const auto* patch : sender_patches) {
      if (patch == nullptr) continue;
      // The first patch found sets the offset and later ones are compared with it. Offsets 3 and 3
      // leave only the common offset; 3 and 5 keep 3 in the step but also mark it dynamic, which
      // adds the address column below. Instances without a patch do not take part.
      if (!sender_word_offset) {
        sender_word_offset = patch->word_offset;
      } else if (patch->word_offset != *sender_word_offset) {
        dynamic_sender_offset = true;
      }
    }

    // Per-instance patch field, 0 for an instance without a patch.
    const auto patch_column = [&](auto field) {
      std::vector<std::uint32_t> column;
      column.reserve(instances);
      for (const auto* patch : sender_patches) column.push_back(patch != nullptr ? field(*patch) : 0u);
      return column;
    };

    StaticTemplateStep::Exchange step;
    step.sender_word_offset = sender_word_offset;
    // One offset cannot serve instances that patch different words, so the step also gets the word
    // address of each instance.
    if (dynamic_sender_offset) {
      auto value =
          region.records.values(patch_column([](const StaticPlanPatch& p) { return p.word_address; }));
      if (!value) return std::unexpected(value.error());
      step.sender_address = *value;
    }
    // The offset is set exactly when at least one instance has a patch. If none has, both sender
    // fields stay empty and no column is recorded.
    if (sender_word_offset) {
      auto value =
          region.records.values(patch_column([](const StaticPlanPatch& p) { return p.instruction; }));
      if (!value) return std::unexpected(value.error());
      step.sender_instruction = *value;
    }

    std::vector<std::uint32_t> plan_addresses;
    plan_addresses.reserve(instances);
    for (std::uint64_t index : step_indices) {
      const auto& address = region.plans.addresses[static_cast<std::size_t>(index)];
      // Pairing tolerates a short address list; a missing address becomes an error only here, for
      // an exchange that a region really uses.
      if (!address) return fail("template exchange has no plan address");
      plan_addresses.push_back(*address);
    }
    auto plan_address = region.records.values(std::move(plan_addresses));
    if (!plan_address) return std::unexpected(plan_address.error());
    step.plan_address = *plan_address;

    // Activity is recorded per instance, so an exchange active in one instance and inactive in
    // another still fits the same template step.
    std::vector<std::uint32_t> actives;
    actives.reserve(instances);
    for (std::uint64_t index : step_indices) {
      const auto& exchange =
          std::get<LoweredTileStep::Exchange>(region.program.steps[static_cast<std::size_t>(index)].value);
      actives.push_back(exchange_row_active(exchange.row) ? 1u : 0u);
    }
    auto active = region.records.values(std::move(actives));
    if (!active) return std::unexpected(active.error());
    step.active = *active;

    region.steps.emplace_back(std::move(step));
  }
  return {};
}

// Merges the compute steps of one relative phase by position: the n-th command of each instance
// goes into the n-th template step. Idle steps in `lists` are dropped first, so they do not shift
// the positions.
Result<void> plan_compute_steps(RegionContext& region,
                                const std::vector<std::span<const std::uint64_t>>& lists,
                                std::uint64_t relative_phase) {
  std::vector<std::vector<const LoweredComputeCommand*>> commands(lists.size());
  std::size_t command_count = 0;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (std::uint64_t index : lists[i]) {
      const auto& step = region.program.steps[static_cast<std::size_t>(index)];
      if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value)) {
        commands[i].push_back(&compute->command);
      }
    }
    // The longest list decides the number of steps. Instances with 2 and 1 commands give two
    // template steps, and the second has no command from the shorter instance; the lists are
    // therefore passed on whole, not indexed here.
    command_count = std::max(command_count, commands[i].size());
  }
  // A phase in which no instance computes still leaves one idle step in the template.
  if (command_count == 0) {
    region.steps.emplace_back(StaticTemplateStep::Idle{});
    return {};
  }
  for (std::size_t command_index = 0; command_index < command_count; ++command_index) {
    auto step =
        plan_template_compute_step(commands, command_index, region.records, region.name, relative_phase);
    if (!step) return std::unexpected(step.error());
    region.steps.push_back(std::move(*step));
  }
  return {};
}

// Plans one region. `previous_end` and `cursor` are read and then advanced: the first keeps this
// region behind the one before it, the second is where its records are laid out.
Result<StaticTemplatePlan> plan_region(const LoweredTileProgram& program, const StepPhases& phases,
                                       const ExchangePlans& plans, const StaticTemplateRegion& region,
                                       std::uint64_t& previous_end, std::uint32_t& cursor) {
  const auto& instances = region.phase_instances;
  if (instances.size() < 2) return fail(region_message(region.name, " requires at least two instances"));

  std::vector<IndexRange> instance_steps;
  instance_steps.reserve(instances.size());
  for (const auto& range : instances) {
    auto steps = map_phase_range(phases, range);
    if (!steps) return std::unexpected(steps.error());
    instance_steps.push_back(*steps);
  }

  // A gap before the region is allowed, but none between its instances: step ranges {4, 8} and {8,
  // 12} pass, {4, 8} and {9, 12} do not. The check is on steps, so phases that hold no step do not
  // count as a gap.
  bool ordered = instance_steps.front().start >= previous_end;
  for (std::size_t i = 0; ordered && i + 1 < instance_steps.size(); ++i) {
    ordered = instance_steps[i].end == instance_steps[i + 1].start;
  }
  if (!ordered) {
    return fail(region_message(region.name, " instances must be ordered, contiguous, and non-overlapping"));
  }

  // Only the number of phases must agree here; step counts are compared later, phase by phase. The
  // subtraction cannot wrap, since `map_phase_range` has already refused ranges whose end is not
  // above their start.
  const std::uint64_t phase_count = instances.front().end - instances.front().start;
  for (const auto& range : instances) {
    if (range.end - range.start != phase_count) {
      return fail(region_message(region.name, " instances have different phase counts"));
    }
  }

  // Each instance's step indices ordered by phase, then by index (so steps of
  // one phase keep their order). Lowered programs are already in that order.
  std::vector<std::vector<std::uint64_t>> ordered_steps(instances.size());
  for (std::size_t i = 0; i < instances.size(); ++i) {
    auto& list = ordered_steps[i];
    list.reserve(static_cast<std::size_t>(instance_steps[i].end - instance_steps[i].start));
    for (std::uint64_t s = instance_steps[i].start; s < instance_steps[i].end; ++s) list.push_back(s);
    if (!phases.nondecreasing) {
      // `std::sort` is not stable, so the index decides between steps of equal phase.
      std::sort(list.begin(), list.end(), [&](std::uint64_t left, std::uint64_t right) {
        const auto left_phase = phases.phases[static_cast<std::size_t>(left)];
        const auto right_phase = phases.phases[static_cast<std::size_t>(right)];
        return left_phase != right_phase ? left_phase < right_phase : left < right;
      });
    }
  }

  // One set of records serves all phases of the region. `context` refers to it and to `steps`, so
  // both must stay in place until the phase loop is done.
  TemplateRecords records(instances.size());
  std::vector<StaticTemplateStep> steps;
  RegionContext context{program, plans, region.name, records, steps};
  // For each instance, the position in its ordered list of the first step not yet taken. It only
  // moves forward, so the whole walk is linear in the number of steps.
  std::vector<std::size_t> positions(instances.size(), 0);
  std::vector<std::span<const std::uint64_t>> lists(instances.size());
  for (std::uint64_t relative_phase = 0; relative_phase < phase_count; ++relative_phase) {
    // Both start true and are cleared by what is found, so an instance that mixes exchanges with
    // other steps in one phase clears both and the region is refused.
    bool all_exchange = true;
    bool all_compute = true;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      // Every step of the instance lies in its phase range, so the steps of
      // this phase are the next run of equal phases.
      const std::uint64_t phase = instances[i].start + relative_phase;
      const auto& list = ordered_steps[i];
      std::size_t end = positions[i];
      while (end < list.size() && phases.phases[static_cast<std::size_t>(list[end])] == phase) {
        const auto& step = program.steps[static_cast<std::size_t>(list[end])];
        if (std::holds_alternative<LoweredTileStep::Exchange>(step.value)) {
          all_compute = false;
        } else {
          // Idle steps land here too and count as the compute kind.
          all_exchange = false;
        }
        ++end;
      }
      // An instance with no step in this phase cannot match an exchange, but it may stand beside
      // computing ones as an empty list. If all instances are empty, the phase is planned as
      // compute and becomes idle.
      if (end == positions[i]) all_exchange = false;
      // The span points into `ordered_steps`, which is not changed after the sort, so it stays
      // valid while the phase is planned.
      lists[i] = std::span<const std::uint64_t>(list.data() + positions[i], end - positions[i]);
      positions[i] = end;
    }
    Result<void> planned;
    if (all_exchange) {
      planned = plan_exchange_steps(context, lists, relative_phase);
    } else if (all_compute) {
      planned = plan_compute_steps(context, lists, relative_phase);
    } else {
      return fail(phase_message(region.name, " changes phase kind in phase ", relative_phase));
    }
    if (!planned) return std::unexpected(planned.error());
  }
  previous_end = instance_steps.back().end;

  // Runs after the last phase, because only then are the rows complete. The rows are moved into
  // the plan further down, so the layout has to read them before that.
  auto layout = layout_template_records(records.rows, cursor);
  if (!layout) return std::unexpected(layout.error());
  cursor = layout->cursor;

  // Every instance is given the same primary and the same secondary record address; the vectors
  // only repeat them once per instance.
  return StaticTemplatePlan{
      .name = region.name,
      .instance_steps = std::move(instance_steps),
      .record_addresses = std::vector<std::uint32_t>(instances.size(), layout->primary_address),
      .record_secondary_addresses = std::vector<std::uint32_t>(instances.size(), layout->secondary_address),
      .record_split = layout->record_split,
      .records = std::move(records.rows),
      .patch_addresses = std::move(layout->patch_addresses),
      .patches = std::move(layout->patches),
      .shared_address = 0,
      .shared = std::move(records.shared),
      .steps = std::move(steps),
  };
}

}  // namespace

std::uint64_t step_phase(const LoweredTileStep& step) { return lowered_step_phase(step); }

// Works out the phases of the whole program on each call, so its cost grows with the program even
// for a small range; `plan_static_templates` computes them once and shares them between regions.
Result<IndexRange> phase_range_to_step_range(const LoweredTileProgram& program, IndexRange phases) {
  return map_phase_range(step_phases(program), phases);
}

Result<StaticTemplatePlans> plan_static_templates(
    const LoweredTileProgram& program, const std::vector<std::uint32_t>& plan_addresses,
    const std::vector<std::optional<StaticPlanPatch>>& plan_patches,
    const std::vector<StaticTemplateRegion>& regions, std::uint32_t cursor) {
  // The n-th exchange step gets the n-th address and the n-th patch. For the steps exchange,
  // compute, exchange, two addresses go to steps 0 and 2, and step 1 stays empty.
  ExchangePlans plans;
  plans.addresses.resize(program.steps.size());
  plans.patches.resize(program.steps.size(), nullptr);
  std::size_t exchange_count = 0;
  for (std::size_t s = 0; s < program.steps.size(); ++s) {
    if (!std::holds_alternative<LoweredTileStep::Exchange>(program.steps[s].value)) continue;
    if (exchange_count < plan_addresses.size()) plans.addresses[s] = plan_addresses[exchange_count];
    if (exchange_count < plan_patches.size() && plan_patches[exchange_count]) {
      // Points into the caller's `plan_patches` without copying, so `plans` must not outlive this
      // call.
      plans.patches[s] = &*plan_patches[exchange_count];
    }
    ++exchange_count;
  }
  // Too few entries are accepted at this point, too many are not: a surplus entry belongs to no
  // step of this program.
  if (plan_addresses.size() > exchange_count) {
    return fail("unused exchange plan while planning static templates");
  }
  if (plan_patches.size() > exchange_count) {
    return fail("unused exchange plan patch while planning static templates");
  }

  StaticTemplatePlans result;
  result.cursor = cursor;
  // Comes after the surplus checks, so these apply even without regions; the cursor is then
  // returned as it was given.
  if (regions.empty()) return result;

  const StepPhases phases = step_phases(program);
  // Zero lets the first region begin at any step.
  std::uint64_t previous_end = 0;
  result.plans.reserve(regions.size());
  for (const auto& region : regions) {
    // `result.cursor` is passed by reference and advanced by the call, so the next region's
    // records are laid out from where this one's ended.
    auto plan = plan_region(program, phases, plans, region, previous_end, result.cursor);
    if (!plan) return std::unexpected(plan.error());
    result.plans.push_back(std::move(*plan));
  }
  return result;
}

}  // namespace quarn_runtime::static_codegen
