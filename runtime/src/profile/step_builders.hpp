// The step builders behind every profile operation (not installed).
//
// Each builder takes what it needs already resolved (the command, the tile's
// sends and receives, the next command), so the index-free public operations,
// which find those by scanning the schedule, and the indexed path, which looks
// them up once per schedule, produce their steps with the same code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package/profile.hpp"

namespace quarn_runtime::detail {

// Appends `value` in decimal.
void append_decimal(std::string& out, std::uint64_t value);

// The dimensions in decimal joined with "x"; empty for an empty shape.
std::string shape_text(const std::vector<std::uint64_t>& shape);

// `schedule.phases[phase]`; throws `InternalError` when `phase` is not an
// index of the phase list.
const quarn_compiler::Phase& schedule_phase(const quarn_compiler::Schedule& schedule, std::uint64_t phase);

// The metadata that every command of `commands` carries with an equal value,
// "label" excepted, in ascending name order. Empty for an empty list. Reads
// each command's map at most once and stops as soon as nothing is common.
std::vector<quarn_package::ProfileMetadata> common_metadata(
    const std::vector<quarn_compiler::KernelCommand>& commands);

// The idle step of a compute phase whose first command is `first` and whose
// common metadata is `common`.
quarn_package::ProfileStep idle_step(std::uint64_t local_index, std::uint64_t phase,
                                     const quarn_compiler::KernelCommand& first,
                                     const std::vector<quarn_package::ProfileMetadata>& common);

// The idle step of a phase without commands: "idle compute op {op}".
quarn_package::ProfileStep idle_step_without_commands(std::uint64_t local_index, std::uint64_t phase,
                                                      quarn_compiler::OpId op);

// The summary step of a compute phase on a tile whose first command there is
// `first` and which has `active_commands` commands there.
quarn_package::ProfileStep phase_compute_step(std::uint64_t local_index, std::uint64_t phase,
                                              const quarn_compiler::KernelCommand& first,
                                              std::uint64_t active_commands);

// What an exchange epoch of one tile reads from the schedule: the tile's sends
// and receives in schedule order, and the next compute command (null when
// there is none).
struct ExchangeSide {
  std::span<const quarn_compiler::Transfer* const> sends;
  std::span<const quarn_compiler::Transfer* const> receives;
  const quarn_compiler::KernelCommand* next = nullptr;
};

// The operation of an exchange step: "exchange for {kernel} ({role})" of the
// next command, else "exchange phase {phase}".
std::string exchange_operation(std::uint64_t phase, const quarn_compiler::KernelCommand* next);

// The per-transfer entries of an exchange step: "send_{i}" =
// "tensor={},destination_tile={},bytes={}" for each send, then "receive_{i}" =
// "tensor={},source_tile={},bytes={}" for each receive.
void append_transfer_entries(std::vector<quarn_package::ProfileMetadata>& metadata,
                             std::span<const quarn_compiler::Transfer* const> sends,
                             std::span<const quarn_compiler::Transfer* const> receives);

// The exchange step of one epoch, named `operation` (the `exchange_operation`
// of `side.next`), without its per-transfer entries when `compact` (the same
// entries `compact_exchange_profile` keeps).
quarn_package::ProfileStep exchange_step(std::uint64_t local_index, std::uint64_t phase, std::uint64_t epoch,
                                         bool active, const ExchangeSide& side, bool compact,
                                         std::string operation);

// The synchronisation step that opens that epoch, whose exchange step is named
// `exchange_operation`. It depends only on the next command, so it is built
// directly rather than by filtering an exchange step.
quarn_package::ProfileStep synchronization_step(std::uint64_t local_index, std::uint64_t phase,
                                                std::uint64_t epoch, bool active,
                                                const quarn_compiler::KernelCommand* next,
                                                std::string_view exchange_operation);

// The first command of `commands` on `tile`, else the first command, else null.
const quarn_compiler::KernelCommand* next_command_in(
    const std::vector<quarn_compiler::KernelCommand>& commands, std::uint16_t tile);

}  // namespace quarn_runtime::detail
