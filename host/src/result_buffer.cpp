#include "quarn/host/result_buffer.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace quarn_host {

using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;
using quarn_runtime::ProfileLayout;

namespace {

// End of a tile's timestamp area, counted from the start of the profile
// region; no value when it does not fit in 64 bits.
std::optional<std::uint64_t> area_end(const quarn_runtime::ProfileTileLayout& tile) {
  const std::uint64_t count = tile.steps.size();
  const std::uint64_t size = tile.boundary_samples ? 4 * (count + 1) : 8 * count;
  if (tile.file_offset > UINT64_MAX - size) return std::nullopt;
  return tile.file_offset + size;
}

}  // namespace

std::uint64_t result_buffer_size(const ProfileLayout& layout) {
  std::uint64_t end = 0;
  for (const auto& tile : layout.tiles) end = std::max(end, area_end(tile).value_or(UINT64_MAX));
  return end > UINT64_MAX - layout.output_offset ? UINT64_MAX : layout.output_offset + end;
}

quarn_runtime::Result<quarn_package::ProfileReport> decode_result_buffer(const ProfileLayout& layout,
                                                                         std::span<const std::uint8_t> buffer,
                                                                         std::uint64_t clock_hz) {
  for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
    const auto end = area_end(layout.tiles[i]);
    // The bytes needed, counted from the start of the buffer; none when the
    // count does not fit in 64 bits (it is then reported as such, not wrapped).
    const std::optional<std::uint64_t> needed = end && *end <= UINT64_MAX - layout.output_offset
                                                    ? std::optional(layout.output_offset + *end)
                                                    : std::nullopt;
    if (!needed || *needed > buffer.size()) {
      return quarn_runtime::fail(
          std::to_string(buffer.size()) + " bytes are too few for the layout: tiles[" + std::to_string(i) +
          "] (physical tile " + std::to_string(layout.tiles[i].physical_tile) + ") needs " +
          (needed ? std::to_string(*needed) : "more than " + std::to_string(UINT64_MAX)) + " bytes");
    }
  }
  return layout.decode(buffer, clock_hz);
}

// ---- simulated device timestamps ----------------------------------------------------

namespace {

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

std::uint64_t text_hash(const std::string& text) {
  std::uint64_t hash = 1469598103934665603u;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return hash;
}

// Cycles a step takes on its own, before any waiting.
std::uint64_t step_cycles(const ProfileStep& step, std::uint32_t tile) {
  const std::uint64_t jitter = (text_hash(step.operation) ^ (std::uint64_t{tile} * 0x9E3779B97F4A7C15u)) % 97;
  switch (step.kind) {
    case ProfileStepKind::Compute: {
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
      return 120 + (metadata_number(step, "send_bytes") + metadata_number(step, "receive_bytes")) / 8 +
             jitter;
    case ProfileStepKind::Synchronization:
      return 40;
    case ProfileStepKind::Idle:
      return 20 + jitter / 4;
  }
  return 0;
}

void put_u32(std::vector<std::uint8_t>& buffer, std::uint64_t at, std::uint64_t value) {
  const auto word = static_cast<std::uint32_t>(value);
  for (int byte = 0; byte < 4; ++byte)
    buffer[at + static_cast<std::uint64_t>(byte)] = static_cast<std::uint8_t>(word >> (8 * byte));
}

}  // namespace

std::vector<std::uint8_t> simulate_result_buffer(const ProfileLayout& layout) {
  struct Clock {
    std::size_t next = 0;
    std::uint64_t now = 0;
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;
  };
  std::vector<Clock> clocks(layout.tiles.size());
  for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
    const auto& steps = layout.tiles[t].steps;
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
      clock.now += step_cycles(steps[clock.next], layout.tiles[t].physical_tile);
      clock.ends[clock.next] = clock.now;
      ++clock.next;
    }
  };
  using SyncKey = std::pair<std::uint32_t, std::uint32_t>;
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
      if (waiting && (!key || *waiting < *key)) key = waiting;
    }
    if (!key) break;
    std::vector<std::size_t> arrived;
    std::uint64_t last_arrival = 0;
    for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
      if (waiting_at(t) != key) continue;
      arrived.push_back(t);
      last_arrival = std::max(last_arrival, clocks[t].now);
    }
    for (std::size_t t : arrived) {
      Clock& clock = clocks[t];
      clock.starts[clock.next] = clock.now;
      clock.now =
          last_arrival + step_cycles(layout.tiles[t].steps[clock.next], layout.tiles[t].physical_tile);
      clock.ends[clock.next] = clock.now;
      ++clock.next;
      run_until_sync(t);
    }
  }

  std::vector<std::uint8_t> buffer(result_buffer_size(layout), 0);
  for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
    const auto& tile = layout.tiles[t];
    const Clock& clock = clocks[t];
    const std::uint64_t base = layout.output_offset + tile.file_offset;
    const std::size_t count = tile.steps.size();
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

}  // namespace quarn_host
