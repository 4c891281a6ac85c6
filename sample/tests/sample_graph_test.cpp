// The chip-scale sample graph: deterministic, at its default size as large as
// promised, and within the rules every compiled graph keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <quarn/quarn.hpp>
#include <quarn/sample/sample_graph.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_sample::SampleGraph;
using quarn_sample::SampleOptions;
using quarn_sample::SampleTile;

// Built on the first call and then shared by the tests that use the default size, so the full-size
// graph is made once per run. The const reference keeps one test from altering what the next one
// sees.
const SampleGraph& default_sample() {
  static const SampleGraph sample = quarn_sample::make_sample_graph({});
  return sample;
}

// The index is not checked here, so callers must first make sure that `phase` is below
// `schedule.phases.size()`.
bool is_exchange(const Schedule& schedule, std::uint64_t phase) {
  return std::holds_alternative<Phase::Exchange>(schedule.phases[phase].value);
}

using ScheduledCommands = std::vector<std::pair<std::uint64_t, const quarn_compiler::KernelCommand*>>;

// The first broken rule of one tile's program, or an empty text. `scheduled`
// lists the schedule's commands of the tile with their phases, in order.
std::string program_problem(const Schedule& schedule, const SampleTile& tile, std::uint16_t logical,
                            const ScheduledCommands& scheduled) {
  const auto& steps = tile.program.steps;
  const std::string where = "tile " + std::to_string(logical) + " step ";
  if (tile.program.tile != logical)
    return "tile " + std::to_string(logical) + " has a program for another tile";
  // Marks each phase that some step names. A tile needs at least one step in every phase, even one
  // where it only idles, and the search after the loop finds gaps.
  std::vector<bool> seen(schedule.phases.size(), false);
  std::uint64_t previous = 0;
  std::uint64_t exchange_steps = 0;
  std::size_t commands = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    const std::uint64_t phase = quarn_runtime::lowered_step_phase(step);
    const std::string at = where + std::to_string(i);
    // This bounds check has to come first, because `seen` and `is_exchange` below index by `phase`
    // unchecked.
    if (phase >= schedule.phases.size()) return at + " names no phase";
    if (i > 0 && phase < previous) return at + " goes back to an earlier phase";
    // Must be worked out before `previous` is overwritten. Steps in phases 0, 0, 1 give true,
    // false, true.
    const bool new_phase = i == 0 || phase != previous;
    previous = phase;
    seen[phase] = true;
    const bool exchange_step = std::holds_alternative<LoweredTileStep::Exchange>(step.value);
    // Once the kinds agree, the `std::get` calls below cannot hit the wrong alternative: an
    // exchange step that stays in its phase follows a step that passed this same test, and a step
    // that gets past the exchange branch belongs to a compute phase.
    if (exchange_step != is_exchange(schedule, phase)) return at + " has the wrong kind for its phase";
    if (const auto* exchange = std::get_if<LoweredTileStep::Exchange>(&step.value)) {
      // Epochs count up from 0 within a phase and start again in the next one. Two exchange steps
      // in phase 4 must carry epochs 0 and 1, and the first exchange step of phase 6 carries 0
      // again.
      const std::uint64_t expected_epoch =
          new_phase ? 0 : std::get<LoweredTileStep::Exchange>(steps[i - 1].value).epoch + 1;
      if (exchange->epoch != expected_epoch) return at + " has epoch out of order";
      if (!exchange->row || exchange->row->empty()) return at + " has an empty row";
      ++exchange_steps;
      continue;
    }
    const auto& compute_phase = std::get<Phase::Compute>(schedule.phases[phase].value);
    if (const auto* idle = std::get_if<LoweredTileStep::IdleCompute>(&step.value)) {
      if (idle->op != compute_phase.op) return at + " idles for another op";
      // An idle step is accepted only as the first step of its phase, so it can neither follow a
      // command nor be repeated.
      if (!new_phase) return at + " idles after other steps of its phase";
      continue;
    }
    const auto& command = std::get<LoweredTileStep::Compute>(step.value).command;
    if (command.op != compute_phase.op) return at + " runs a command of another op";
    if (command.inputs.size() != command.input_addresses.size()) return at + " has unpaired input addresses";
    // The lowered command is the schedule's next command of this tile.
    if (commands >= scheduled.size()) return at + " runs a command the schedule does not have";
    // Taking the scheduled commands strictly in sequence means that a dropped, repeated or
    // reordered command shows up as a mismatch here or as a wrong count after the loop. The phase
    // is compared too, so a command moved to another phase of the same op is still caught.
    const auto& [scheduled_phase, original] = scheduled[commands++];
    if (scheduled_phase != phase || original->output != command.output ||
        original->inputs != command.inputs || original->arguments != command.arguments ||
        original->specialization != command.specialization || original->metadata != command.metadata) {
      return at + " does not match the schedule's command";
    }
  }
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) return where + "list misses a phase";
  // The loop already stops at a surplus command, so this catches the opposite case, where the
  // steps run out before the schedule's commands do.
  if (commands != scheduled.size()) return where + "list misses scheduled commands";
  // Each exchange step has its own plan address, whether or not its row is active. A phase lowered
  // to two epochs therefore needs two.
  if (tile.plan_addresses.size() != exchange_steps)
    return where + "list has the wrong number of plan addresses";
  for (std::size_t i = 0; i < tile.plan_addresses.size(); ++i) {
    const std::uint32_t address = tile.plan_addresses[i];
    // Addresses are multiples of 4, start no lower than the plan base and rise strictly, so two
    // steps cannot share one. The rising order also makes the last entry the highest, which
    // `expect_allocations_valid` relies on.
    if (address % 4 != 0 || address < quarn_sample::SAMPLE_PLAN_BASE ||
        (i > 0 && address <= tile.plan_addresses[i - 1])) {
      return where + "list has a misplaced plan address";
    }
  }
  for (const auto& region : tile.template_regions) {
    for (std::size_t i = 0; i < region.phase_instances.size(); ++i) {
      const auto& instance = region.phase_instances[i];
      // Instances are half-open, non-empty phase ranges that join without a gap: [2, 5) may be
      // followed by [5, 8) but not by [6, 8). An `end` equal to the number of phases is allowed.
      if (instance.start >= instance.end || instance.end > schedule.phases.size() ||
          (i > 0 && region.phase_instances[i - 1].end != instance.start)) {
        return where + "list has a broken template region";
      }
    }
  }
  return {};
}

// The phase steps keep every rule of a lowered program on every tile.
void expect_programs_keep_the_rules(const SampleGraph& sample) {
  const Schedule& schedule = sample.graph.schedule;
  // Checked before the loop below, which indexes `sample.tiles` by every tile number under
  // `tile_count`.
  ASSERT_EQ(sample.tiles.size(), schedule.tile_count);
  std::vector<ScheduledCommands> scheduled(schedule.tile_count);
  for (std::uint64_t phase = 0; phase < schedule.phases.size(); ++phase) {
    if (const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[phase].value)) {
      for (const auto& command : compute->commands) {
        ASSERT_LT(command.tile, schedule.tile_count);
        // Phases are visited in ascending order, so each tile's list comes out in the order
        // `program_problem` expects. The pointers refer into `sample` and are valid only while it
        // lives.
        scheduled[command.tile].emplace_back(phase, &command);
      }
    }
  }
  for (std::uint16_t t = 0; t < schedule.tile_count; ++t) {
    const std::string problem = program_problem(schedule, sample.tiles[t], t, scheduled[t]);
    // Comparing the text with an empty string makes a failure print the broken rule itself, and
    // the first tile with a problem ends the loop.
    ASSERT_EQ(problem, "");
  }
}

// Allocations lie in tile memory above the reserved ranges and the exchange
// plans, never overlap on a tile while both are live (live ranges are taken as
// inclusive), and bindings cover Home allocations of their tile.
void expect_allocations_valid(const SampleGraph& sample) {
  const Schedule& schedule = sample.graph.schedule;
  std::vector<std::vector<const Allocation*>> per_tile(schedule.tile_count);
  for (const Allocation& allocation : schedule.allocations) {
    ASSERT_LT(allocation.tile, schedule.tile_count);
    ASSERT_LE(allocation.live_from, allocation.live_until);
    // `live_until` is the last live phase, not one past it, so it must itself be a valid phase
    // index.
    ASSERT_LT(allocation.live_until, schedule.phases.size());
    ASSERT_GE(allocation.address, 0x60000u);
    // The sum is taken in 64 bits so that it cannot wrap at 32 bits and slip under the limit.
    ASSERT_LE(std::uint64_t{allocation.address} + allocation.size, quarn_sample::SAMPLE_MEMORY_END);
    // A staging buffer becomes live in the exchange phase it belongs to, and a compute phase must
    // come directly after that exchange. The range check on `phase + 1` has to precede the lookup.
    if (const auto* staging = std::get_if<AllocationKind::ExchangeStaging>(&allocation.kind.value)) {
      ASSERT_EQ(staging->phase, allocation.live_from);
      ASSERT_TRUE(is_exchange(schedule, staging->phase));
      ASSERT_LT(staging->phase + 1, schedule.phases.size());
      ASSERT_FALSE(is_exchange(schedule, staging->phase + 1));
    }
    per_tile[allocation.tile].push_back(&allocation);
  }
  for (std::uint16_t t = 0; t < schedule.tile_count; ++t) {
    auto& allocations = per_tile[t];
    // Address order lets the overlap search stop early and puts the lowest allocation at the front
    // for the plan check below.
    std::sort(allocations.begin(), allocations.end(),
              [](const Allocation* left, const Allocation* right) { return left->address < right->address; });
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      const Allocation& left = *allocations[i];
      // Only allocations that start before `left` ends can share bytes with it. With `left` at
      // 0x60000 and size 0x100, one at 0x600c0 is compared, while one at 0x60100 ends the search
      // because all later ones start no lower.
      for (std::size_t j = i + 1;
           j < allocations.size() && allocations[j]->address < left.address + left.size; ++j) {
        const Allocation& right = *allocations[j];
        // Sharing bytes is fine when the lifetimes are apart. Phases 2 to 3 and 4 to 6 may reuse
        // memory, but 2 to 4 and 4 to 6 collide, as both are live in phase 4.
        ASSERT_FALSE(left.live_from <= right.live_until && right.live_from <= left.live_until)
            << "tile " << t << ": tensors " << left.tensor << " and " << right.tensor << " overlap at 0x"
            << std::hex << right.address;
      }
    }
    // Plans end below the lowest allocation.
    const auto& tile = sample.tiles[t];
    if (!tile.plan_addresses.empty() && !allocations.empty()) {
      ASSERT_LT(tile.plan_addresses.back(), allocations.front()->address);
    }
  }
  const auto topology = quarn_exchange::Topology::carrow();
  // Binding slices name physical tiles while `per_tile` is indexed by logical ones, so the
  // topology's map is inverted here. Entries left at -1 are physical tiles that this graph does
  // not use, and a binding to one of them fails below.
  std::vector<int> logical_of(topology.tile_count(), -1);
  for (std::uint16_t t = 0; t < schedule.tile_count; ++t) logical_of[topology.logical_to_physical[t]] = t;
  for (const auto* bindings :
       {&sample.graph.host_inputs, &sample.graph.host_outputs, &sample.graph.outputs}) {
    for (const auto& binding : *bindings) {
      for (const auto& slice : binding.slices) {
        ASSERT_LT(slice.tile, logical_of.size());
        const int logical = logical_of[slice.tile];
        ASSERT_GE(logical, 0) << binding.name;
        const auto& allocations = per_tile[static_cast<std::size_t>(logical)];
        const bool covered =
            std::any_of(allocations.begin(), allocations.end(), [&](const Allocation* allocation) {
              // One Home allocation must hold the whole slice. Ending exactly at the allocation's
              // end is allowed, but a slice spread over two neighbouring allocations does not
              // count as covered.
              return std::holds_alternative<AllocationKind::Home>(allocation->kind.value) &&
                     allocation->address <= slice.tile_address &&
                     slice.tile_address + slice.size <= std::uint64_t{allocation->address} + allocation->size;
            });
        ASSERT_TRUE(covered) << binding.name << " on physical tile " << slice.tile;
      }
    }
  }
}

TEST(SampleGraph, SameSeedGivesTheSameGraph) {
  const SampleOptions options{.tiles = 96, .layers = 3, .seed = 7};
  const SampleGraph first = quarn_sample::make_sample_graph(options);
  const SampleGraph second = quarn_sample::make_sample_graph(options);
  EXPECT_EQ(first.graph, second.graph);
  ASSERT_EQ(first.tiles.size(), second.tiles.size());
  for (std::size_t t = 0; t < first.tiles.size(); ++t) {
    EXPECT_EQ(first.tiles[t].program, second.tiles[t].program);
    EXPECT_EQ(first.tiles[t].plan_addresses, second.tiles[t].plan_addresses);
    EXPECT_EQ(first.tiles[t].template_regions, second.tiles[t].template_regions);
  }
  SampleOptions other = options;
  other.seed = 8;
  // A different seed has to change the graph; without this, a generator that ignored the seed
  // would still pass the comparisons above.
  EXPECT_NE(quarn_sample::make_sample_graph(other).graph, first.graph);
}

TEST(SampleGraph, DefaultSizeKeepsEveryTileBusy) {
  const SampleGraph& sample = default_sample();
  const Schedule& schedule = sample.graph.schedule;
  EXPECT_EQ(schedule.tile_count, 1472);
  ASSERT_EQ(sample.tiles.size(), 1472u);
  // Spread over 1472 tiles, this comes to about 136 allocations per tile on average.
  EXPECT_GE(schedule.allocations.size(), 200000u);
  for (const SampleTile& tile : sample.tiles) {
    const auto& steps = tile.program.steps;
    const auto computes = std::count_if(steps.begin(), steps.end(), [](const LoweredTileStep& step) {
      return std::holds_alternative<LoweredTileStep::Compute>(step.value);
    });
    // Idle steps are a different alternative and are not counted, so a tile that only idles or
    // exchanges fails.
    EXPECT_GT(computes, 0) << "tile " << tile.program.tile;
    // Fatal on mismatch because the next line indexes the first region.
    ASSERT_EQ(tile.template_regions.size(), 1u);
    EXPECT_EQ(tile.template_regions[0].phase_instances.size(), 8u);
  }
  // The graph has both kinds of allocation, idle steps and idle exchange rows,
  // and exchange phases lowered to two epochs.
  EXPECT_TRUE(
      std::any_of(schedule.allocations.begin(), schedule.allocations.end(), [](const Allocation& allocation) {
        return std::holds_alternative<AllocationKind::ExchangeStaging>(allocation.kind.value);
      }));
  std::size_t idle_compute = 0, idle_rows = 0, second_epochs = 0;
  for (const SampleTile& tile : sample.tiles) {
    for (const auto& step : tile.program.steps) {
      idle_compute += std::holds_alternative<LoweredTileStep::IdleCompute>(step.value);
      if (const auto* exchange = std::get_if<LoweredTileStep::Exchange>(&step.value)) {
        idle_rows += !quarn_runtime::exchange_row_active(exchange->row);
        // Epochs start at 0 and rise by one within a phase, so a step with epoch 1 shows that its
        // phase has at least two.
        second_epochs += exchange->epoch == 1;
      }
    }
  }
  EXPECT_GT(idle_compute, 0u);
  EXPECT_GT(idle_rows, 0u);
  EXPECT_GT(second_epochs, 0u);
}

TEST(SampleGraph, DefaultSizeKeepsTheRules) {
  expect_programs_keep_the_rules(default_sample());
  expect_allocations_valid(default_sample());
}

// Each option set listed in the instantiation below becomes a separate test with its own freshly
// built graph.
class SampleGraphShapes : public testing::TestWithParam<SampleOptions> {};

TEST_P(SampleGraphShapes, KeepTheRules) {
  const SampleGraph sample = quarn_sample::make_sample_graph(GetParam());
  EXPECT_EQ(sample.graph.schedule.tile_count, GetParam().tiles);
  expect_programs_keep_the_rules(sample);
  expect_allocations_valid(sample);
}

// Fields not named keep their defaults. The sets run from a single tile with one layer up to all
// 1472 tiles with other block sizes, and include gathers from one source and a single reduction
// step.
INSTANTIATE_TEST_SUITE_P(
    Options, SampleGraphShapes,
    testing::Values(
        SampleOptions{.tiles = 1, .layers = 1}, SampleOptions{.tiles = 2, .layers = 2, .seed = 3},
        SampleOptions{.tiles = 45, .layers = 3, .seed = 11, .gather_sources = 5, .reduction_steps = 2},
        SampleOptions{.tiles = 100, .layers = 5, .seed = 5, .gather_sources = 1, .reduction_steps = 1},
        SampleOptions{.tiles = 1472, .layers = 2, .seed = 2, .block_rows = 32, .block_columns = 64}));

TEST(SampleGraph, RejectsOptionsOutOfRange) {
  // Each case changes one field and leaves the rest at their defaults, so the exception must come
  // from that field. The value 1473 is one more than the 1472 tiles accepted above.
  const SampleOptions cases[] = {
      {.tiles = 0},          {.tiles = 1473},        {.layers = 0},   {.weight_bytes = 100},
      {.gather_sources = 0}, {.reduction_steps = 0}, {.layers = 400},
  };
  for (const SampleOptions& options : cases) {
    EXPECT_THROW(quarn_sample::make_sample_graph(options), std::invalid_argument)
        << options.tiles << " tiles, " << options.layers << " layers";
  }
}

}  // namespace
