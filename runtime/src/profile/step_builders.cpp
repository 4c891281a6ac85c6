/*
 * Renders profile steps by filling in their kind, position, operation text and an ordered list of
 * name and value entries. Kernel commands are first condensed by command_view and transfer lists
 * by set_transfers; the idle, phase-compute and exchange renderers work from those views, while
 * render_compute reads its lowered command directly. An exchange becomes a synchronization step
 * followed by an exchange step, and append_exchange_steps rolls back if either fails. The
 * renderers append entries without clearing old ones and do not set every field, so a step must
 * arrive blank.
 */
#include "profile/step_builders.hpp"

#include <variant>

#include "quarn/runtime/error.hpp"
#include "quarn/support/text.hpp"

namespace quarn_runtime::detail {
namespace {

using quarn_compiler::KernelCommand;
using quarn_compiler::Transfer;
using quarn_package::ProfileMetadata;
using quarn_package::ProfileStep;
using quarn_package::ProfileStepKind;

using Metadata = std::vector<ProfileMetadata>;

// Positions are narrowed to 32 bits here without a check, so callers must pass values that fit.
void set_step(ProfileStep& step, std::uint64_t local_index, std::uint64_t phase, std::uint64_t epoch,
              ProfileStepKind kind) {
  step.local_index = static_cast<std::uint32_t>(local_index);
  step.phase = static_cast<std::uint32_t>(phase);
  step.epoch = static_cast<std::uint32_t>(epoch);
  step.kind = kind;
}

// A text that becomes a std::string where one is initialised from it, so that
// an entry's strings are made in place rather than made and moved.
struct Made {
  std::string_view text;
  operator std::string() const { return std::string(text); }
};

// A short text assembled on the stack (names and numbers of entries), so that
// it is allocated once, at its final size, when an entry is made from it.
class Piece {
 public:
  // User-provided (not defaulted) so that `Piece()` leaves the buffer as it
  // is: value-initialising a class without a user-provided default
  // constructor zeroes all of it first, which cost more than formatting the
  // number that follows.
  Piece() {}

  // Nothing checks the remaining room, so a piece may hold only text of known, short length. Names
  // and values taken from commands go straight to put instead.
  Piece& text(std::string_view text) {
    for (const char c : text) buffer_[size_++] = c;
    return *this;
  }
  Piece& decimal(std::uint64_t value) {
    // The writer returns the position just past its last digit, so the distance from the buffer's
    // start is the new length. With 6 characters present, writing 120 gives 9.
    size_ = static_cast<std::size_t>(quarn_support::write_decimal(buffer_ + size_, value) - buffer_);
    return *this;
  }
  // "0x" and lower-case hexadecimal digits without leading zeros.
  Piece& hex(std::uint64_t value) {
    size_ = static_cast<std::size_t>(quarn_support::write_hex(buffer_ + size_, value) - buffer_);
    return *this;
  }
  // The view points into this object's buffer. A view of a temporary Piece is therefore valid only
  // until the end of the full expression, which is why callers consume it in the same statement.
  std::string_view view() const { return {buffer_, size_}; }

 private:
  // The longest piece: a transfer text with a 20-digit tensor, a tile and a
  // 10-digit byte count.
  char buffer_[96];
  std::size_t size_ = 0;
};

void put(Metadata& metadata, std::string_view name, std::string_view value) {
  metadata.emplace_back(Made{name}, Made{value});
}
void put(Metadata& metadata, std::string_view name, std::uint64_t value) {
  put(metadata, name, Piece().decimal(value).view());
}
void put(Metadata& metadata, std::string_view name, bool value) {
  // The explicit string_view matters: a bare literal would decay to a pointer, and pointer to bool
  // is a standard conversion that beats the one to string_view. This overload would then call
  // itself without end.
  put(metadata, name, value ? std::string_view("true") : std::string_view("false"));
}
// {"next_" + name, value}.
void put_next(Metadata& metadata, std::string_view name, std::string_view value) {
  std::string prefixed;
  prefixed.reserve(NEXT_PREFIX.size() + name.size());
  prefixed.append(NEXT_PREFIX).append(name);
  metadata.emplace_back(std::move(prefixed), Made{value});
}

// "tensor={},{tile_key}={},bytes={}".
void put_transfer(Metadata& metadata, std::string_view name_prefix, std::uint64_t i, const Transfer& transfer,
                  std::string_view tile_key, std::uint16_t tile) {
  Piece name;
  name.text(name_prefix).decimal(i);
  Piece value;
  // A transfer of tensor 7 to tile 3 with 64 bytes gives "tensor=7,destination_tile=3,bytes=64".
  value.text("tensor=").decimal(transfer.tensor.index).text(",").text(tile_key).text("=").decimal(tile);
  value.text(",bytes=").decimal(transfer.bytes);
  put(metadata, name.view(), value.view());
}

// Adds the entries that describe the command an exchange leads up to. With sync_only set, just the
// entries marked in_sync follow the kernel and role. The command's label does not appear, because
// command_view keeps it out of the entries.
void put_next_entries(Metadata& metadata, const CommandView& next, bool sync_only) {
  put(metadata, "next_kernel", next.operation);
  put(metadata, "next_role", next.role);
  for (const EntryView& entry : next.entries) {
    if (!sync_only || entry.in_sync) put_next(metadata, entry.name, entry.value);
  }
}

}  // namespace

// Joins the dimensions with "x", so {2, 3, 4} gives "2x3x4" and an empty shape gives an empty
// text.
std::string shape_text(const std::vector<std::uint64_t>& shape) {
  std::string text;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i != 0) text.push_back('x');
    quarn_support::append_decimal(text, shape[i]);
  }
  return text;
}

const quarn_compiler::Phase& schedule_phase(const quarn_compiler::Schedule& schedule, std::uint64_t phase) {
  if (phase >= schedule.phases.size()) {
    throw InternalError("profile phase " + std::to_string(phase) + " is outside the schedule's " +
                        std::to_string(schedule.phases.size()) + " phases");
  }
  return schedule.phases[phase];
}

// Returns the entries that every command carries with the same name and value, leaving out
// "label". For {a=1, b=2} and {a=1, b=3} only a=1 remains. A single command yields all its entries
// but the label, and no commands yield none.
std::vector<ProfileMetadata> common_metadata(const std::vector<KernelCommand>& commands) {
  std::vector<ProfileMetadata> common;
  if (commands.empty()) return common;
  // Survivors point into the first command's map, in its (ascending) order.
  using Entry = const std::pair<const std::string, std::string>*;
  std::vector<Entry> survivors;
  survivors.reserve(commands.front().metadata.size());
  for (const auto& entry : commands.front().metadata) {
    if (entry.first != "label") survivors.push_back(&entry);
  }
  for (std::size_t c = 1; c < commands.size() && !survivors.empty(); ++c) {
    const auto& metadata = commands[c].metadata;
    // Both sequences ascend by name: one merge walk over them.
    auto other = metadata.begin();
    // Survivors are compacted in place. At most one is written per one read, so kept never passes
    // the read position, and the ascending order that the next merge relies on is preserved.
    std::size_t kept = 0;
    for (const Entry survivor : survivors) {
      while (other != metadata.end() && other->first < survivor->first) ++other;
      if (other != metadata.end() && other->first == survivor->first && other->second == survivor->second) {
        survivors[kept++] = survivor;
      }
    }
    survivors.resize(kept);
  }
  common.reserve(survivors.size());
  for (const Entry survivor : survivors) common.push_back({survivor->first, survivor->second});
  return common;
}

// Accepts the names that render_exchange writes in compact form: the exchange totals and the
// entries about the next command. The numbered send and receive entries are rejected.
bool compact_keeps(std::string_view name) {
  for (const std::string_view total : EXCHANGE_TOTALS) {
    if (name == total) return true;
  }
  return name.starts_with(NEXT_PREFIX);
}

// Builds the shape text and entry list in storage and fills the view from them. A second call with
// the same storage overwrites both, so views needed at the same time should each have their own
// storage.
CommandView command_view(const KernelCommand& command, CommandViewStorage& storage) {
  const auto& key = command.specialization;
  storage.shape = shape_text(key.shape);
  storage.entries.clear();
  CommandView view;
  view.operation = key.operation;
  view.role = key.role;
  view.shape = storage.shape;
  view.worker_count = key.worker_count;
  for (const auto& [name, value] : command.metadata) {
    if (name == "label") {
      // The label is set apart because it serves as a step's operation text in
      // render_phase_compute rather than as one of its entries.
      view.has_label = true;
      view.label = value;
      continue;
    }
    const bool in_sync = synchronization_keeps(name);
    // This count must match the number of entries marked in_sync, as render_synchronization sizes
    // its metadata from it.
    if (in_sync) ++view.sync_entries;
    storage.entries.push_back({name, value, in_sync});
  }
  // Set after the loop, because push_back may move the elements while the list is still growing.
  view.entries = storage.entries;
  return view;
}

// Sums the bytes and counts once, so that rendering needs only the totals in compact form. The
// lists hold pointers to transfers, which must be non-null here and stay alive while the view is
// rendered in full.
void set_transfers(ExchangeView& view, std::span<const Transfer* const> sends,
                   std::span<const Transfer* const> receives) {
  view.sends = sends;
  view.receives = receives;
  view.send_count = sends.size();
  view.receive_count = receives.size();
  view.send_bytes = 0;
  for (const Transfer* send : sends) view.send_bytes += send->bytes;
  view.receive_bytes = 0;
  for (const Transfer* receive : receives) view.receive_bytes += receive->bytes;
}

// Describes a tile with no work in a phase by what the phase runs elsewhere: the first command's
// kernel, role and shape, then the entries passed as common.
void render_idle(ProfileStep& step, std::uint64_t local_index, std::uint64_t phase, const CommandView& first,
                 std::span<const ProfileMetadata> common) {
  set_step(step, local_index, phase, 0, ProfileStepKind::Idle);
  // The fixed characters number 15 (12 in the opening words, 2 before the role and 1 after), so 16
  // covers them in one allocation.
  step.operation.reserve(16 + first.operation.size() + first.role.size());
  step.operation.append("idle during ")
      .append(first.operation)
      .append(" (")
      .append(first.role)
      .push_back(')');
  step.metadata.reserve(4 + common.size());
  put(step.metadata, "active", false);
  put(step.metadata, "scheduled_kernel", first.operation);
  put(step.metadata, "scheduled_role", first.role);
  put(step.metadata, "scheduled_shape", first.shape);
  for (const ProfileMetadata& entry : common) put(step.metadata, entry.name, entry.value);
}

// Used when there is no command to describe the idle time, so the text can name only the op's
// index: index 5 gives "idle compute op 5".
void render_idle_without_commands(ProfileStep& step, std::uint64_t local_index, std::uint64_t phase,
                                  quarn_compiler::OpId op) {
  set_step(step, local_index, phase, 0, ProfileStepKind::Idle);
  step.operation = Piece().text("idle compute op ").decimal(op.index).view();
  step.metadata.reserve(1);
  put(step.metadata, "active", false);
}

// One step stands for a whole phase of compute work. The first command supplies the kernel, shape
// and entries, and active_commands records how many commands the step covers.
void render_phase_compute(ProfileStep& step, std::uint64_t local_index, std::uint64_t phase,
                          const CommandView& first, std::uint64_t active_commands) {
  set_step(step, local_index, phase, 0, ProfileStepKind::Compute);
  step.kernel = first.operation;
  step.operation = first.has_label ? first.label : first.operation;
  step.metadata.reserve(4 + first.entries.size());
  put(step.metadata, "role", first.role);
  put(step.metadata, "shape", first.shape);
  put(step.metadata, "worker_count", first.worker_count);
  put(step.metadata, "active_commands", active_commands);
  for (const EntryView& entry : first.entries) put(step.metadata, entry.name, entry.value);
}

void render_compute(ProfileStep& step, std::uint64_t local_index,
                    const quarn_compiler::LoweredComputeCommand& command) {
  const auto& key = command.specialization;
  set_step(step, local_index, command.phase, 0, ProfileStepKind::Compute);
  step.kernel = key.operation;

  // Inputs and addresses are paired by position, and the shorter list sets the number of pairs.
  // Three inputs with two addresses give two pairs, hence four entries.
  const std::size_t pairs = std::min(command.inputs.size(), command.input_addresses.size());
  auto& metadata = step.metadata;
  metadata.reserve(6 + 2 * pairs + command.arguments.size() + command.metadata.size());
  put(metadata, "role", key.role);
  // Four dimensions of 20 digits and three separators take 83 characters, which fits in a Piece. A
  // fifth could raise that to 104, more than its 96.
  if (key.shape.size() <= 4) {
    Piece shape;
    for (std::size_t i = 0; i < key.shape.size(); ++i) {
      if (i != 0) shape.text("x");
      shape.decimal(key.shape[i]);
    }
    put(metadata, "shape", shape.view());
  } else {
    put(metadata, "shape", shape_text(key.shape));  // may be longer than a piece holds
  }
  // The overloads of put take a 64-bit number or a bool, and a narrower integer would convert
  // equally well to either. Widening it first selects the numeric one.
  put(metadata, "worker_count", std::uint64_t{key.worker_count});
  put(metadata, "alignment", std::uint64_t{key.alignment});
  put(metadata, "output_tensor", command.output.index);
  put(metadata, "output_address", Piece().hex(command.output_address).view());
  for (std::size_t i = 0; i < pairs; ++i) {
    put(metadata, Piece().text("input_").decimal(i).text("_tensor").view(), command.inputs[i].index);
    put(metadata, Piece().text("input_").decimal(i).text("_address").view(),
        Piece().hex(command.input_addresses[i]).view());
  }
  for (std::size_t i = 0; i < command.arguments.size(); ++i) {
    put(metadata, Piece().text("argument_").decimal(i).view(), std::uint64_t{command.arguments[i]});
  }
  // The command's own entries, "label" included, which also names the step.
  const std::string* label = nullptr;
  for (const auto& [name, value] : command.metadata) {
    // The pointer refers to the string inside the command's map, which stays unchanged, so it is
    // still valid after the loop.
    if (std::string_view(name) == "label") label = &value;
    put(metadata, name, value);
  }
  // The label wins if present, even when empty. Otherwise the text is the operation, with the role
  // in parentheses unless it is empty: operation "a" with role "b" gives "a (b)".
  if (label != nullptr) {
    step.operation = *label;
  } else if (key.role.empty()) {
    step.operation = key.operation;
  } else {
    step.operation.reserve(key.operation.size() + key.role.size() + 3);
    step.operation.append(key.operation).append(" (").append(key.role).push_back(')');
  }
}

// Names the exchange after the command it precedes, or after its phase number when there is none,
// as in "exchange phase 7".
std::string exchange_operation(const ExchangeView& view) {
  std::string operation;
  if (view.next == nullptr) {
    operation = Piece().text("exchange phase ").decimal(view.phase).view();
    return operation;
  }
  const CommandView& next = *view.next;
  operation.reserve(16 + next.operation.size() + next.role.size());
  operation.append("exchange for ").append(next.operation).append(" (").append(next.role).push_back(')');
  return operation;
}

void render_synchronization(ProfileStep& step, std::uint64_t local_index, const ExchangeView& view,
                            std::string_view exchange_operation) {
  set_step(step, local_index, view.phase, view.epoch, ProfileStepKind::Synchronization);
  step.operation.reserve(12 + exchange_operation.size());
  step.operation.append("sync before ").append(exchange_operation);
  // Of the exchange step's entries the synchronisation keeps "active" and the
  // next command's kernel, role and the entries it marks as kept.
  step.metadata.reserve(view.next == nullptr ? 1 : 3 + view.next->sync_entries);
  // Takes the name from the shared table, so that this entry and the one in render_exchange cannot
  // differ in spelling.
  put(step.metadata, EXCHANGE_TOTALS[0], view.active);
  if (view.next != nullptr) put_next_entries(step.metadata, *view.next, true);
}

void render_exchange(ProfileStep& step, std::uint64_t local_index, const ExchangeView& view, bool compact,
                     std::string operation) {
  set_step(step, local_index, view.phase, view.epoch, ProfileStepKind::Exchange);
  step.operation = std::move(operation);
  // This sum must follow the writes below: the totals, one entry per transfer unless compact, and
  // the next command's kernel, role and entries. A wrong sum would cost memory or a reallocation,
  // not correctness.
  std::size_t entries = EXCHANGE_TOTALS.size();
  if (!compact) entries += view.sends.size() + view.receives.size();
  if (view.next != nullptr) entries += 2 + view.next->entries.size();
  auto& metadata = step.metadata;
  metadata.reserve(entries);
  // Names are taken by position, so the order of EXCHANGE_TOTALS must match these five writes.
  // Reordering the table alone would file values under the wrong names.
  put(metadata, EXCHANGE_TOTALS[0], view.active);
  put(metadata, EXCHANGE_TOTALS[1], view.send_count);
  put(metadata, EXCHANGE_TOTALS[2], view.receive_count);
  put(metadata, EXCHANGE_TOTALS[3], view.send_bytes);
  put(metadata, EXCHANGE_TOTALS[4], view.receive_bytes);
  if (!compact) {
    for (std::size_t i = 0; i < view.sends.size(); ++i) {
      const Transfer& send = *view.sends[i];
      put_transfer(metadata, "send_", i, send, "destination_tile", send.destination_tile);
    }
    for (std::size_t i = 0; i < view.receives.size(); ++i) {
      const Transfer& receive = *view.receives[i];
      put_transfer(metadata, "receive_", i, receive, "source_tile", receive.source_tile);
    }
  }
  if (view.next != nullptr) put_next_entries(metadata, *view.next, false);
}

// Adds the synchronization step and then its exchange step, both from the same view. If building
// either one throws, the sink is rolled back to its size on entry, so no synchronization is left
// without its exchange.
void append_exchange_steps(StepSink& sink, const ExchangeView& view, bool compact) {
  // Read before next() is called, since both in one argument list would run in unspecified order.
  // With 4 steps present, the new ones get indexes 4 and 5.
  const std::size_t size = sink.size();
  try {
    std::string operation = exchange_operation(view);
    render_synchronization(sink.next(), size, view, operation);
    // The operation text is built once and moved only here, after the synchronization step has
    // copied it into its own text.
    render_exchange(sink.next(), size + 1, view, compact, std::move(operation));
  } catch (...) {
    sink.rollback(size);
    throw;
  }
}

// Prefers the first command placed on this tile and falls back to the first in the list, so a tile
// without a command of its own still gets a description. Null means the list is empty. The pointer
// refers into the vector and lasts only while that is unchanged.
const KernelCommand* next_command_in(const std::vector<KernelCommand>& commands, std::uint16_t tile) {
  for (const KernelCommand& command : commands) {
    if (command.tile == tile) return &command;
  }
  return commands.empty() ? nullptr : &commands.front();
}

}  // namespace quarn_runtime::detail
