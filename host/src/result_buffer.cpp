/*
 * Sizes, checks and simulates the buffer that holds a profile's device timestamps. Decoding first
 * makes sure that the timestamp area of every tile lies within the buffer and then leaves the
 * reading to the layout. Simulation gives each step a repeatable cost, taken either from the
 * laid-out steps alone or from the lowered steps they cover, and moves one clock per tile forward,
 * with the tiles meeting at their synchronisations. The resulting times are written at the offsets
 * that the size computation also uses, so a simulated buffer has the size its layout asks for.
 */
#include "quarn/host/result_buffer.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "quarn/runtime/compute_profile.hpp"

namespace quarn_host {

using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_runtime::ProfileLayout;

namespace {

// End of a tile's timestamp area, counted from the start of the profile
// region; no value when it does not fit in 64 bits.
std::optional<std::uint64_t> area_end(const quarn_runtime::ProfileTileLayout& tile) {
  const std::uint64_t count = tile.steps.size();
  // With boundary samples one step's end is the next step's start, so n steps need n + 1 words of
  // 4 bytes; otherwise each step has its own start and end word. Three steps take 16 or 24 bytes.
  // A boundary-sampled tile without steps still takes one word.
  const std::uint64_t size = tile.boundary_samples ? 4 * (count + 1) : 8 * count;
  // Compared by subtraction, because the sum itself could already have wrapped.
  if (tile.file_offset > UINT64_MAX - size) return std::nullopt;
  return tile.file_offset + size;
}

}  // namespace

// The end of the furthest area decides, since tiles need not be laid out in rising offset order.
// UINT64_MAX is returned for a size that does not fit in 64 bits, and a layout without tiles needs
// just output_offset bytes.
std::uint64_t result_buffer_size(const ProfileLayout& layout) {
  std::uint64_t end = 0;
  for (const auto& tile : layout.tiles) end = std::max(end, area_end(tile).value_or(UINT64_MAX));
  return end > UINT64_MAX - layout.output_offset ? UINT64_MAX : layout.output_offset + end;
}

quarn_runtime::Result<void> check_decode_options(const DecodeOptions& options) {
  if (options.clock_hz == 0) return quarn_runtime::fail("clock_hz: expected a frequency above 0");
  return {};
}

quarn_runtime::Result<quarn_package::ProfileReport> decode_result_buffer(const ProfileLayout& layout,
                                                                         std::span<const std::uint8_t> buffer,
                                                                         const DecodeOptions& options) {
  if (auto checked = check_decode_options(options); !checked)
    return std::unexpected(std::move(checked.error()));
  // The first tile in layout order that does not fit is reported, with the bytes that this tile
  // needs; a later tile may need more.
  for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
    const auto end = area_end(layout.tiles[i]);
    // The bytes needed, counted from the start of the buffer; none when the
    // count does not fit in 64 bits (it is then reported as such, not wrapped).
    const std::optional<std::uint64_t> needed = end && *end <= UINT64_MAX - layout.output_offset
                                                    ? std::optional(layout.output_offset + *end)
                                                    : std::nullopt;
    if (!needed || *needed > buffer.size()) {
      return quarn_runtime::fail(
          quarn_runtime::ErrorKind::Mismatch,
          std::to_string(buffer.size()) + " bytes are too few for the layout: tiles[" + std::to_string(i) +
              "] (physical tile " + std::to_string(layout.tiles[i].physical_tile) + ") needs " +
              (needed ? std::to_string(*needed) : "more than " + std::to_string(UINT64_MAX)) + " bytes");
    }
  }
  return layout.decode(buffer, options.clock_hz);
}

// ---- simulated device timestamps ----------------------------------------------------

namespace {

// A missing entry and a value with a non-digit both count as 0. Reading stops as soon as the
// number passes one billion, so the result is at most 10,000,000,009 and the multiplication cannot
// overflow; characters after that point are not looked at.
std::uint64_t metadata_number(const ProfileStep& step, const char* name) {
  for (const auto& entry : step.metadata) {
    if (entry.name == name) {
      std::uint64_t value = 0;
      for (char c : entry.value) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 1'000'000'000) return value;
      }
      return value;
    }
  }
  return 0;
}

// Unlike std::hash, this gives the same value with every standard library, which keeps simulated
// times repeatable. The cast to unsigned char makes bytes above 127 hash alike whether char is
// signed or not.
std::uint64_t text_hash(const std::string& text) {
  std::uint64_t hash = 1469598103934665603u;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return hash;
}

// Cycles a step takes on its own, before any waiting.
std::uint64_t step_cycles(const ProfileStep& step, std::uint32_t tile) {
  // A value from 0 to 96 that depends on nothing but the operation and the tile, so tiles get
  // uneven loads while repeated simulations agree.
  const std::uint64_t jitter = (text_hash(step.operation) ^ (std::uint64_t{tile} * 0x9E3779B97F4A7C15u)) % 97;
  switch (step.kind) {
    case ProfileStepKind::Compute: {
      // Multiplies the dimensions of the first "shape" entry. The appended "x" closes the last
      // number, so "4x32" gives 128 and a cost of 300 + 8 cycles before jitter. An empty or zero
      // dimension counts as 1, and the caps of 2^20 per dimension and 2^24 for the product keep
      // the arithmetic far from overflow.
      std::uint64_t work = 1;
      for (const auto& entry : step.metadata) {
        if (entry.name != "shape") continue;
        std::uint64_t dimension = 0;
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
      // Sent and received bytes are added, not overlapped: 256 out and 64 in cost 120 + 40 cycles
      // before jitter.
      return 120 + (metadata_number(step, "send_bytes") + metadata_number(step, "receive_bytes")) / 8 +
             jitter;
    case ProfileStepKind::Synchronization:
      return 40;
    case ProfileStepKind::Idle:
      return 20 + jitter / 4;
  }
  return 0;
}

// Stores the low 32 bits, lowest byte first, whatever the host's byte order. Higher bits are
// dropped, so a clock beyond 2^32 wraps in the buffer. The caller must have sized the buffer to
// hold all four bytes.
void put_u32(std::vector<std::uint8_t>& buffer, std::uint64_t at, std::uint64_t value) {
  const auto word = static_cast<std::uint32_t>(value);
  for (int byte = 0; byte < 4; ++byte)
    buffer[at + static_cast<std::uint64_t>(byte)] = static_cast<std::uint8_t>(word >> (8 * byte));
}

}  // namespace

namespace {

// Lays every tile's steps out in time, step k of tile t taking `costs[t][k]`
// cycles on its own, and writes their timestamps as the layout encodes them.
// Synchronisations in (phase, epoch) order end on every tile that takes part
// once the last of them has arrived.
std::vector<std::uint8_t> simulate_with_costs(const ProfileLayout& layout,
                                              const std::vector<std::vector<std::uint64_t>>& costs) {
  // One tile's progress: the step it runs next, its current time, and the times of its steps.
  // Entries of `starts` and `ends` below `next` are final; the others are still 0.
  struct Clock {
    std::size_t next = 0;
    std::uint64_t now = 0;
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;
  };
  std::vector<Clock> clocks(layout.tiles.size());
  for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
    const auto& steps = layout.tiles[t].steps;
    // Tiles begin 0 to 45 cycles apart, so even tiles with equal work do not reach their first
    // synchronisation together.
    clocks[t].now = 1000 + (layout.tiles[t].physical_tile % 16) * 3;
    clocks[t].starts.resize(steps.size());
    clocks[t].ends.resize(steps.size());
  }
  // Runs a tile up to (not into) its next synchronisation.
  const auto run_until_sync = [&](std::size_t t) {
    const auto& steps = layout.tiles[t].steps;
    Clock& clock = clocks[t];
    while (clock.next < steps.size() && steps[clock.next].kind != ProfileStepKind::Synchronization) {
      clock.starts[clock.next] = clock.now;
      clock.now += costs[t][clock.next];
      clock.ends[clock.next] = clock.now;
      ++clock.next;
    }
  };
  using SyncKey = std::pair<std::uint32_t, std::uint32_t>;
  // A tile that has run all its steps gives no value. It then never supplies the smallest key and
  // never compares equal to one, so finished tiles drop out of the rounds.
  const auto waiting_at = [&](std::size_t t) -> std::optional<SyncKey> {
    const auto& steps = layout.tiles[t].steps;
    if (clocks[t].next >= steps.size()) return std::nullopt;
    return SyncKey{steps[clocks[t].next].phase, steps[clocks[t].next].epoch};
  };
  // Synchronisations in the order the tiles reach them: every round the
  // tiles waiting at the smallest (phase, epoch) all arrive, and it ends on
  // each of them once the last has arrived. Each round moves at least one
  // tile past a synchronisation, so any layout ends (programs that verify
  // reach their synchronisations in increasing (phase, epoch) order).
  for (std::size_t t = 0; t < layout.tiles.size(); ++t) run_until_sync(t);
  while (true) {
    std::optional<SyncKey> key;
    for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
      const auto waiting = waiting_at(t);
      // Pairs compare by phase first and by epoch within a phase.
      if (waiting && (!key || *waiting < *key)) key = waiting;
    }
    if (!key) break;
    // The arrivals are collected before any clock moves, because the end of the round depends on
    // the latest of them.
    std::vector<std::size_t> arrived;
    std::uint64_t last_arrival = 0;
    for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
      if (waiting_at(t) != key) continue;
      arrived.push_back(t);
      last_arrival = std::max(last_arrival, clocks[t].now);
    }
    for (std::size_t t : arrived) {
      Clock& clock = clocks[t];
      // The wait belongs to the synchronisation step: it starts when the tile arrives and ends
      // after the last arrival plus the tile's own cost. Arrivals at 1300 and 1500 with a cost of
      // 40 both end at 1540, so the steps last 240 and 40 cycles.
      clock.starts[clock.next] = clock.now;
      clock.now = last_arrival + costs[t][clock.next];
      clock.ends[clock.next] = clock.now;
      ++clock.next;
      run_until_sync(t);
    }
  }

  // Bytes that belong to no tile's area, such as those before output_offset, stay 0.
  std::vector<std::uint8_t> buffer(result_buffer_size(layout), 0);
  for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
    const auto& tile = layout.tiles[t];
    const Clock& clock = clocks[t];
    const std::uint64_t base = layout.output_offset + tile.file_offset;
    const std::size_t count = tile.steps.size();
    if (tile.boundary_samples) {
      for (std::size_t i = 0; i < count; ++i) put_u32(buffer, base + 4 * i, clock.starts[i]);
      // The extra word closes the last step. A tile without steps writes its starting time here,
      // as its clock has not moved.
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

// Cycles of every step of one planned tile: a compute-side step covering
// kernel commands takes the sum of what each command takes as a step of its
// own; one covering only idle steps takes its own time once per idle step;
// synchronisation and exchange steps (one lowered exchange step each) their
// own. Idle steps in a run that has commands take no time.
quarn_runtime::Result<std::vector<std::uint64_t>> covered_costs(std::size_t index,
                                                                const TileProfileSteps& profile,
                                                                const quarn_runtime::ProfileTileLayout& laid,
                                                                const TileInput& input) {
  using quarn_compiler::LoweredTileStep;
  const auto where = "tiles[" + std::to_string(index) + "]";
  const auto& lowered = input.program.steps;
  const auto& steps = laid.steps;
  // Inputs and profiles are paired by position, so comparing the tile numbers catches lists given
  // in different orders.
  if (input.program.tile != profile.tile) {
    return quarn_runtime::fail(quarn_runtime::ErrorKind::Mismatch,
                               where + ".program.tile: tile " + std::to_string(input.program.tile) +
                                   ", but the profile's tiles[" + std::to_string(index) + "] is tile " +
                                   std::to_string(profile.tile));
  }
  // The loop below reads one boundary for each lowered step and fills one cost for each laid-out
  // step, so both pairs of lengths must match first.
  if (lowered.size() != profile.boundaries.size() || steps.size() != profile.steps.size()) {
    return quarn_runtime::fail(quarn_runtime::ErrorKind::Mismatch,
                               where + ".program.steps: " + std::to_string(lowered.size()) +
                                   " lowered steps, but the profile has " +
                                   std::to_string(profile.boundaries.size()) + " boundaries of " +
                                   std::to_string(profile.steps.size()) + " steps and " +
                                   std::to_string(steps.size()) + " are laid out");
  }
  std::vector<std::uint64_t> costs(steps.size(), 0);
  std::size_t step = 0;
  std::uint64_t command_cycles = 0;
  std::uint64_t commands = 0;
  std::uint64_t idles = 0;
  // Closes the current profile step and clears the counts for the next one. Commands of 310, 320
  // and 330 cycles cost 960 together; two idle steps at 25 cycles cost 50. With neither commands
  // nor idle steps, as for a synchronisation, the factor of 1 leaves the step's own time. The
  // bounds check comes first because the boundaries may end more steps than are laid out.
  const auto end_step = [&](std::size_t lowered_index) -> quarn_runtime::Result<void> {
    if (step >= steps.size()) {
      return quarn_runtime::fail(quarn_runtime::ErrorKind::Mismatch,
                                 where + ": lowered step " + std::to_string(lowered_index) +
                                     " ends profile step " + std::to_string(step) + " of " +
                                     std::to_string(steps.size()));
    }
    const std::uint64_t own = step_cycles(steps[step], laid.physical_tile);
    costs[step] = commands > 0 ? command_cycles : std::max<std::uint64_t>(idles, 1) * own;
    command_cycles = commands = idles = 0;
    ++step;
    return {};
  };
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const auto& value = lowered[i].value;
    if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&value)) {
      // The command is turned into a profile step so that the same cost function serves both kinds
      // of simulation.
      command_cycles +=
          step_cycles(quarn_runtime::compute_profile_step(0, compute->command), laid.physical_tile);
      ++commands;
    } else if (std::holds_alternative<LoweredTileStep::IdleCompute>(value)) {
      ++idles;
    }
    const auto& boundary = profile.boundaries[i];
    // One lowered step can end two profile steps. The after_sync end takes the earlier step and
    // uses up the counts gathered so far, so an after_step end at the same boundary gets the next
    // step with its own time.
    if (boundary.after_sync) {
      if (auto ended = end_step(i); !ended) return std::unexpected(std::move(ended.error()));
    }
    if (boundary.after_step) {
      if (auto ended = end_step(i); !ended) return std::unexpected(std::move(ended.error()));
    }
  }
  // Boundaries that end too few steps would leave the remaining ones at a cost of 0; too many are
  // already refused in end_step.
  if (step != steps.size()) {
    return quarn_runtime::fail(quarn_runtime::ErrorKind::Mismatch,
                               where + ": the profile boundaries end " + std::to_string(step) + " of " +
                                   std::to_string(steps.size()) + " profile steps");
  }
  return costs;
}

}  // namespace

// Costs each step from its own description, without lowered programs, so a step that covers
// several commands is timed as a single one.
std::vector<std::uint8_t> simulate_result_buffer(const ProfileLayout& layout) {
  std::vector<std::vector<std::uint64_t>> costs(layout.tiles.size());
  for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
    costs[t].reserve(layout.tiles[t].steps.size());
    for (const auto& step : layout.tiles[t].steps)
      costs[t].push_back(step_cycles(step, layout.tiles[t].physical_tile));
  }
  return simulate_with_costs(layout, costs);
}

// The buffer of `layout` with every tile's costs from `profile_of(t)` and
// `tiles[t]` (see `covered_costs`).
template <class ProfileOf>
quarn_runtime::Result<std::vector<std::uint8_t>> simulate_covered(const ProfileLayout& layout,
                                                                  std::size_t profiles, ProfileOf profile_of,
                                                                  std::span<const TileInput> tiles) {
  // All three lists are indexed by the same t below, so their lengths are compared before
  // profile_of is first called.
  if (profiles != tiles.size() || layout.tiles.size() != tiles.size()) {
    return quarn_runtime::fail(quarn_runtime::ErrorKind::Mismatch,
                               "the profile has " + std::to_string(profiles) + " tiles and " +
                                   std::to_string(layout.tiles.size()) + " laid out, but " +
                                   std::to_string(tiles.size()) + " tile inputs were given");
  }
  std::vector<std::vector<std::uint64_t>> costs(tiles.size());
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    auto tile_costs = covered_costs(t, profile_of(t), layout.tiles[t], tiles[t]);
    if (!tile_costs) return std::unexpected(std::move(tile_costs.error()));
    costs[t] = std::move(*tile_costs);
  }
  return simulate_with_costs(layout, costs);
}

quarn_runtime::Result<std::vector<std::uint8_t>> simulate_result_buffer(const HostPlan& plan,
                                                                        std::span<const TileInput> tiles) {
  // The lambda's explicit reference return type avoids copying each tile's profile; without it the
  // return type would be a value.
  return simulate_covered(
      plan.layout, plan.tiles.size(),
      [&](std::size_t t) -> const TileProfileSteps& { return plan.tiles[t].profile; }, tiles);
}

quarn_runtime::Result<std::vector<std::uint8_t>> simulate_result_buffer(
    const ProfileLayout& layout, std::span<const TileProfileSteps> profiles,
    std::span<const TileInput> tiles) {
  return simulate_covered(
      layout, profiles.size(), [&](std::size_t t) -> const TileProfileSteps& { return profiles[t]; }, tiles);
}

}  // namespace quarn_host
