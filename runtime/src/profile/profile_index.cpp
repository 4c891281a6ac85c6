#include "quarn/runtime/profile_index.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "profile/profile_walk.hpp"
#include "profile/step_builders.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/lowered_rules.hpp"

namespace quarn_runtime {
namespace {

using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::Transfer;

// Groups `transfers` by `tile_of`: tiles below `tile_count` into `start`
// (offsets, tile_count + 1 entries) and `list` by a counting sort, the others
// into `outside` ordered by tile; both keep schedule order within a tile.
template <typename TileOf>
void group_transfers(const std::vector<Transfer>& transfers, std::uint64_t tile_count, TileOf tile_of,
                     std::vector<std::uint64_t>& start, std::vector<const Transfer*>& list,
                     std::vector<const Transfer*>& outside) {
  start.assign(tile_count + 1, 0);
  for (const Transfer& transfer : transfers) {
    if (tile_of(transfer) < tile_count) {
      ++start[tile_of(transfer) + 1u];
    } else {
      outside.push_back(&transfer);
    }
  }
  for (std::uint64_t tile = 0; tile < tile_count; ++tile) start[tile + 1] += start[tile];
  list.resize(start[tile_count]);
  std::vector<std::uint64_t> next(start.begin(), start.end() - 1);
  for (const Transfer& transfer : transfers) {
    if (tile_of(transfer) < tile_count) list[next[tile_of(transfer)]++] = &transfer;
  }
  std::stable_sort(outside.begin(), outside.end(), [&](const Transfer* left, const Transfer* right) {
    return tile_of(*left) < tile_of(*right);
  });
}

template <typename TileOf>
std::span<const Transfer* const> tile_transfers(const std::vector<std::uint64_t>& start,
                                                const std::vector<const Transfer*>& list,
                                                const std::vector<const Transfer*>& outside,
                                                std::uint64_t tile_count, std::uint16_t tile,
                                                TileOf tile_of) {
  if (tile < tile_count) {
    return std::span<const Transfer* const>(list).subspan(start[tile], start[tile + 1u] - start[tile]);
  }
  const auto lower =
      std::lower_bound(outside.begin(), outside.end(), tile,
                       [&](const Transfer* transfer, std::uint16_t t) { return tile_of(*transfer) < t; });
  auto upper = lower;
  while (upper != outside.end() && tile_of(**upper) == tile) ++upper;
  return std::span<const Transfer* const>(lower, upper);
}

std::uint16_t source_of(const Transfer& transfer) { return transfer.source_tile; }
std::uint16_t destination_of(const Transfer& transfer) { return transfer.destination_tile; }

}  // namespace

ProfileIndex::ProfileIndex(const Schedule& schedule)
    : schedule_(&schedule), tile_count_(schedule.tile_count) {
  phases_.resize(schedule.phases.size());
  for (std::uint64_t p = 0; p < schedule.phases.size(); ++p) {
    PhaseEntry& entry = phases_[p];
    if (const auto* exchange = std::get_if<Phase::Exchange>(&schedule.phases[p].value)) {
      group_transfers(exchange->transfers, tile_count_, source_of, entry.send_start, entry.send_list,
                      entry.outside_sends);
      group_transfers(exchange->transfers, tile_count_, destination_of, entry.receive_start,
                      entry.receive_list, entry.outside_receives);
      continue;
    }
    const auto& commands = std::get<Phase::Compute>(schedule.phases[p].value).commands;
    entry.compute = true;
    entry.commands.assign(tile_count_, TileCommands{});
    std::vector<std::pair<std::uint16_t, std::uint64_t>> outside;  // (tile, position)
    for (std::uint64_t c = 0; c < commands.size(); ++c) {
      const std::uint16_t tile = commands[c].tile;
      if (tile >= tile_count_) {
        outside.emplace_back(tile, c);
        continue;
      }
      TileCommands& own = entry.commands[tile];
      if (own.first == NO_COMMAND) own.first = c;
      ++own.count;
    }
    std::stable_sort(outside.begin(), outside.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    for (const auto& [tile, c] : outside) {
      if (entry.outside_commands.empty() || entry.outside_commands.back().tile != tile) {
        entry.outside_commands.push_back({tile, TileCommands{.first = c, .count = 0}});
      }
      ++entry.outside_commands.back().commands.count;
    }
    entry.common = detail::common_metadata(commands);
    if (!commands.empty()) entry.idle = detail::idle_step(0, p, commands.front(), entry.common);
  }
}

const ProfileIndex::PhaseEntry& ProfileIndex::entry(std::uint64_t phase) const {
  detail::schedule_phase(*schedule_, phase);  // throws for a phase outside the schedule
  return phases_[phase];
}

ProfileIndex::TileCommands ProfileIndex::tile_commands(const PhaseEntry& e, std::uint16_t tile) const {
  if (!e.compute) return {};
  if (tile < tile_count_) return e.commands[tile];
  const auto found =
      std::lower_bound(e.outside_commands.begin(), e.outside_commands.end(), tile,
                       [](const OutsideTileCommands& o, std::uint16_t t) { return o.tile < t; });
  if (found == e.outside_commands.end() || found->tile != tile) return {};
  return found->commands;
}

std::span<const Transfer* const> ProfileIndex::sends(std::uint64_t phase, std::uint16_t tile) const {
  const PhaseEntry& e = entry(phase);
  if (e.compute) return {};
  return tile_transfers(e.send_start, e.send_list, e.outside_sends, tile_count_, tile, source_of);
}

std::span<const Transfer* const> ProfileIndex::receives(std::uint64_t phase, std::uint16_t tile) const {
  const PhaseEntry& e = entry(phase);
  if (e.compute) return {};
  return tile_transfers(e.receive_start, e.receive_list, e.outside_receives, tile_count_, tile,
                        destination_of);
}

const KernelCommand* ProfileIndex::first_command(std::uint64_t phase, std::uint16_t tile) const {
  const TileCommands commands = tile_commands(entry(phase), tile);
  if (commands.first == NO_COMMAND) return nullptr;
  return &std::get<Phase::Compute>(schedule_->phases[phase].value).commands[commands.first];
}

std::uint64_t ProfileIndex::command_count(std::uint64_t phase, std::uint16_t tile) const {
  return tile_commands(entry(phase), tile).count;
}

const KernelCommand* ProfileIndex::next_command(std::uint64_t phase, std::uint16_t tile) const {
  entry(phase);
  if (phase + 1 >= phases_.size() || !phases_[phase + 1].compute) return nullptr;
  if (const KernelCommand* own = first_command(phase + 1, tile)) return own;
  const auto& commands = std::get<Phase::Compute>(schedule_->phases[phase + 1].value).commands;
  return commands.empty() ? nullptr : &commands.front();
}

const std::vector<quarn_package::ProfileMetadata>& ProfileIndex::idle_common_metadata(
    std::uint64_t phase) const {
  return entry(phase).common;
}

// The indexed step source of the shared profile walk. The walk has checked
// every phase it passes against the schedule.
struct ProfileIndex::Source {
  const ProfileIndex& index;

  std::uint64_t phase_count() const { return index.phases_.size(); }

  quarn_package::ProfileStep idle(std::uint64_t local_index, quarn_compiler::OpId op,
                                  std::uint64_t phase) const {
    const PhaseEntry& entry = index.phases_[phase];
    if (!entry.idle) return detail::idle_step_without_commands(local_index, phase, op);
    quarn_package::ProfileStep step = *entry.idle;
    step.local_index = static_cast<std::uint32_t>(local_index);
    return step;
  }

  quarn_package::ProfileStep phase_compute(std::uint16_t tile, std::uint64_t local_index,
                                           std::uint64_t phase) const {
    const auto* compute = std::get_if<Phase::Compute>(&index.schedule_->phases[phase].value);
    if (compute == nullptr) unreachable("expected a compute phase");
    const TileCommands commands = index.tile_commands(index.phases_[phase], tile);
    if (commands.first == NO_COMMAND) return idle(local_index, compute->op, phase);
    return detail::phase_compute_step(local_index, phase, compute->commands[commands.first], commands.count);
  }

  void append_exchange(const quarn_compiler::LoweredTileProgram& program,
                       std::vector<quarn_package::ProfileStep>& steps,
                       std::vector<ProfileBoundary>& boundaries, std::uint64_t step_index,
                       bool compact) const {
    const auto& exchange =
        std::get<quarn_compiler::LoweredTileStep::Exchange>(program.steps[step_index].value);
    const bool active = exchange_row_active(exchange.row);
    const detail::ExchangeSide side{index.sends(exchange.phase, program.tile),
                                    index.receives(exchange.phase, program.tile),
                                    index.next_command(exchange.phase, program.tile)};
    const std::uint64_t local_index = steps.size();
    std::string operation = detail::exchange_operation(exchange.phase, side.next);
    steps.push_back(detail::synchronization_step(local_index, exchange.phase, exchange.epoch, active,
                                                 side.next, operation));
    boundaries[step_index].after_sync = true;
    steps.push_back(detail::exchange_step(local_index + 1, exchange.phase, exchange.epoch, active, side,
                                          compact, std::move(operation)));
    boundaries[step_index].after_step = true;
  }
};

ProfileSteps profile_steps(const ProfileIndex& index, const quarn_compiler::LoweredTileProgram& program,
                           ProfileGranularity granularity) {
  return detail::walk_profile(ProfileIndex::Source{index}, program, granularity);
}

}  // namespace quarn_runtime
