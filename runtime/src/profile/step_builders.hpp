// The one place where profile steps are rendered (not installed).
//
// Every profile operation, index-free or through a `ProfileIndex`, renders
// its steps with the functions below, into a step the caller has already
// placed in its output (so entries and their strings are constructed where
// they stay, never made and moved). What a step reads from a kernel command
// comes as a `CommandView`, which the schedule walk makes from the command
// itself (`command_view`) and the index from the compact copy it keeps; what
// an exchange step reads comes as an `ExchangeView`. The step texts, the
// entries the synchronisation step keeps and the entries a compact exchange
// step keeps are written here only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package/profile.hpp"
#include "quarn/runtime/profile_metadata.hpp"

namespace quarn_runtime::detail {

// The dimensions in decimal joined with "x"; empty for an empty shape.
std::string shape_text(const std::vector<std::uint64_t>& shape);

// `schedule.phases[phase]`; throws `InternalError` "profile phase {phase} is
// outside the schedule's {count} phases" when `phase` is not an index of the
// phase list.
const quarn_compiler::Phase& schedule_phase(const quarn_compiler::Schedule& schedule, std::uint64_t phase);

// The metadata that every command of `commands` carries with an equal value,
// "label" excepted, in ascending name order. Empty for an empty list. Reads
// each command's map at most once and stops as soon as nothing is common.
std::vector<quarn_package::ProfileMetadata> common_metadata(
    const std::vector<quarn_compiler::KernelCommand>& commands);

// Whether the synchronisation step keeps the entry `name` of the next command
// (as "next_{name}"): its name is "kernel", "role" or begins with "layer".
inline bool synchronization_keeps(std::string_view name) {
  return name == "kernel" || name == "role" || name.starts_with("layer");
}

// The entries of an exchange step a compact exchange step keeps: these totals
// and every "next_" entry (not the per-transfer entries).
inline constexpr std::array<std::string_view, 5> EXCHANGE_TOTALS = {"active", "send_count", "receive_count",
                                                                    "send_bytes", "receive_bytes"};
inline constexpr std::string_view NEXT_PREFIX = "next_";

// Whether `compact_exchange_profile` keeps an entry named `name`.
bool compact_keeps(std::string_view name);

// One metadata entry of a command ("label" is never one), and whether the
// synchronisation step keeps it (`synchronization_keeps` of its name).
struct EntryView {
  std::string_view name;
  std::string_view value;
  bool in_sync = false;
};

// What the steps read from a kernel command: its kernel (`operation`), role,
// shape text and worker count, its "label" if it has one, and its other
// metadata entries in name order, `sync_entries` of them kept by the
// synchronisation step. The texts belong to whoever made the view.
struct CommandView {
  std::string_view operation;
  std::string_view role;
  std::string_view shape;
  std::uint64_t worker_count = 0;
  bool has_label = false;
  std::string_view label;
  std::span<const EntryView> entries;
  std::size_t sync_entries = 0;
};

// Room for what a view made from a command holds beyond the command's own
// texts; reusable from one view to the next.
struct CommandViewStorage {
  std::string shape;
  std::vector<EntryView> entries;
};

// The view of `command`, referring to `command` and `storage`.
CommandView command_view(const quarn_compiler::KernelCommand& command, CommandViewStorage& storage);

// What an exchange step and the synchronisation before it read: the epoch,
// whether it is active, the next command (null when there is none), the
// tile's counts and byte sums of sends and receives, and the transfers
// themselves (read only by a full exchange step, so they may be left empty
// for a compact one).
struct ExchangeView {
  std::uint64_t phase = 0;
  std::uint64_t epoch = 0;
  bool active = false;
  const CommandView* next = nullptr;
  std::uint64_t send_count = 0;
  std::uint64_t receive_count = 0;
  std::uint64_t send_bytes = 0;
  std::uint64_t receive_bytes = 0;
  std::span<const quarn_compiler::Transfer* const> sends;
  std::span<const quarn_compiler::Transfer* const> receives;
};

// Sets the transfers of `view` and their counts and byte sums.
void set_transfers(ExchangeView& view, std::span<const quarn_compiler::Transfer* const> sends,
                   std::span<const quarn_compiler::Transfer* const> receives);

// Each renderer fills `step`, a default step or one `StepSink::next` cleared:
// its indices and kind, its texts and its metadata.

// An `Idle` step of a compute phase whose first command is `first` and whose
// commands share the entries `common`.
void render_idle(quarn_package::ProfileStep& step, std::uint64_t local_index, std::uint64_t phase,
                 const CommandView& first, std::span<const quarn_package::ProfileMetadata> common);

// An `Idle` step of a phase without commands: "idle compute op {op}".
void render_idle_without_commands(quarn_package::ProfileStep& step, std::uint64_t local_index,
                                  std::uint64_t phase, quarn_compiler::OpId op);

// The `Compute` step summarising a compute phase on a tile whose first command
// there is `first` and which has `active_commands` commands there.
void render_phase_compute(quarn_package::ProfileStep& step, std::uint64_t local_index, std::uint64_t phase,
                          const CommandView& first, std::uint64_t active_commands);

// The `Compute` step of one lowered command.
void render_compute(quarn_package::ProfileStep& step, std::uint64_t local_index,
                    const quarn_compiler::LoweredComputeCommand& command);

// The operation of the exchange step of `view`: "exchange for {kernel} ({role})"
// of the next command, else "exchange phase {phase}".
std::string exchange_operation(const ExchangeView& view);

// The synchronisation step opening the exchange of `view`, whose exchange step
// is named `exchange_operation`.
void render_synchronization(quarn_package::ProfileStep& step, std::uint64_t local_index,
                            const ExchangeView& view, std::string_view exchange_operation);

// The exchange step of `view` named `operation`, without the per-transfer
// entries when `compact`.
void render_exchange(quarn_package::ProfileStep& step, std::uint64_t local_index, const ExchangeView& view,
                     bool compact, std::string operation);

// Where the renderers' steps go: the next step of a list, after the `size()`
// steps written so far. A list that held steps from before (a caller's
// storage being reused) lends them one by one, cleared but with the storage
// of their texts and metadata list kept; past them, steps are appended.
// `finish` cuts the list to the steps written.
class StepSink {
 public:
  StepSink(std::vector<quarn_package::ProfileStep>& steps, std::size_t written)
      : steps_(steps), written_(written), held_(steps.size()) {}

  std::size_t size() const { return written_; }

  quarn_package::ProfileStep& next() {
    if (written_ < steps_.size()) {
      quarn_package::ProfileStep& step = steps_[written_++];
      step.operation.clear();
      step.kernel.clear();
      step.metadata.clear();
      return step;
    }
    ++written_;
    // Member by member: `emplace_back()` would value-initialise the step,
    // zeroing all of it before its strings and list are constructed.
    return steps_.emplace_back(std::uint32_t{0}, std::uint32_t{0}, std::uint32_t{0}, std::string(),
                               quarn_package::ProfileStepKind::Exchange, std::string(),
                               std::vector<quarn_package::ProfileMetadata>());
  }

  // Forgets the steps written after the first `size` (appended ones are
  // removed; lent ones stay, to be lent again).
  void rollback(std::size_t size) {
    written_ = size;
    steps_.resize(std::max(size, held_));
  }

  void finish() { steps_.resize(written_); }

 private:
  std::vector<quarn_package::ProfileStep>& steps_;
  std::size_t written_;
  std::size_t held_;
};

// Writes the synchronisation and exchange steps of `view` to `sink` (local
// indices: the steps written so far, then one more). When rendering throws
// (only by running out of memory) the sink is rolled back to where it was.
void append_exchange_steps(StepSink& sink, const ExchangeView& view, bool compact);

// `append_exchange_profile` (exchange_profile.hpp) writing to `sink`.
void append_exchange_profile(const quarn_compiler::Schedule& schedule,
                             const quarn_compiler::LoweredTileProgram& program, StepSink& sink,
                             std::vector<quarn_runtime::ProfileBoundary>& boundaries,
                             std::uint64_t step_index, bool compact);

// The first command of `commands` on `tile`, else the first command, else null.
const quarn_compiler::KernelCommand* next_command_in(
    const std::vector<quarn_compiler::KernelCommand>& commands, std::uint16_t tile);

}  // namespace quarn_runtime::detail
