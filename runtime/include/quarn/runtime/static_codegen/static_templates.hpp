// Static template planning: repeated phase ranges of one tile program become
// shared static templates that run once per instance.
//
// A `StaticTemplateRegion` names each instance by its range of global phase
// numbers. Instances are aligned by global phase, not by step position:
// relative phase k of the template is each instance's first phase plus k, and
// the steps the instances have in that phase are matched. Exchange epochs are
// matched by position; an exchange that is active in one instance and idle in
// another becomes a per-instance flag. Kernel calls are matched by position
// too (see template_compute_step.hpp); a phase without any call becomes one
// `Idle` step. Per-instance values go into the template's record table
// (template_records.hpp), whose rows are laid out with their patches at the
// cursor (template_patch.hpp).
//
// Exchange plan inputs are paired with the program's `Exchange` steps in step
// order: entry n belongs to the n-th `Exchange` step; compute-side steps take
// no entry. Shorter lists leave the last exchange steps without an address or
// patch; longer lists are errors (checked even without regions).
//
// The cursor is the next free tile address. Each region's records and patches
// are placed from it in region order, and the advanced cursor is returned;
// without regions it is returned unchanged, even when unaligned. The shared
// word list is not placed: `shared_address` is always 0.
//
// Cost: linear in the program's size plus, per region, the instances times the
// phases per instance (for a program whose step phases never decrease, which
// every lowered program satisfies).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/runtime/address.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_codegen/static_template_step.hpp"
#include "quarn/runtime/static_codegen/template_patch.hpp"
#include "quarn/runtime/static_codegen/template_records.hpp"
#include "quarn/runtime/static_template_region.hpp"

namespace quarn_runtime::static_codegen {

// The sender patch of one exchange: store `instruction` at `word_address`,
// which is word `word_offset` of the exchange's plan.
struct StaticPlanPatch {
  std::uint32_t word_address = 0;
  std::uint16_t word_offset = 0;
  std::uint32_t instruction = 0;
  bool operator==(const StaticPlanPatch&) const = default;
};

// One planned template. Per-instance lists have one entry per instance; every
// instance uses the same record area, so the record addresses are all equal.
struct StaticTemplatePlan {
  std::string name;
  std::vector<IndexRange> instance_steps;
  std::vector<std::uint32_t> record_addresses;
  std::vector<std::uint32_t> record_secondary_addresses;
  std::uint16_t record_split = 0;
  std::vector<std::vector<StaticTemplateRecordWord>> records;
  std::vector<std::uint32_t> patch_addresses;
  std::vector<StaticTemplatePatch> patches;
  std::uint32_t shared_address = 0;
  std::vector<StaticTemplateRecordWord> shared;
  std::vector<StaticTemplateStep> steps;
  bool operator==(const StaticTemplatePlan&) const = default;
};

struct StaticTemplatePlans {
  std::vector<StaticTemplatePlan> plans;
  std::uint32_t cursor = 0;
  bool operator==(const StaticTemplatePlans&) const = default;
};

// Plans one template per region, in region order.
//
// Errors, in the order checked ({} = region name, relative phase):
// - "unused exchange plan while planning static templates": more plan
//   addresses than `Exchange` steps;
// - "unused exchange plan patch while planning static templates": more plan
//   patch entries (present or absent) than `Exchange` steps;
// then for each region in turn:
// - "template {} requires at least two instances";
// - the errors of `phase_range_to_step_range`, instance by instance;
// - "template {} instances must be ordered, contiguous, and non-overlapping":
//   the region starts before the previous region's end, or an instance's steps
//   do not end where the next instance's begin;
// - "template {} instances have different phase counts";
// - per relative phase: "template {} changes phase kind in phase {}" (some
//   instance has exchange steps and another compute steps, or none while
//   another has exchange steps), "template {} changes exchange epoch count in
//   phase {}", "template exchange has no plan address", and the errors of
//   `plan_template_compute_step` and of the record table;
// - the layout errors of `layout_template_records`.
[[nodiscard]] Result<StaticTemplatePlans> plan_static_templates(
    const quarn_compiler::LoweredTileProgram& program, const std::vector<std::uint32_t>& plan_addresses,
    const std::vector<std::optional<StaticPlanPatch>>& plan_patches,
    const std::vector<StaticTemplateRegion>& regions, std::uint32_t cursor);

// The steps a half-open range of phase numbers covers: from the first step
// whose phase is at least `phases.start` to the first whose phase is at least
// `phases.end`. Errors: "static template phase range is empty" (start not
// below end); "static template phase range does not map to contiguous tile
// steps" (no step in the range, or a step in between lies outside it).
[[nodiscard]] Result<IndexRange> phase_range_to_step_range(const quarn_compiler::LoweredTileProgram& program,
                                                           IndexRange phases);

// The phase of a step, by the shared step phase rule (`lowered_step_phase`).
std::uint64_t step_phase(const quarn_compiler::LoweredTileStep& step);

}  // namespace quarn_runtime::static_codegen
