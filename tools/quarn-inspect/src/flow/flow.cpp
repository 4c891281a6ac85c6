/*
 * Checks tile programs, plans their templates and profile steps, and moves between profile layouts
 * and raw result buffers. Profile steps built for each program go into a layout that gives the
 * tiles consecutive timestamp areas; sizing, decoding and simulation then all work from that
 * layout. The size of an area is computed in more than one place, and the simulator writes to
 * match it, so a change to the timestamp format has to reach all of them. The functions keep no
 * changing state between calls.
 */
#include "flow/flow.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "parallel.hpp"
#include "progress.hpp"
#include "quarn/runtime/verify.hpp"

namespace quarn_inspect {

namespace {

using quarn_compiler::LoweredTileStep;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_runtime::ProfileLayout;

// Gives the path of the step itself, such as "tiles[2].program.steps[5]" for (2, 5); callers
// append the field, starting with a dot.
std::string step_path(std::size_t tile_index, std::size_t step_index) {
  return "tiles[" + std::to_string(tile_index) + "].program.steps[" + std::to_string(step_index) + "]";
}

// Takes the result by value so that its content can be moved out. The error test has to come
// first, since a failed result holds no value to move. `context` is put in front of the message as
// it is, so it must bring its own separator.
template <class T>
T unwrap(quarn_runtime::Result<T> result, const std::string& context) {
  if (!result) throw LibraryError(context + result.error().message());
  return std::move(*result);
}

// Uses the tile's number, whereas step_path uses its position in the document; the two can differ.
std::string tile_context(std::uint16_t tile) { return "tile " + std::to_string(tile) + ": "; }

}  // namespace

void check_programs(const quarn_runtime::ExecutableGraph* graph, const ProgramsDocument& programs,
                    const std::string& file) {
  // The library's message follows directly after "tiles[i].", so it reads as the rest of the JSON
  // path.
  const auto reject = [&file](std::size_t tile_index, const quarn_runtime::Result<void>& verified) {
    if (!verified) {
      throw InputError(file + ": tiles[" + std::to_string(tile_index) + "]." + verified.error().message());
    }
  };
  // Maps a tile number to the position of its first program. With programs for tiles 4, 7 and 4,
  // the third emplace inserts nothing and returns the first entry, so the error for tiles[2] can
  // point back to tiles[0].
  std::map<std::uint16_t, std::size_t> seen;
  for (std::size_t i = 0; i < programs.tiles.size(); ++i) {
    const auto& program = programs.tiles[i].program;
    if (graph != nullptr) reject(i, quarn_runtime::verify_lowered_program(graph->schedule, program));
    const auto [previous, inserted] = seen.emplace(program.tile, i);
    if (!inserted) {
      throw InputError(file + ": tiles[" + std::to_string(i) + "].program.tile: tile " +
                       std::to_string(program.tile) + " already has a program (tiles[" +
                       std::to_string(previous->second) + "])");
    }
    if (graph == nullptr) {
      // Without a schedule, the checks that need none.
      std::uint64_t last_phase = 0;
      // Equal phases may follow each other; a drop is rejected. Phases 0, 2, 2, 1 fail at steps[3]
      // with "phase 1 follows phase 2". Starting last_phase at 0 lets any first step pass.
      for (std::size_t k = 0; k < program.steps.size(); ++k) {
        const LoweredTileStep& step = program.steps[k];
        const std::uint64_t phase = quarn_runtime::lowered_step_phase(step);
        // Null for other kinds of step. A compute step keeps its phase inside its command, which
        // is why the reported path differs, and it alone has inputs to pair with addresses.
        const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.value);
        if (phase < last_phase) {
          throw InputError(file + ": " + step_path(i, k) +
                           (compute != nullptr ? ".command.phase" : ".phase") + ": phase " +
                           std::to_string(phase) + " follows phase " + std::to_string(last_phase) +
                           "; phases must not decrease along a program");
        }
        last_phase = phase;
        if (compute != nullptr && compute->command.inputs.size() != compute->command.input_addresses.size()) {
          throw InputError(file + ": " + step_path(i, k) + ".command.input_addresses: " +
                           std::to_string(compute->command.input_addresses.size()) + " addresses for " +
                           std::to_string(compute->command.inputs.size()) + " inputs");
        }
      }
    }
    // Needs no schedule, so it runs with or without a graph.
    reject(i, quarn_runtime::verify_template_regions(program, programs.tiles[i].template_regions));
  }
}

// The topology is built on the first call and shared by later ones; C++ makes that initialisation
// happen once even when threads race for it.
std::uint32_t physical_tile(std::uint16_t logical, const std::string& where) {
  static const quarn_exchange::Topology topology = quarn_exchange::Topology::carrow();
  const auto physical = topology.physical(logical);
  if (!physical) throw InputError(where + ": " + physical.error().message());
  return *physical;
}

// Ranges come back in allocation order, neither sorted nor merged, and a tile without allocations
// gives an empty list. Each call scans the whole schedule, so calling it for every tile costs
// tiles times allocations.
std::vector<quarn_runtime::AddressRange> tile_allocation_ranges(const quarn_runtime::ExecutableGraph& graph,
                                                                std::uint16_t tile) {
  std::vector<quarn_runtime::AddressRange> ranges;
  for (const auto& allocation : graph.schedule.allocations) {
    if (allocation.tile != tile) continue;
    ranges.push_back(unwrap(quarn_runtime::allocation_range(allocation), tile_context(tile)));
  }
  return ranges;
}

// The cursor threads through both planners: run planning starts where template planning stopped,
// which keeps the two from being planned at the same starting point. The run planner is called
// even when runs are disabled and is told so by the flag, so the final cursor comes from it either
// way.
TileTemplates plan_tile_templates(const TileInput& tile, std::uint32_t cursor, bool runs_enabled) {
  namespace codegen = quarn_runtime::static_codegen;
  const std::string context = tile_context(tile.program.tile);
  TileTemplates result;
  result.tile = tile.program.tile;
  result.cursor_start = cursor;
  auto plans = unwrap(codegen::plan_static_templates(tile.program, tile.plan_addresses, tile.plan_patches,
                                                     tile.template_regions, cursor),
                      context);
  result.plans = std::move(plans.plans);
  result.cursor_after_templates = plans.cursor;
  auto runs = unwrap(
      codegen::plan_exchange_compute_runs(tile.program, tile.plan_addresses, plans.cursor, runs_enabled),
      context);
  result.runs = std::move(runs.runs);
  result.cursor = runs.cursor;
  return result;
}

ProfileDocument profile_all(const quarn_compiler::Schedule& schedule, const ProgramsDocument& programs,
                            quarn_runtime::ProfileGranularity granularity, const CommandContext& context) {
  ProfileDocument document;
  document.granularity = granularity;
  document.tiles.resize(programs.tiles.size());
  // Physical numbers are looked up in a serial pass, so an unknown tile throws on the calling
  // thread before any parallel work starts.
  for (std::size_t i = 0; i < programs.tiles.size(); ++i) {
    document.tiles[i].tile = programs.tiles[i].program.tile;
    document.tiles[i].physical_tile =
        physical_tile(programs.tiles[i].program.tile, "tiles[" + std::to_string(i) + "].program.tile");
  }
  // Built once from the schedule and then read by all the workers, so it must outlive the loop
  // below.
  const quarn_runtime::ProfileIndex index(schedule);
  Progress progress(context.err, context.progress, "profiling tiles", programs.tiles.size());
  // The vector already has its final size, and each worker writes to its own element. No
  // reallocation can happen during the loop, and the output order does not depend on which tile
  // finishes first.
  parallel_for(programs.tiles.size(), context.threads, [&](std::size_t i) {
    auto steps = quarn_runtime::profile_steps(index, programs.tiles[i].program, granularity);
    document.tiles[i].steps = std::move(steps.steps);
    document.tiles[i].boundaries = std::move(steps.boundaries);
    progress.advance();
  });
  return document;
}

ProfileLayout profile_layout(const ProfileDocument& profile, std::uint64_t output_offset,
                             bool boundary_samples) {
  ProfileLayout layout;
  layout.output_offset = output_offset;
  std::uint64_t offset = 0;
  for (const auto& tile : profile.tiles) {
    layout.tiles.push_back(quarn_runtime::ProfileTileLayout{.physical_tile = tile.physical_tile,
                                                            .file_offset = offset,
                                                            .steps = tile.steps,
                                                            .boundary_samples = boundary_samples});
    // With boundary samples, n steps share n + 1 timestamps of 4 bytes; otherwise each step has
    // its own start and end, 8 bytes together. Tiles with 3 and 5 steps get offsets 0 and 16 in
    // the first form, 0 and 24 in the second. Even a tile without steps takes 4 bytes in the first
    // form.
    offset += boundary_samples ? 4 * (tile.steps.size() + 1) : 8 * tile.steps.size();
  }
  return layout;
}

namespace {

// End of a tile's timestamp area, counted from the start of the profile
// region; no value when it does not fit in 64 bits.
std::optional<std::uint64_t> area_end(const quarn_runtime::ProfileTileLayout& tile) {
  const std::uint64_t count = tile.steps.size();
  const std::uint64_t size = tile.boundary_samples ? 4 * (count + 1) : 8 * count;
  // Compared by subtraction because the sum itself could wrap round and look small.
  if (tile.file_offset > UINT64_MAX - size) return std::nullopt;
  return tile.file_offset + size;
}

}  // namespace

// Takes the largest end rather than the last tile's, so the areas may come in any order. A size
// that does not fit in 64 bits becomes UINT64_MAX, and a layout without tiles needs just
// output_offset bytes.
std::uint64_t result_buffer_size(const ProfileLayout& layout) {
  std::uint64_t end = 0;
  for (const auto& tile : layout.tiles) end = std::max(end, area_end(tile).value_or(UINT64_MAX));
  return end > UINT64_MAX - layout.output_offset ? UINT64_MAX : layout.output_offset + end;
}

quarn_package::ProfileReport decode_result_buffer(const ProfileLayout& layout,
                                                  std::span<const std::uint8_t> buffer,
                                                  std::uint64_t clock_hz, const std::string& file) {
  // Checking tile by tile before decoding lets the error name the first tile that does not fit.
  // With output_offset 64 and an area ending at 40, the buffer must hold at least 104 bytes.
  for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
    const auto end = area_end(layout.tiles[i]);
    // The bytes needed, counted from the start of the buffer; none when the
    // count does not fit in 64 bits.
    const std::optional<std::uint64_t> needed = end && *end <= UINT64_MAX - layout.output_offset
                                                    ? std::optional(layout.output_offset + *end)
                                                    : std::nullopt;
    if (!needed || *needed > buffer.size()) {
      throw InputError(file + ": " + std::to_string(buffer.size()) +
                       " bytes are too few for the layout: tiles[" + std::to_string(i) + "] (physical tile " +
                       std::to_string(layout.tiles[i].physical_tile) + ") needs " +
                       (needed ? std::to_string(*needed) : "more than " + std::to_string(UINT64_MAX)) +
                       " bytes");
    }
  }
  auto report = layout.decode(buffer, clock_hz);
  if (!report) throw InputError(file + ": " + report.error().message());
  return std::move(*report);
}

// ---- simulated device timestamps ----------------------------------------------------

namespace {

// Reads the first entry with this name as a decimal number. A missing entry, or a character that
// is not a digit, gives 0.
std::uint64_t metadata_number(const ProfileStep& step, const char* name) {
  for (const auto& entry : step.metadata) {
    if (entry.name == name) {
      std::uint64_t value = 0;
      for (char c : entry.value) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Stopping here keeps the value at or below 10,000,000,009, so the multiplication cannot
        // overflow however long the text is.
        if (value > 1'000'000'000) return value;
      }
      return value;
    }
  }
  return 0;
}

// Written out instead of using std::hash, whose values differ between library implementations;
// simulated times stay repeatable. The arithmetic is unsigned and wraps by definition, and
// unsigned char keeps bytes above 127 from being sign-extended.
std::uint64_t text_hash(const std::string& text) {
  std::uint64_t hash = 1469598103934665603u;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211u;
  return hash;
}

// Cycles a step takes on its own, before any waiting.
std::uint64_t step_cycles(const ProfileStep& step, std::uint32_t tile) {
  // A value from 0 to 96 fixed by the operation name and the tile, so tiles can differ on the same
  // operation while repeated runs agree.
  const std::uint64_t jitter = (text_hash(step.operation) ^ (std::uint64_t{tile} * 0x9E3779B97F4A7C15u)) % 97;
  switch (step.kind) {
    case ProfileStepKind::Compute: {
      std::uint64_t work = 1;
      for (const auto& entry : step.metadata) {
        if (entry.name != "shape") continue;
        std::uint64_t dimension = 0;
        // The added "x" closes the last dimension, since the product is updated at a character
        // that is not a digit. "64x32" gives 2048, hence 300 + 128 = 428 cycles plus jitter. Empty
        // and zero dimensions count as 1, and the caps of 2^20 per dimension and 2^24 in total
        // keep the products well inside 64 bits.
        for (char c : entry.value + "x") {
          if (c >= '0' && c <= '9') {
            dimension =
                std::min<std::uint64_t>(dimension * 10 + static_cast<std::uint64_t>(c - '0'), 1u << 20);
          } else {
            work = std::min<std::uint64_t>(work * std::max<std::uint64_t>(dimension, 1), 1u << 24);
            dimension = 0;
          }
        }
        break;
      }
      return 300 + work / 16 + jitter * 4;
    }
    case ProfileStepKind::Exchange:
      // Sending 256 bytes and receiving 128 takes 120 + 384 / 8 = 168 cycles plus jitter; an
      // absent count adds nothing.
      return 120 + (metadata_number(step, "send_bytes") + metadata_number(step, "receive_bytes")) / 8 +
             jitter;
    case ProfileStepKind::Synchronization:
      // Deliberately without jitter: tiles add this to a common arrival time and must all end
      // together.
      return 40;
    case ProfileStepKind::Idle:
      return 20 + jitter / 4;
  }
  return 0;
}

// Stores the low 32 bits, least significant byte first, so 0x01020304 becomes 04 03 02 01 and
// larger times wrap. The caller must make sure that four bytes from `at` lie inside the buffer.
void put_u32(std::vector<std::uint8_t>& buffer, std::uint64_t at, std::uint64_t value) {
  const auto word = static_cast<std::uint32_t>(value);
  for (int byte = 0; byte < 4; ++byte)
    buffer[at + static_cast<std::uint64_t>(byte)] = static_cast<std::uint8_t>(word >> (8 * byte));
}

}  // namespace

// Gives every step a start and an end on a clock per tile, meeting at synchronisations, and then
// writes the times in the layout's format.
std::vector<std::uint8_t> simulate_result_buffer(const ProfileLayout& layout) {
  // `next` is the first step without times and `now` is when it can start; entries of `starts` and
  // `ends` before `next` are final.
  struct Clock {
    std::size_t next = 0;
    std::uint64_t now = 0;
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;
  };
  std::vector<Clock> clocks(layout.tiles.size());
  // The set merges the same synchronisation seen on many tiles and sorts the keys by phase, then
  // epoch.
  std::set<std::pair<std::uint32_t, std::uint32_t>> syncs;
  for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
    const auto& steps = layout.tiles[t].steps;
    // Staggers the tiles between 1000 and 1045; physical tile 5 starts at 1015.
    clocks[t].now = 1000 + (layout.tiles[t].physical_tile % 16) * 3;
    clocks[t].starts.resize(steps.size());
    clocks[t].ends.resize(steps.size());
    for (const auto& step : steps) {
      if (step.kind == ProfileStepKind::Synchronization) syncs.emplace(step.phase, step.epoch);
    }
  }
  // Runs a tile up to (not into) its next synchronisation.
  const auto run_until_sync = [&](std::size_t t) {
    const auto& steps = layout.tiles[t].steps;
    Clock& clock = clocks[t];
    while (clock.next < steps.size() && steps[clock.next].kind != ProfileStepKind::Synchronization) {
      clock.starts[clock.next] = clock.now;
      clock.now += step_cycles(steps[clock.next], layout.tiles[t].physical_tile);
      clock.ends[clock.next] = clock.now;
      ++clock.next;
    }
  };
  // Synchronisations in (phase, epoch) order: each ends on every tile that
  // takes part once the last of them has arrived.
  for (const auto& key : syncs) {
    std::vector<std::size_t> arrived;
    std::uint64_t last_arrival = 0;
    // Every tile is advanced, even one that does not take part. A tile already waiting at a
    // synchronisation stays put, and one waiting for a different key is left for that key's turn.
    for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
      run_until_sync(t);
      const auto& steps = layout.tiles[t].steps;
      if (clocks[t].next < steps.size() && steps[clocks[t].next].phase == key.first &&
          steps[clocks[t].next].epoch == key.second) {
        arrived.push_back(t);
        last_arrival = std::max(last_arrival, clocks[t].now);
      }
    }
    // A second loop, because the last arrival is known only after all tiles were looked at. Tiles
    // arriving at 1500 and 1720 both end at 1760; the first one's step starts at 1500, so its wait
    // counts as part of the synchronisation.
    for (std::size_t t : arrived) {
      Clock& clock = clocks[t];
      clock.starts[clock.next] = clock.now;
      clock.now =
          last_arrival + step_cycles(layout.tiles[t].steps[clock.next], layout.tiles[t].physical_tile);
      clock.ends[clock.next] = clock.now;
      ++clock.next;
    }
  }
  for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
    // A synchronisation no other key reached (cannot happen: every key was
    // visited) would stop here; run the rest as plain steps.
    while (clocks[t].next < layout.tiles[t].steps.size()) {
      // Also times the ordinary steps that follow a tile's last synchronisation, which the loop
      // over keys may not have reached.
      run_until_sync(t);
      if (clocks[t].next < layout.tiles[t].steps.size()) {
        Clock& clock = clocks[t];
        clock.starts[clock.next] = clock.now;
        clock.now += step_cycles(layout.tiles[t].steps[clock.next], layout.tiles[t].physical_tile);
        clock.ends[clock.next] = clock.now;
        ++clock.next;
      }
    }
  }

  std::vector<std::uint8_t> buffer(result_buffer_size(layout), 0);
  for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
    const auto& tile = layout.tiles[t];
    const Clock& clock = clocks[t];
    const std::uint64_t base = layout.output_offset + tile.file_offset;
    const std::size_t count = tile.steps.size();
    // Storing starts alone loses nothing, because each step on a clock begins exactly where the
    // previous one ended. One final end closes the list, and a tile without steps writes its
    // starting time.
    if (tile.boundary_samples) {
      for (std::size_t i = 0; i < count; ++i) put_u32(buffer, base + 4 * i, clock.starts[i]);
      put_u32(buffer, base + 4 * count, count > 0 ? clock.ends[count - 1] : clock.now);
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        put_u32(buffer, base + 8 * i, clock.starts[i]);
        put_u32(buffer, base + 8 * i + 4, clock.ends[i]);
      }
    }
  }
  return buffer;
}

}  // namespace quarn_inspect
