#include "quarn/runtime/profile_index.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <string>
#include <string_view>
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

// Whether two texts are equal, compared in place: the texts compared while
// indexing are mostly a few bytes long, where a call to memcmp costs more
// than the comparison.
bool same_text(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i]) return false;
  }
  return true;
}

std::uint16_t source_of(const Transfer& transfer) { return transfer.source_tile; }
std::uint16_t destination_of(const Transfer& transfer) { return transfer.destination_tile; }

}  // namespace

ProfileIndex::ProfileIndex(const Schedule& schedule)
    : schedule_(&schedule), tile_count_(schedule.tile_count) {
  phases_.resize(schedule.phases.size());
  // Room for one record per tile and compute phase, with the metadata of the
  // phase's first command.
  std::size_t record_room = 0;
  std::size_t entry_room = 0;
  for (const Phase& phase : schedule.phases) {
    if (const auto* compute = std::get_if<Phase::Compute>(&phase.value);
        compute && !compute->commands.empty()) {
      const std::size_t records = std::min<std::size_t>(compute->commands.size(), tile_count_ + 1);
      record_room += records;
      entry_room += records * compute->commands.front().metadata.size();
    }
  }
  records_.reserve(record_room);
  entries_.reserve(entry_room);
  // Per-tile tables laid out by tile, then phase of each kind, so that
  // profiling one tile reads its entries one after another.
  for (std::uint64_t p = 0; p < schedule.phases.size(); ++p) {
    if (std::holds_alternative<Phase::Compute>(schedule.phases[p].value)) {
      phases_[p].ordinal = compute_phase_count_++;
    } else {
      phases_[p].ordinal = exchange_phase_count_++;
    }
  }
  tile_commands_.assign(tile_count_ * compute_phase_count_, TileCommands{});
  tile_traffic_.assign(tile_count_ * exchange_phase_count_, TileTraffic{});
  MetadataGather gather;
  std::vector<std::uint64_t> next_send;
  std::vector<std::uint64_t> next_receive;
  for (std::uint64_t p = 0; p < schedule.phases.size(); ++p) {
    PhaseEntry& entry = phases_[p];
    if (const auto* exchange = std::get_if<Phase::Exchange>(&schedule.phases[p].value)) {
      // Each tile's sends and receives by a counting sort (one pass counts
      // both and sums the traffic, one places both), transfers of tiles at or
      // beyond the tile count into the outside lists.
      const auto& transfers = exchange->transfers;
      entry.send_start.assign(tile_count_ + 1, 0);
      entry.receive_start.assign(tile_count_ + 1, 0);
      for (const Transfer& transfer : transfers) {
        if (transfer.source_tile < tile_count_) {
          ++entry.send_start[transfer.source_tile + 1u];
          TileTraffic& source = tile_traffic_[transfer.source_tile * exchange_phase_count_ + entry.ordinal];
          ++source.send_count;
          source.send_bytes += transfer.bytes;
        } else {
          entry.outside_sends.push_back(&transfer);
        }
        if (transfer.destination_tile < tile_count_) {
          ++entry.receive_start[transfer.destination_tile + 1u];
          TileTraffic& destination =
              tile_traffic_[transfer.destination_tile * exchange_phase_count_ + entry.ordinal];
          ++destination.receive_count;
          destination.receive_bytes += transfer.bytes;
        } else {
          entry.outside_receives.push_back(&transfer);
        }
      }
      for (std::uint64_t tile = 0; tile < tile_count_; ++tile) {
        entry.send_start[tile + 1] += entry.send_start[tile];
        entry.receive_start[tile + 1] += entry.receive_start[tile];
      }
      entry.send_list.resize(entry.send_start[tile_count_]);
      entry.receive_list.resize(entry.receive_start[tile_count_]);
      next_send.assign(entry.send_start.begin(), entry.send_start.end() - 1);
      next_receive.assign(entry.receive_start.begin(), entry.receive_start.end() - 1);
      for (const Transfer& transfer : transfers) {
        if (transfer.source_tile < tile_count_)
          entry.send_list[next_send[transfer.source_tile]++] = &transfer;
        if (transfer.destination_tile < tile_count_) {
          entry.receive_list[next_receive[transfer.destination_tile]++] = &transfer;
        }
      }
      std::stable_sort(
          entry.outside_sends.begin(), entry.outside_sends.end(),
          [](const Transfer* left, const Transfer* right) { return left->source_tile < right->source_tile; });
      std::stable_sort(entry.outside_receives.begin(), entry.outside_receives.end(),
                       [](const Transfer* left, const Transfer* right) {
                         return left->destination_tile < right->destination_tile;
                       });
      continue;
    }
    const auto& commands = std::get<Phase::Compute>(schedule.phases[p].value).commands;
    entry.compute = true;
    // The phase's first command is the first of its tile, so its record,
    // made first, is also the phase's front record.
    if (!commands.empty()) entry.front_record = records_.size();
    add_commands(commands, entry, gather);
    if (!commands.empty()) entry.idle = detail::idle_step(0, p, commands.front(), entry.common);
  }
}

ProfileIndex::Text ProfileIndex::add_text(std::string_view text) {
  const Text added{text_.size(), text.size()};
  text_.append(text);
  return added;
}

void ProfileIndex::add_commands(const std::vector<KernelCommand>& commands, PhaseEntry& entry,
                                MetadataGather& gather) {
  // Every command of the phase is counted for its tile, narrows the common
  // metadata, and gets a record if it is the first of its tile, in schedule
  // order.
  // Walking a command's metadata map is a chain of dependent loads through
  // nodes that lie far apart. The commands are taken in batches, in a
  // pipeline of three stages: the command objects of batch b + 2 are fetched;
  // the metadata maps of batch b + 1 are walked in step (so the loads of
  // different maps overlap) and their texts fetched; the commands of batch b
  // are counted, narrow the common metadata and get their records from what
  // batch b's walk gathered, by then in cache. The commands are read once.
  constexpr std::size_t BATCH = MetadataGather::BATCH;
  using Iterator = std::map<std::string, std::string>::const_iterator;
  const std::size_t batches = (commands.size() + BATCH - 1) / BATCH;
  const auto batch_size = [&](std::size_t b) { return std::min(BATCH, commands.size() - b * BATCH); };
  const auto fetch_commands = [&](std::size_t b) {
    for (std::size_t k = 0; k < batch_size(b); ++k) {
      const char* command = reinterpret_cast<const char*>(&commands[b * BATCH + k]);
      for (std::size_t line = 0; line < sizeof(KernelCommand); line += 64) __builtin_prefetch(command + line);
    }
  };
  const auto walk = [&](std::size_t b) {
    const std::size_t size = batch_size(b);
    auto& entries = gather.entries[b % 2];
    std::array<Iterator, BATCH> at{};
    std::array<Iterator, BATCH> end{};
    for (std::size_t k = 0; k < size; ++k) {
      const KernelCommand& command = commands[b * BATCH + k];
      at[k] = command.metadata.begin();
      end[k] = command.metadata.end();
      entries[k].clear();
    }
    for (bool more = true; more;) {
      more = false;
      for (std::size_t k = 0; k < size; ++k) {
        if (at[k] == end[k]) continue;
        entries[k].push_back({at[k]->first, at[k]->second});
        ++at[k];
        more = true;
      }
    }
    for (std::size_t k = 0; k < size; ++k) {
      const auto& key = commands[b * BATCH + k].specialization;
      __builtin_prefetch(key.operation.data());
      __builtin_prefetch(key.role.data());
      __builtin_prefetch(key.shape.data());
      for (const GatheredEntry& entry : entries[k]) __builtin_prefetch(entry.value.data());
    }
  };
  // The entries, "label" excepted, that every command so far carries with an
  // equal value, in name order (as detail::common_metadata finds them).
  auto& survivors = gather.survivors;
  survivors.clear();
  const auto narrow = [&](std::size_t position, const std::vector<GatheredEntry>& entries) {
    if (position == 0) {
      for (const GatheredEntry& entry : entries) {
        if (entry.name != "label") survivors.push_back(entry);
      }
      return;
    }
    // Both lists ascend by name: one merge walk over them.
    std::size_t other = 0;
    std::size_t kept = 0;
    for (const GatheredEntry& survivor : survivors) {
      while (other < entries.size() && !same_text(entries[other].name, survivor.name) &&
             entries[other].name < survivor.name) {
        ++other;
      }
      if (other < entries.size() && same_text(entries[other].name, survivor.name) &&
          same_text(entries[other].value, survivor.value)) {
        survivors[kept++] = survivor;
      }
    }
    survivors.resize(kept);
  };
  if (batches > 0) fetch_commands(0);
  if (batches > 1) fetch_commands(1);
  if (batches > 0) walk(0);
  for (std::size_t b = 0; b < batches; ++b) {
    if (b + 2 < batches) fetch_commands(b + 2);
    if (b + 1 < batches) walk(b + 1);
    const auto& entries = gather.entries[b % 2];
    for (std::size_t k = 0; k < batch_size(b); ++k) {
      const std::uint64_t c = b * BATCH + k;
      const KernelCommand& command = commands[c];
      if (c == 0 || !survivors.empty()) narrow(c, entries[k]);
      if (command.tile < tile_count_) {
        TileCommands& own = tile_commands_[command.tile * compute_phase_count_ + entry.ordinal];
        if (own.first == NO_COMMAND) {
          own.first = c;
          own.record = add_record(command, entries[k]);
        }
        ++own.count;
        continue;
      }
      // A tile at or beyond the tile count (which a sound schedule does not
      // have): its entry is found through a table by tile, kept for the
      // whole build and cleared after each phase.
      if (gather.outside_slot.empty()) gather.outside_slot.assign(std::size_t{UINT16_MAX} + 1, NO_SLOT);
      std::uint32_t& slot = gather.outside_slot[command.tile];
      if (slot == NO_SLOT) {
        slot = static_cast<std::uint32_t>(entry.outside_commands.size());
        entry.outside_commands.push_back(
            {command.tile, TileCommands{.first = c, .count = 0, .record = add_record(command, entries[k])}});
      }
      ++entry.outside_commands[slot].commands.count;
    }
  }
  for (const OutsideTileCommands& outside : entry.outside_commands)
    gather.outside_slot[outside.tile] = NO_SLOT;
  std::sort(entry.outside_commands.begin(), entry.outside_commands.end(),
            [](const OutsideTileCommands& left, const OutsideTileCommands& right) {
              return left.tile < right.tile;
            });
  entry.common.reserve(survivors.size());
  for (const GatheredEntry& survivor : survivors) {
    entry.common.push_back({std::string(survivor.name), std::string(survivor.value)});
  }
}

std::uint64_t ProfileIndex::add_record(const KernelCommand& command,
                                       std::span<const GatheredEntry> metadata) {
  using namespace std::string_view_literals;
  const auto& key = command.specialization;
  CommandRecord record;
  // Neighbouring commands mostly run the same kernel with the same metadata
  // names: share texts equal to the previous record's.
  const CommandRecord* previous = records_.empty() ? nullptr : &records_.back();
  const auto text_of = [&](Text t) { return std::string_view(text_.data() + t.offset, t.size); };
  const auto shared = [&](std::string_view text, const Text* before) {
    if (before != nullptr && same_text(text_of(*before), text)) return *before;
    return add_text(text);
  };
  record.operation = shared(key.operation, previous != nullptr ? &previous->operation : nullptr);
  record.role = shared(key.role, previous != nullptr ? &previous->role : nullptr);
  if (previous != nullptr && previous_shape_ != nullptr && *previous_shape_ == key.shape) {
    record.shape = previous->shape;
  } else {
    record.shape = add_text(detail::shape_text(key.shape));
  }
  previous_shape_ = &key.shape;
  record.worker_count = key.worker_count;
  record.entry_begin = entries_.size();
  const std::size_t previous_entries = previous == nullptr ? 0 : previous->entry_end - previous->entry_begin;
  for (const auto& [name, value] : metadata) {
    if (name == "label"sv) {
      record.has_label = true;
      record.label = shared(value, previous != nullptr && previous->has_label ? &previous->label : nullptr);
      continue;
    }
    const bool in_sync = name == "kernel"sv || name == "role"sv || name.starts_with("layer"sv);
    if (in_sync) ++record.sync_entries;
    const std::size_t position = entries_.size() - record.entry_begin;
    const EntryText* before =
        position < previous_entries ? &entries_[previous->entry_begin + position] : nullptr;
    const Text name_text = shared(name, before != nullptr ? &before->name : nullptr);
    const Text value_text = shared(value, before != nullptr ? &before->value : nullptr);
    entries_.push_back({name_text, value_text, in_sync});
  }
  record.entry_end = entries_.size();
  records_.push_back(record);
  return records_.size() - 1;
}

const ProfileIndex::PhaseEntry& ProfileIndex::entry(std::uint64_t phase) const {
  detail::schedule_phase(*schedule_, phase);  // throws for a phase outside the schedule
  return phases_[phase];
}

ProfileIndex::TileCommands ProfileIndex::tile_commands(const PhaseEntry& e, std::uint16_t tile) const {
  if (!e.compute) return {};
  if (tile < tile_count_) return tile_commands_[tile * compute_phase_count_ + e.ordinal];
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

  std::string_view text(Text t) const { return std::string_view(index.text_.data() + t.offset, t.size); }

  static void set_step(quarn_package::ProfileStep& step, std::uint64_t local_index, std::uint64_t phase,
                       std::uint64_t epoch, quarn_package::ProfileStepKind kind) {
    step.local_index = static_cast<std::uint32_t>(local_index);
    step.phase = static_cast<std::uint32_t>(phase);
    step.epoch = static_cast<std::uint32_t>(epoch);
    step.kind = kind;
  }

  static quarn_package::ProfileStep make_step(std::uint64_t local_index, std::uint64_t phase,
                                              std::uint64_t epoch, quarn_package::ProfileStepKind kind) {
    quarn_package::ProfileStep step;
    step.local_index = static_cast<std::uint32_t>(local_index);
    step.phase = static_cast<std::uint32_t>(phase);
    step.epoch = static_cast<std::uint32_t>(epoch);
    step.kind = kind;
    return step;
  }

  // Appends the entry {name, value} to `metadata` (whose room is reserved),
  // as profile_metadata gives it.
  // A text that becomes a std::string where one is initialised from it: the
  // entry's strings are then made in place, not made and moved.
  struct Made {
    std::string_view text;
    operator std::string() const { return std::string(text); }
  };
  static void put(std::vector<quarn_package::ProfileMetadata>& metadata, std::string_view name,
                  std::string_view value) {
    metadata.emplace_back(Made{name}, Made{value});
  }
  static void put(std::vector<quarn_package::ProfileMetadata>& metadata, std::string_view name,
                  std::uint64_t value) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(metadata, name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  static void put(std::vector<quarn_package::ProfileMetadata>& metadata, std::string_view name, bool value) {
    put(metadata, name, value ? std::string_view("true") : std::string_view("false"));
  }

  // Profiling a tile reads the records of its first commands phase after
  // phase; they, their entries and their texts lie far apart (in schedule
  // order). Reading compute phase `ordinal`'s record, the source fetches ahead
  // in three stages: the record of ordinal + 4, the entries and label of
  // ordinal + 2 (whose record was fetched before), the entry texts of
  // ordinal + 1. Fetching only warms the cache; it changes no result. (Kept
  // inline: a separate function that only prefetches counts as free of side
  // effects, and its calls are dropped.)
  [[gnu::always_inline]] static void fetch_lines(const void* begin, std::size_t size) {
    const char* first = static_cast<const char*>(begin);
    for (std::size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(first + offset);
    __builtin_prefetch(first + size - 1);
  }

  [[gnu::always_inline]] void fetch_ahead(std::uint16_t tile, std::uint64_t ordinal) const {
    if (tile >= index.tile_count_) return;
    const std::uint64_t count = index.compute_phase_count_;
    const TileCommands* own = index.tile_commands_.data() + tile * count;
    if (ordinal + 4 < count && own[ordinal + 4].first != NO_COMMAND) {
      fetch_lines(&index.records_[own[ordinal + 4].record], sizeof(CommandRecord));
    }
    if (ordinal + 2 < count && own[ordinal + 2].first != NO_COMMAND) {
      const CommandRecord& record = index.records_[own[ordinal + 2].record];
      if (record.entry_end > record.entry_begin) {
        fetch_lines(&index.entries_[record.entry_begin],
                    (record.entry_end - record.entry_begin) * sizeof(EntryText));
      }
      __builtin_prefetch(index.text_.data() + record.label.offset);
    }
    if (ordinal + 1 < count && own[ordinal + 1].first != NO_COMMAND) {
      const CommandRecord& record = index.records_[own[ordinal + 1].record];
      for (std::size_t e = record.entry_begin; e < record.entry_end; ++e) {
        __builtin_prefetch(index.text_.data() + index.entries_[e].value.offset);
      }
    }
  }

  // Likewise the exchange rows of the program's next steps: the row objects
  // of steps + 3 .. + 6, the row contents of steps + 1 and + 2 (whose objects
  // earlier calls fetched).
  [[gnu::always_inline]] static void fetch_rows_ahead(const quarn_compiler::LoweredTileProgram& program,
                                                      std::uint64_t step) {
    using Exchange = quarn_compiler::LoweredTileStep::Exchange;
    const std::uint64_t end = std::min<std::uint64_t>(step + 7, program.steps.size());
    for (std::uint64_t later = step + 1; later < end; ++later) {
      const auto* exchange = std::get_if<Exchange>(&program.steps[later].value);
      if (exchange == nullptr || !exchange->row) continue;
      if (later <= step + 2) {
        __builtin_prefetch(exchange->row->data());
      } else {
        __builtin_prefetch(exchange->row.get());
      }
    }
  }

  // As detail::phase_compute_step, from the first command's record.
  quarn_package::ProfileStep phase_compute(std::uint16_t tile, std::uint64_t local_index,
                                           std::uint64_t phase) const {
    const PhaseEntry& entry = index.phases_[phase];
    if (!entry.compute) unreachable("expected a compute phase");
    fetch_ahead(tile, entry.ordinal);
    const TileCommands commands = index.tile_commands(entry, tile);
    if (commands.first == NO_COMMAND) {
      return idle(local_index, std::get<Phase::Compute>(index.schedule_->phases[phase].value).op, phase);
    }
    const CommandRecord& record = index.records_[commands.record];
    quarn_package::ProfileStep step =
        make_step(local_index, phase, 0, quarn_package::ProfileStepKind::Compute);
    step.kernel = std::string(text(record.operation));
    step.operation = std::string(text(record.has_label ? record.label : record.operation));
    step.metadata.reserve(4 + record.entry_end - record.entry_begin);
    put(step.metadata, "role", text(record.role));
    put(step.metadata, "shape", text(record.shape));
    put(step.metadata, "worker_count", record.worker_count);
    put(step.metadata, "active_commands", commands.count);
    for (std::size_t e = record.entry_begin; e < record.entry_end; ++e) {
      const EntryText& entry_text = index.entries_[e];
      put(step.metadata, text(entry_text.name), text(entry_text.value));
    }
    return step;
  }

  // The record of the command that names exchange phase `phase` on `tile`
  // (as ProfileIndex::next_command), or null.
  const CommandRecord* next_record(std::uint64_t phase, std::uint16_t tile) const {
    if (phase + 1 >= index.phases_.size()) return nullptr;
    const PhaseEntry& next = index.phases_[phase + 1];
    if (!next.compute || !next.idle) return nullptr;  // no commands
    const TileCommands own = index.tile_commands(next, tile);
    return &index.records_[own.first == NO_COMMAND ? next.front_record : own.record];
  }

  // As detail::synchronization_step and detail::exchange_step (through
  // append_exchange_profile), from the next command's record.
  void append_exchange(const quarn_compiler::LoweredTileProgram& program,
                       std::vector<quarn_package::ProfileStep>& steps,
                       std::vector<ProfileBoundary>& boundaries, std::uint64_t step_index,
                       bool compact) const {
    using quarn_package::ProfileStepKind;
    const auto& exchange =
        std::get<quarn_compiler::LoweredTileStep::Exchange>(program.steps[step_index].value);
    const std::uint64_t phase = exchange.phase;
    const std::uint16_t tile = program.tile;
    fetch_rows_ahead(program, step_index);
    const bool active = exchange_row_active(exchange.row);
    const PhaseEntry& entry = index.phases_[phase];
    const CommandRecord* next = next_record(phase, tile);
    const std::uint64_t local_index = steps.size();

    std::string operation;
    if (next == nullptr) {
      operation = detail::exchange_operation(phase, nullptr);
    } else {
      const std::string_view kernel = text(next->operation);
      const std::string_view role = text(next->role);
      operation.reserve(16 + kernel.size() + role.size());
      operation.append("exchange for ").append(kernel).append(" (").append(role).push_back(')');
    }

    std::span<const quarn_compiler::Transfer* const> sends;
    std::span<const quarn_compiler::Transfer* const> receives;
    std::uint64_t send_bytes = 0;
    std::uint64_t receive_bytes = 0;
    std::uint64_t send_count = 0;
    std::uint64_t receive_count = 0;
    if (entry.compute) {
      // A compute phase has no transfers.
    } else if (tile < index.tile_count_) {
      const TileTraffic& traffic = index.tile_traffic_[tile * index.exchange_phase_count_ + entry.ordinal];
      send_count = traffic.send_count;
      receive_count = traffic.receive_count;
      send_bytes = traffic.send_bytes;
      receive_bytes = traffic.receive_bytes;
      if (!compact) {
        sends = index.sends(phase, tile);
        receives = index.receives(phase, tile);
      }
    } else {
      sends = index.sends(phase, tile);
      receives = index.receives(phase, tile);
      send_count = sends.size();
      receive_count = receives.size();
      for (const quarn_compiler::Transfer* send : sends) send_bytes += send->bytes;
      for (const quarn_compiler::Transfer* receive : receives) receive_bytes += receive->bytes;
    }

    // Both steps are made in place at the end of the list (nothing below
    // throws but running out of memory, which abandons the whole profile).
    {
      quarn_package::ProfileStep& synchronization = steps.emplace_back();
      set_step(synchronization, local_index, phase, exchange.epoch, ProfileStepKind::Synchronization);
      synchronization.operation.reserve(12 + operation.size());
      synchronization.operation.append("sync before ").append(operation);
      synchronization.metadata.reserve(next == nullptr ? 1 : 3 + next->sync_entries);
      put(synchronization.metadata, "active", active);
      if (next != nullptr) {
        put(synchronization.metadata, "next_kernel", text(next->operation));
        put(synchronization.metadata, "next_role", text(next->role));
        for (std::size_t e = next->entry_begin; e < next->entry_end; ++e) {
          const EntryText& entry_text = index.entries_[e];
          if (entry_text.in_sync) put_next(synchronization.metadata, entry_text);
        }
      }
    }
    boundaries[step_index].after_sync = true;

    quarn_package::ProfileStep& exchange_step = steps.emplace_back();
    set_step(exchange_step, local_index + 1, phase, exchange.epoch, ProfileStepKind::Exchange);
    exchange_step.operation = std::move(operation);
    const std::size_t next_entries = next == nullptr ? 0 : next->entry_end - next->entry_begin;
    std::size_t entries = 5 + next_entries;
    if (!compact) entries += send_count + receive_count;
    if (next != nullptr) entries += 2;
    exchange_step.metadata.reserve(entries);
    put(exchange_step.metadata, "active", active);
    put(exchange_step.metadata, "send_count", send_count);
    put(exchange_step.metadata, "receive_count", receive_count);
    put(exchange_step.metadata, "send_bytes", send_bytes);
    put(exchange_step.metadata, "receive_bytes", receive_bytes);
    if (!compact) detail::append_transfer_entries(exchange_step.metadata, sends, receives);
    if (next != nullptr) {
      put(exchange_step.metadata, "next_kernel", text(next->operation));
      put(exchange_step.metadata, "next_role", text(next->role));
      for (std::size_t e = next->entry_begin; e < next->entry_end; ++e) {
        put_next(exchange_step.metadata, index.entries_[e]);
      }
    }
    boundaries[step_index].after_step = true;
  }

  // Appends the entry {"next_" + name, value} of a next command's entry.
  void put_next(std::vector<quarn_package::ProfileMetadata>& metadata, const EntryText& entry_text) const {
    const std::string_view name = text(entry_text.name);
    std::string prefixed;
    prefixed.reserve(5 + name.size());
    prefixed.append("next_").append(name);
    metadata.emplace_back(std::move(prefixed), Made{text(entry_text.value)});
  }
};

ProfileSteps profile_steps(const ProfileIndex& index, const quarn_compiler::LoweredTileProgram& program,
                           ProfileGranularity granularity) {
  return detail::walk_profile(ProfileIndex::Source{index}, program, granularity);
}

}  // namespace quarn_runtime
