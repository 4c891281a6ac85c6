// An index of one schedule for profiling many tiles of it.
//
// The index-free `profile_steps` reads a whole schedule phase for every compute
// run and exchange step of a tile (all commands of the phase to find the
// tile's, all transfers to find its sends and receives, all commands again for
// the common metadata of an idle step), so profiling every tile costs tiles x
// schedule. The index reads the schedule once and keeps, per phase:
// - for an exchange phase, each tile's sends and receives (in schedule order)
//   and their counts and byte sums;
// - for a compute phase, each tile's first command and command count, the
//   metadata every command shares (the common metadata of idle steps), and the
//   phase's idle step itself, built once, and a compact record of what the
//   profile steps read from each tile's first command (its texts copied into
//   one buffer), so that profiling a tile never walks a command's metadata;
// so that profiling a tile through it costs about the size of the profile.
// The `profile_steps` overload that takes an index gives exactly the steps,
// boundaries and `InternalError`s of the index-free one.
//
// Lifetime and sharing: the index refers into the schedule, which must outlive
// it and must not change while it is used. It is immutable once built; any
// number of threads may read it at once.
//
// Queries take a phase index and a logical tile. A phase outside the schedule
// throws `InternalError` "profile phase {phase} is outside the schedule's
// {count} phases" (as the step builders do); a tile that no transfer or
// command names simply has no sends, receives or commands. Transfers and
// commands of tiles at or beyond the schedule's tile count are indexed too
// (sparsely), so the results stay exact even for such a schedule, and the
// index's size stays linear in the schedule plus phases x tile count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package/profile.hpp"
#include "quarn/runtime/profile_metadata.hpp"
#include "quarn/runtime/profile_steps.hpp"

namespace quarn_runtime {

class ProfileIndex {
 public:
  // Reads `schedule` once: linear in its phases, transfers, commands and
  // command metadata, plus one entry per phase and tile.
  explicit ProfileIndex(const quarn_compiler::Schedule& schedule);

  const quarn_compiler::Schedule& schedule() const { return *schedule_; }

  // The transfers of exchange phase `phase` whose source (sends) or
  // destination (receives) is `tile`, in schedule order; empty for a compute
  // phase.
  std::span<const quarn_compiler::Transfer* const> sends(std::uint64_t phase, std::uint16_t tile) const;
  std::span<const quarn_compiler::Transfer* const> receives(std::uint64_t phase, std::uint16_t tile) const;

  // The first command of compute phase `phase` on `tile` and the number of its
  // commands there; null and 0 for an exchange phase or a tile without one.
  const quarn_compiler::KernelCommand* first_command(std::uint64_t phase, std::uint16_t tile) const;
  std::uint64_t command_count(std::uint64_t phase, std::uint16_t tile) const;

  // The command that names exchange phase `phase` on `tile`: when phase + 1
  // is a compute phase, the tile's first command there, or that phase's first
  // command when the tile has none; null when there is no such phase or
  // command.
  const quarn_compiler::KernelCommand* next_command(std::uint64_t phase, std::uint16_t tile) const;

  // The entries, "label" excepted, that every command of compute phase `phase`
  // carries with an equal value, in name order; empty for an exchange phase or
  // a phase without commands.
  const std::vector<quarn_package::ProfileMetadata>& idle_common_metadata(std::uint64_t phase) const;

 private:
  static constexpr std::uint64_t NO_COMMAND = UINT64_MAX;
  // A tile's commands in a compute phase: the position of its first command
  // in the phase's list, how many it has there, and the record of the first
  // command (in `records_`).
  struct TileCommands {
    std::uint64_t first = NO_COMMAND;
    std::uint64_t count = 0;
    std::uint64_t record = 0;
  };
  // A tile's sends and receives in an exchange phase, and their bytes.
  struct TileTraffic {
    std::uint64_t send_count = 0;
    std::uint64_t receive_count = 0;
    std::uint64_t send_bytes = 0;
    std::uint64_t receive_bytes = 0;
  };
  // A piece of `text_`.
  struct Text {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  // One metadata entry ("label" excepted) of a command, and whether the
  // synchronisation step keeps it (its name is "kernel", "role" or begins
  // with "layer").
  struct EntryText {
    Text name;
    Text value;
    bool in_sync = false;
  };
  // What the profile steps read from a command that is the first of its tile
  // in a compute phase, copied out of the schedule once, in schedule order,
  // so that profiling a tile reads compact text rather than walking the
  // command's metadata map (whose nodes lie far apart) once per step.
  struct CommandRecord {
    bool has_label = false;
    Text label;
    Text operation;
    Text role;
    Text shape;
    std::uint64_t worker_count = 0;
    std::size_t entry_begin = 0;
    std::size_t entry_end = 0;
    std::size_t sync_entries = 0;
  };
  struct OutsideTileCommands {
    std::uint16_t tile = 0;
    TileCommands commands;
  };
  struct PhaseEntry {
    bool compute = false;
    // Exchange phases. Tiles below the tile count: the sends of tile t are
    // send_list[send_start[t] .. send_start[t + 1]], likewise the receives.
    // Transfers of tiles at or beyond the tile count (which a sound schedule
    // does not have) are in the outside lists, ordered by tile, then schedule.
    std::vector<std::uint64_t> send_start;
    std::vector<std::uint64_t> receive_start;
    std::vector<const quarn_compiler::Transfer*> send_list;
    std::vector<const quarn_compiler::Transfer*> receive_list;
    std::vector<const quarn_compiler::Transfer*> outside_sends;
    std::vector<const quarn_compiler::Transfer*> outside_receives;
    // The phase's position among the phases of its kind: its column in
    // `tile_traffic_` (exchange) or `tile_commands_` (compute).
    std::uint64_t ordinal = 0;
    // Compute phases: entries ordered by tile for the tiles at or beyond the
    // tile count that have commands (the others are in `tile_commands_`).
    std::vector<OutsideTileCommands> outside_commands;
    std::vector<quarn_package::ProfileMetadata> common;
    // The phase's idle step at local index 0, when it has commands.
    std::optional<quarn_package::ProfileStep> idle;
    // The record of the phase's first command, when it has commands.
    std::uint64_t front_record = 0;
  };
  // A metadata entry of a command, as views into its map.
  struct GatheredEntry {
    std::string_view name;
    std::string_view value;
  };
  static constexpr std::uint32_t NO_SLOT = UINT32_MAX;
  // Scratch room of add_commands: the metadata of each command of two
  // batches, the phase's common entries so far, and (once a command of a tile
  // at or beyond the tile count appears) each such tile's position in the
  // phase's outside list, NO_SLOT elsewhere.
  struct MetadataGather {
    static constexpr std::size_t BATCH = 16;
    std::array<std::array<std::vector<GatheredEntry>, BATCH>, 2> entries;
    std::vector<GatheredEntry> survivors;
    std::vector<std::uint32_t> outside_slot;
  };
  struct Source;
  friend ProfileSteps profile_steps(const ProfileIndex& index,
                                    const quarn_compiler::LoweredTileProgram& program,
                                    ProfileGranularity granularity);

  const PhaseEntry& entry(std::uint64_t phase) const;
  TileCommands tile_commands(const PhaseEntry& entry, std::uint16_t tile) const;
  void add_commands(const std::vector<quarn_compiler::KernelCommand>& commands, PhaseEntry& entry,
                    MetadataGather& gather);
  std::uint64_t add_record(const quarn_compiler::KernelCommand& command,
                           std::span<const GatheredEntry> metadata);
  Text add_text(std::string_view text);

  const quarn_compiler::Schedule* schedule_;
  // The schedule's tile count: the tiles with dense entries.
  std::uint64_t tile_count_ = 0;
  std::vector<PhaseEntry> phases_;
  std::uint64_t compute_phase_count_ = 0;
  std::uint64_t exchange_phase_count_ = 0;
  // Laid out by tile, so that profiling a tile reads them in order: for each
  // tile below the tile count, its commands in every compute phase
  // (tile_commands_[tile * compute_phase_count_ + ordinal]), and what the
  // compact exchange step reads in every exchange phase, in one place
  // (tile_traffic_[tile * exchange_phase_count_ + ordinal]).
  std::vector<TileCommands> tile_commands_;
  std::vector<TileTraffic> tile_traffic_;
  std::string text_;
  std::vector<EntryText> entries_;
  std::vector<CommandRecord> records_;
  // The shape of the command of the last record (while building).
  const std::vector<std::uint64_t>* previous_shape_ = nullptr;
};

// The profile of `program` at `granularity`, exactly as
// `profile_steps(index.schedule(), program, granularity)` gives it (the same
// steps, boundaries and `InternalError`s), at a cost that follows the size of
// the profile rather than that of the schedule phases it reads.
ProfileSteps profile_steps(const ProfileIndex& index, const quarn_compiler::LoweredTileProgram& program,
                           ProfileGranularity granularity);

}  // namespace quarn_runtime
