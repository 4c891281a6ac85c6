/*
 * Checks a schedule, one tile's lowered program, an executable graph and its template regions, and
 * returns the first broken rule as an error that starts with the path of the offending field.
 * verify_schedule establishes the tile and phase bounds; verify_executable_graph runs it first,
 * whereas verify_lowered_program relies on its caller for that. A program is read step by step
 * with a ProgramCursor, and the n-th compute step in a phase is compared with the n-th command the
 * schedule places on that tile there. TileCommandIndex makes this lookup cheap:
 * index_tile_commands builds it from the schedule and tile_commands reads it.
 */
#include "quarn/runtime/verify.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <variant>

#include "quarn/exchange/topology.hpp"
#include "quarn/runtime/lowered_rules.hpp"
#include "quarn/support/text.hpp"

namespace quarn_runtime {
namespace {

using quarn_compiler::Allocation;
using quarn_compiler::LoweredTileStep;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;

// Kept in 64 bits so that sums and differences with 32-bit addresses are computed in 64 bits and
// cannot wrap before they are compared.
constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
// `live_until` with this value means "live to the end of the schedule".
constexpr std::uint64_t OPEN_END = std::numeric_limits<std::uint64_t>::max();

// Paths are only built for a violation, so the passes stay free of string work.
std::string indexed(std::string path, std::uint64_t index) {
  // Calls nest to reach inner elements: indexed(indexed("schedule.layouts", 2) + ".tiles", 5)
  // gives schedule.layouts[2].tiles[5].
  return path + "[" + std::to_string(index) + "]";
}

using quarn_support::hex;

// A record that breaks a rule of its own (`InvalidInput`), or a program that
// disagrees with the schedule it is verified against (`Mismatch`: the program
// of another graph).
std::unexpected<Error> violation(const std::string& path, const std::string& problem,
                                 ErrorKind kind = ErrorKind::InvalidInput) {
  return fail(kind, path + ": " + problem);
}

std::unexpected<Error> mismatch(const std::string& path, const std::string& problem) {
  return violation(path, problem, ErrorKind::Mismatch);
}

// The kind is left to the caller because the same range error is InvalidInput inside a schedule
// but Mismatch when a program names a tile that its schedule lacks.
std::unexpected<Error> tile_violation(const std::string& path, std::uint64_t tile, std::uint16_t tile_count,
                                      ErrorKind kind = ErrorKind::InvalidInput) {
  return violation(path,
                   "tile " + std::to_string(tile) + " is not below the schedule's tile_count " +
                       std::to_string(tile_count),
                   kind);
}

std::unexpected<Error> phase_violation(const std::string& path, std::uint64_t phase,
                                       std::uint64_t phase_count, ErrorKind kind = ErrorKind::InvalidInput) {
  return violation(path,
                   "phase " + std::to_string(phase) + " is not below the schedule's " +
                       std::to_string(phase_count) + " phases",
                   kind);
}

// Where this is false, callers go on to std::get<Phase::Compute>, so a further kind of phase would
// throw there until those places are extended.
bool is_exchange(const Phase& phase) { return std::holds_alternative<Phase::Exchange>(phase.value); }

std::string kind_name(bool exchange) { return exchange ? "an exchange phase" : "a compute phase"; }

// Tests one allocation against the schedule's tile and phase counts. Both ends of the lifetime are
// inclusive: with 5 phases, 2..4 and 3..3 pass, while a live_until of 5 fails. The caller has
// already bounded tile_count.
Result<void> verify_allocation(const Schedule& schedule, const Allocation& allocation, std::uint64_t index) {
  const std::uint64_t phase_count = schedule.phases.size();
  const auto path = [index](const char* field) {
    return indexed("schedule.allocations", index) + "." + field;
  };
  if (allocation.tile >= schedule.tile_count) {
    return tile_violation(path("tile"), allocation.tile, schedule.tile_count);
  }
  // The exclusive end must itself fit in 32 bits. Address 0xFFFFFFF0 with size 0xF ends at
  // 0xFFFFFFFF and passes; size 0x10 fails. Without the widening to 64 bits the second sum would
  // wrap to 0 and pass.
  if (std::uint64_t{allocation.address} + allocation.size > U32_MAX) {
    return violation(path("size"), "allocation at " + hex(allocation.address) + " of " +
                                       std::to_string(allocation.size) + " bytes ends beyond " +
                                       hex(U32_MAX));
  }
  // In a schedule without phases this rejects every allocation, since no phase number is below 0.
  if (allocation.live_from >= phase_count) {
    return phase_violation(path("live_from"), allocation.live_from, phase_count);
  }
  // OPEN_END is the largest 64-bit value, so an open lifetime can't fail this comparison and needs
  // no exception here.
  if (allocation.live_until < allocation.live_from) {
    return violation(path("live_until"), "phase " + std::to_string(allocation.live_until) +
                                             " is before live_from " + std::to_string(allocation.live_from));
  }
  // OPEN_END has to be excluded by name, as it is far above any real phase count and would
  // otherwise be reported as out of range.
  if (allocation.live_until != OPEN_END && allocation.live_until >= phase_count) {
    return phase_violation(path("live_until"), allocation.live_until, phase_count);
  }
  if (const auto* staging =
          std::get_if<quarn_compiler::AllocationKind::ExchangeStaging>(&allocation.kind.value)) {
    // The bound must be tested before the next check, which uses staging->phase to index the
    // phases.
    if (staging->phase >= phase_count)
      return phase_violation(path("kind.phase"), staging->phase, phase_count);
    if (!is_exchange(schedule.phases[staging->phase])) {
      return violation(path("kind.phase"), "phase " + std::to_string(staging->phase) +
                                               " is a compute phase; a staging buffer receives in an "
                                               "exchange phase");
    }
  }
  return {};
}

// Where a program stands while it is verified: the phase of the last step,
// and within it how many compute steps were matched with the tile's commands
// and the last exchange epoch.
struct ProgramCursor {
  // Only meaningful once any_step is set; before the first step the 0 is a placeholder and not a
  // visit to phase 0.
  std::uint64_t phase = 0;
  bool any_step = false;
  std::size_t computed = 0;
  // Needed beside epoch because 0 is an acceptable first epoch: without the flag, a first epoch of
  // 0 would be refused as not greater than the initial 0.
  bool any_epoch = false;
  std::uint64_t epoch = 0;
};

using CommandEntry = std::pair<std::uint16_t, std::uint32_t>;

// The positions, in their phase, of the commands `index` holds for `tile` in
// compute phase `phase`, in schedule order.
std::span<const CommandEntry> tile_commands(const TileCommandIndex& index, std::uint64_t phase,
                                            std::uint16_t tile) {
  // phase_begin holds one entry more than there are phases, so the entry at phase + 1 is the end
  // of this phase's commands. A phase past the end gives an empty span. The returned span points
  // into index.commands, so the index must outlive it.
  if (phase + 1 >= index.phase_begin.size()) return {};
  const auto begin = index.commands.begin() + static_cast<std::ptrdiff_t>(index.phase_begin[phase]);
  const auto end = index.commands.begin() + static_cast<std::ptrdiff_t>(index.phase_begin[phase + 1]);
  // {tile, 0} is the smallest pair the tile can have, so the search lands on its first command, or
  // on a later tile's entry if it has none. For the sorted entries {1,1}, {3,0}, {3,2} and tile 3
  // the result is {3,0}, {3,2}: positions 0 and 2 of the phase.
  const auto first = std::lower_bound(begin, end, CommandEntry{tile, 0});
  auto last = first;
  while (last != end && last->first == tile) ++last;
  return {first, last};
}

// `text` in double quotes, cut after QUOTE_LIMIT bytes; appended piece by
// piece, as GCC 12's -Wrestrict misfires on "\"" + string.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  out += quarn_support::quoted_cut(text);
  out += '"';
  return out;
}

// The first field in which a lowered command differs from the schedule's
// command it lowers, as (field path, what differs), or an empty field.
std::pair<std::string, std::string> command_difference(const quarn_compiler::LoweredComputeCommand& lowered,
                                                       const quarn_compiler::KernelCommand& scheduled) {
  // Fields are compared in a fixed order and only the first difference is reported. Phase, op and
  // tile are not compared here: verify_step tests the first two itself and uses the tile to select
  // the scheduled command.
  const auto& key = lowered.specialization;
  const auto& expected = scheduled.specialization;
  if (key.operation != expected.operation)
    return {"specialization.operation",
            "kernel " + quoted(key.operation) + " is not " + quoted(expected.operation)};
  if (key.role != expected.role)
    return {"specialization.role", "role " + quoted(key.role) + " is not " + quoted(expected.role)};
  if (key.shape != expected.shape) return {"specialization.shape", "the shape differs"};
  if (key.worker_count != expected.worker_count)
    return {"specialization.worker_count",
            std::to_string(key.worker_count) + " workers are not " + std::to_string(expected.worker_count)};
  if (key.alignment != expected.alignment)
    return {"specialization.alignment",
            "alignment " + std::to_string(key.alignment) + " is not " + std::to_string(expected.alignment)};
  if (lowered.output != scheduled.output)
    return {"output", "tensor " + std::to_string(lowered.output.index) + " is not tensor " +
                          std::to_string(scheduled.output.index)};
  if (lowered.inputs != scheduled.inputs) return {"inputs", "the input tensors differ"};
  if (lowered.arguments != scheduled.arguments) return {"arguments", "the arguments differ"};
  if (lowered.metadata != scheduled.metadata) return {"metadata", "the metadata differs"};
  // The caller tests only the field for emptiness, so every difference above must return a
  // non-empty field path.
  return {};
}

// Checks one step's phase (in range, not below the last one, of the step's
// kind), its op and its input addresses, a compute step against the command
// of the schedule it lowers and an exchange step's epoch; advances `cursor`.
Result<void> verify_step(const Schedule& schedule, const TileCommandIndex& index, std::uint16_t tile,
                         const LoweredTileStep& step, std::uint64_t position, ProgramCursor& cursor) {
  const std::uint64_t phase = lowered_step_phase(step);
  const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value);
  const auto* idle = std::get_if<LoweredTileStep::IdleCompute>(&step.value);
  // Exchange is inferred from the absence of the two compute-side kinds. The code below relies on
  // this when it calls std::get<LoweredTileStep::Exchange> and when it reads idle wherever compute
  // is null.
  const bool exchange = compute == nullptr && idle == nullptr;
  const std::string step_path = indexed("program.steps", position);
  const auto phase_path = [&]() { return step_path + (compute != nullptr ? ".command.phase" : ".phase"); };

  // Has to come before schedule.phases[phase] is read below. It is a Mismatch, since a phase
  // number can be fine in itself and still not exist in this schedule.
  if (phase >= schedule.phases.size())
    return phase_violation(phase_path(), phase, schedule.phases.size(), ErrorKind::Mismatch);
  // An equal phase is accepted, because a tile may have several compute steps or exchange epochs
  // in one phase. Phases 0, 2, 2, 3 pass, while 2 followed by 1 fails.
  if (cursor.any_step && phase < cursor.phase) {
    return violation(phase_path(), "phase " + std::to_string(phase) + " follows phase " +
                                       std::to_string(cursor.phase) +
                                       "; phases must not decrease along a program");
  }
  // Entering another phase clears the count of matched commands and the last epoch, so both start
  // afresh. Epochs 0, 1 in one phase may be followed by epoch 0 in the next.
  if (!cursor.any_step || phase != cursor.phase) cursor = ProgramCursor{.phase = phase, .any_step = true};
  const Phase& scheduled = schedule.phases[phase];
  // After this test the step and the phase are of the same side, which the
  // std::get<Phase::Compute> calls below depend on.
  if (exchange != is_exchange(scheduled)) {
    return mismatch(phase_path(), "phase " + std::to_string(phase) + " is " +
                                      kind_name(is_exchange(scheduled)) + ", but the step is " +
                                      (exchange ? "an exchange step" : "a compute-side step"));
  }
  if (exchange) {
    const std::uint64_t epoch = std::get<LoweredTileStep::Exchange>(step.value).epoch;
    // Epochs may skip numbers but not repeat or go back: 0, 2, 5 passes, while 2, 2 fails.
    if (cursor.any_epoch && epoch <= cursor.epoch) {
      return violation(step_path + ".epoch", "epoch " + std::to_string(epoch) + " follows epoch " +
                                                 std::to_string(cursor.epoch) + " in exchange phase " +
                                                 std::to_string(phase) +
                                                 "; epochs must be unique and increasing within a phase");
    }
    cursor.any_epoch = true;
    cursor.epoch = epoch;
    // An exchange step has no command to match, so it ends here and the rest of the function deals
    // with compute and idle steps only.
    return {};
  }
  const quarn_compiler::OpId op = compute != nullptr ? compute->command.op : idle->op;
  const quarn_compiler::OpId phase_op = std::get<Phase::Compute>(scheduled.value).op;
  if (op != phase_op) {
    return mismatch(step_path + (compute != nullptr ? ".command.op" : ".op"),
                    "op " + std::to_string(op.index) + " is not op " + std::to_string(phase_op.index) +
                        " of compute phase " + std::to_string(phase));
  }
  const auto commands = tile_commands(index, phase, tile);
  const auto& phase_commands = std::get<Phase::Compute>(scheduled.value).commands;
  const std::string placed =
      " on tile " + std::to_string(tile) + " in compute phase " + std::to_string(phase);
  // An idle step states that the tile has no command in this phase, so it is accepted only if the
  // span is empty. Otherwise the message points at the first command that contradicts it; front()
  // is valid there because the span is not empty.
  if (idle != nullptr) {
    if (commands.empty()) return {};
    return mismatch(step_path,
                    "an idle step, but the schedule places " + std::to_string(commands.size()) +
                        (commands.size() == 1 ? " command" : " commands") + placed + " (" +
                        indexed(indexed("schedule.phases", phase) + ".commands", commands.front().second) +
                        ")");
  }
  // Guards the lookup below. If the schedule places two commands on the tile, a third compute step
  // in the phase is reported as "compute step 3".
  if (cursor.computed >= commands.size()) {
    return mismatch(step_path + ".command", "compute step " + std::to_string(cursor.computed + 1) + placed +
                                                ", but the schedule places " +
                                                std::to_string(commands.size()) +
                                                (commands.size() == 1 ? " command" : " commands") + " there");
  }
  // Takes the next command and advances the cursor for the tile's following step. The stored
  // number is a position in the whole phase, not among the tile's own commands: if tile 3 owns
  // positions 0 and 2, its second step is compared with phase_commands[2].
  const std::uint32_t command_index = commands[cursor.computed++].second;
  const auto [field, difference] = command_difference(compute->command, phase_commands[command_index]);
  if (!field.empty()) {
    return mismatch(step_path + ".command." + field,
                    difference + " of " +
                        indexed(indexed("schedule.phases", phase) + ".commands", command_index) +
                        ", the command the schedule places" + placed + " in this place");
  }
  // The inputs already equal the scheduled ones at this point, so a differing count is a
  // contradiction inside the record itself and is reported as InvalidInput, not Mismatch.
  if (compute->command.inputs.size() != compute->command.input_addresses.size()) {
    return violation(step_path + ".command.input_addresses",
                     std::to_string(compute->command.input_addresses.size()) + " addresses for " +
                         std::to_string(compute->command.inputs.size()) + " inputs");
  }
  return {};
}

// Slices name physical tiles, unlike the logical tile numbers in a schedule. used_physical has one
// flag per device tile, set for those that back a logical tile, so its size also serves as the
// device bound.
Result<void> verify_bindings(const std::vector<quarn_package::Binding>& bindings, const char* field,
                             const std::vector<bool>& used_physical, std::uint16_t tile_count) {
  for (std::size_t b = 0; b < bindings.size(); ++b) {
    const auto& slices = bindings[b].slices;
    for (std::size_t s = 0; s < slices.size(); ++s) {
      const std::uint32_t tile = slices[s].tile;
      // The size test must stay on the left, as it protects the element access. Tiles that fail
      // are sorted out below into those outside the device and those on the device but not used by
      // the schedule.
      if (tile < used_physical.size() && used_physical[tile]) continue;
      const std::string path = indexed(indexed(field, b) + ".slices", s) + ".tile";
      if (tile >= used_physical.size()) {
        return violation(path, "physical tile " + std::to_string(tile) + " is not below the device's " +
                                   std::to_string(used_physical.size()) + " tiles");
      }
      return violation(path, "physical tile " + std::to_string(tile) +
                                 " belongs to none of the schedule's logical tiles 0.." +
                                 std::to_string(tile_count - 1));
    }
  }
  return {};
}

}  // namespace

// Bounds every tile number in layouts, phases, allocations and peak_sram, and the phase numbers of
// allocations. tile_count is tested first because all the later tile checks compare against it.
Result<void> verify_schedule(const Schedule& schedule) {
  const std::uint64_t device_tiles = quarn_exchange::CARROW_TILE_COUNT;
  // Zero is refused too, so later code may count on at least one logical tile; verify_bindings
  // prints tile_count - 1 as the last one. The upper bound keeps logical tile numbers within the
  // topology's table in verify_executable_graph.
  if (schedule.tile_count == 0 || schedule.tile_count > device_tiles) {
    return violation("schedule.tile_count", "tile_count " + std::to_string(schedule.tile_count) +
                                                " is not within 1.." + std::to_string(device_tiles) +
                                                ", the tiles of the device");
  }
  const std::uint16_t tile_count = schedule.tile_count;

  for (std::size_t l = 0; l < schedule.layouts.size(); ++l) {
    const auto& tiles = schedule.layouts[l].tiles;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
      if (tiles[t] >= tile_count) {
        return tile_violation(indexed(indexed("schedule.layouts", l) + ".tiles", t), tiles[t], tile_count);
      }
    }
  }

  for (std::size_t p = 0; p < schedule.phases.size(); ++p) {
    const auto& value = schedule.phases[p].value;
    if (const auto* exchange = std::get_if<Phase::Exchange>(&value)) {
      for (std::size_t t = 0; t < exchange->transfers.size(); ++t) {
        const auto& transfer = exchange->transfers[t];
        // Captures by reference and is called only on failure, so transfers in range cost no
        // string building.
        const auto path = [&](const char* field) {
          return indexed(indexed("schedule.phases", p) + ".transfers", t) + "." + field;
        };
        if (transfer.source_tile >= tile_count) {
          return tile_violation(path("source_tile"), transfer.source_tile, tile_count);
        }
        if (transfer.destination_tile >= tile_count) {
          return tile_violation(path("destination_tile"), transfer.destination_tile, tile_count);
        }
      }
    } else {
      const auto& commands = std::get<Phase::Compute>(value).commands;
      for (std::size_t c = 0; c < commands.size(); ++c) {
        if (commands[c].tile >= tile_count) {
          return tile_violation(indexed(indexed("schedule.phases", p) + ".commands", c) + ".tile",
                                commands[c].tile, tile_count);
        }
      }
    }
  }

  for (std::size_t a = 0; a < schedule.allocations.size(); ++a) {
    if (auto checked = verify_allocation(schedule, schedule.allocations[a], a); !checked) return checked;
  }

  for (const auto& [tile, bytes] : schedule.peak_sram) {
    if (tile >= tile_count) {
      // Keys are the map's own, so the path names the key rather than the tile field.
      return tile_violation("schedule.peak_sram." + std::to_string(tile), tile, tile_count);
    }
  }
  return {};
}

// Records, per phase, where its commands begin in one flat list. A compute phase with 3 commands,
// an exchange phase and a compute phase with 2 commands give phase_begin 0, 3, 3, 5.
TileCommandIndex index_tile_commands(const Schedule& schedule) {
  TileCommandIndex index;
  index.phase_begin.reserve(schedule.phases.size() + 1);
  index.phase_begin.push_back(0);
  for (const Phase& phase : schedule.phases) {
    if (const auto* compute = std::get_if<Phase::Compute>(&phase.value)) {
      const std::size_t begin = index.commands.size();
      for (std::size_t c = 0; c < compute->commands.size(); ++c)
        index.commands.push_back({compute->commands[c].tile, static_cast<std::uint32_t>(c)});
      // Sorts only the part added for this phase. Pairs compare by tile and then by position, so
      // the commands of one tile stay in schedule order, which verify_step needs to match steps in
      // turn.
      std::sort(index.commands.begin() + static_cast<std::ptrdiff_t>(begin), index.commands.end());
    }
    // Pushed for exchange phases as well, which gives them an empty range. Skipping them would
    // shift the entries, and phase numbers could no longer be used as subscripts.
    index.phase_begin.push_back(index.commands.size());
  }
  return index;
}

// Expects a schedule that verify_schedule has accepted and the index built from that same
// schedule. A program without steps passes.
Result<void> verify_lowered_program(const Schedule& schedule, const TileCommandIndex& index,
                                    const quarn_compiler::LoweredTileProgram& program) {
  if (program.tile >= schedule.tile_count)
    return tile_violation("program.tile", program.tile, schedule.tile_count, ErrorKind::Mismatch);
  // Throws instead of returning an error, because a wrong index is a mistake of the calling code
  // and not of the input. Only the number of phases is compared, so the caller still has to pair
  // index and schedule correctly.
  if (index.phase_begin.size() != schedule.phases.size() + 1)
    throw InternalError("a tile command index of another schedule");
  // One cursor serves the whole program, since the order of phases and epochs can only be judged
  // from one step to the next.
  ProgramCursor cursor;
  for (std::size_t k = 0; k < program.steps.size(); ++k) {
    if (auto checked = verify_step(schedule, index, program.tile, program.steps[k], k, cursor); !checked)
      return checked;
  }
  return {};
}

// Builds the index anew on each call. To verify many tiles of one schedule, build it once and use
// the overload above.
Result<void> verify_lowered_program(const Schedule& schedule,
                                    const quarn_compiler::LoweredTileProgram& program) {
  return verify_lowered_program(schedule, index_tile_commands(schedule), program);
}

// The schedule goes first: its bound on tile_count is what allows the loop over
// logical_to_physical further down.
Result<void> verify_executable_graph(const ExecutableGraph& graph) {
  if (auto checked = verify_schedule(graph.schedule); !checked) return checked;
  const std::uint16_t tile_count = graph.schedule.tile_count;

  for (std::size_t b = 0; b < graph.initial_buffers.size(); ++b) {
    const InitialBuffer& buffer = graph.initial_buffers[b];
    if (buffer.tile >= tile_count) {
      return tile_violation(indexed("initial_buffers", b) + ".tile", buffer.tile, tile_count);
    }
    // Compared as a word count first, so the byte count cannot overflow.
    const std::uint64_t room = (U32_MAX - buffer.address + 1) / 4;
    // At address 0xFFFFFFF8 there are 8 bytes left, so room is 2 words and a third is refused. The
    // last word may reach up to byte 0xFFFFFFFF.
    if (buffer.words.size() > room) {
      return violation(indexed("initial_buffers", b) + ".words", std::to_string(buffer.words.size()) +
                                                                     " words at " + hex(buffer.address) +
                                                                     " end beyond " + hex(U32_MAX));
    }
  }

  // The physical tiles of the schedule's logical tiles (verify_schedule has
  // bounded tile_count by the device).
  const quarn_exchange::Topology topology = quarn_exchange::Topology::carrow();
  // Indexed by physical tile, so each slice is checked with one lookup instead of a search through
  // the logical tiles.
  std::vector<bool> used_physical(topology.logical_to_physical.size(), false);
  for (std::uint16_t logical = 0; logical < tile_count; ++logical) {
    used_physical[topology.logical_to_physical[logical]] = true;
  }
  if (auto checked = verify_bindings(graph.outputs, "outputs", used_physical, tile_count); !checked)
    return checked;
  if (auto checked = verify_bindings(graph.host_inputs, "host_inputs", used_physical, tile_count); !checked) {
    return checked;
  }
  return verify_bindings(graph.host_outputs, "host_outputs", used_physical, tile_count);
}

// Ranges are half-open, and over all regions together they must be non-empty, ascending and
// disjoint. Only phase numbers are checked here, not whether the instances of a region resemble
// each other.
Result<void> verify_template_regions(const quarn_compiler::LoweredTileProgram& program,
                                     const std::vector<StaticTemplateRegion>& regions) {
  // The phase after the program's last step bounds every range; the largest
  // step phase is taken, so an unverified program is read safely too.
  bool any_step = false;
  std::uint64_t last_phase = 0;
  for (const LoweredTileStep& step : program.steps) {
    const std::uint64_t phase = lowered_step_phase(step);
    // any_step separates a program without steps from one whose last phase is 0, as last_phase is
    // 0 in both.
    if (!any_step || phase > last_phase) last_phase = phase;
    any_step = true;
  }

  // Declared outside the loop over regions, so a region's first range is also held against the
  // last range of the region before it. Ranges 2..4 and 4..6 may touch, but 3..6 after 2..4 fails.
  std::uint64_t previous_end = 0;
  for (std::size_t r = 0; r < regions.size(); ++r) {
    const auto& instances = regions[r].phase_instances;
    for (std::size_t i = 0; i < instances.size(); ++i) {
      const IndexRange range = instances[i];
      const std::string path = indexed(indexed("template_regions", r) + ".phase_instances", i);
      const std::string shown =
          "phase range " + std::to_string(range.start) + ".." + std::to_string(range.end);
      if (range.start >= range.end) return violation(path, shown + " is empty");
      if (range.start < previous_end) {
        return violation(path, shown + " starts before the end " + std::to_string(previous_end) +
                                   " of the range before it");
      }
      if (!any_step) return violation(path, shown + " lies beyond the program, which has no steps");
      // The empty-range test above ensures that end is at least 1, so the subtraction can't wrap.
      // If the last phase is 5, an end of 6 passes and 7 fails.
      if (range.end - 1 > last_phase) {
        return violation(path, shown + " ends beyond the program's last phase " + std::to_string(last_phase));
      }
      previous_end = range.end;
    }
  }
  return {};
}

}  // namespace quarn_runtime
