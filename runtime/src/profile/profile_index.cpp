#include "quarn/runtime/profile_index.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "profile/profile_walk.hpp"
#include "profile/step_builders.hpp"
#include "quarn/runtime/compute_profile.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/exchange_profile.hpp"
#include "quarn/runtime/lowered_rules.hpp"

namespace quarn_runtime {
namespace {

using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_compiler::Schedule;
using quarn_compiler::Transfer;

// The transfers of `tile` in one exchange phase: those of the tile's dense
// slot `slot` when the tile is below the tile count, else its run of the
// outside list.
template <typename TileOf>
std::span<const Transfer* const> tile_transfers(const std::vector<std::uint32_t>& start,
                                                const std::vector<const Transfer*>& list,
                                                const std::vector<const Transfer*>& outside,
                                                std::uint64_t tile_count, std::uint16_t tile,
                                                std::uint32_t slot, TileOf tile_of) {
  if (tile < tile_count) {
    return std::span<const Transfer* const>(list).subspan(start[slot], start[slot + 1u] - start[slot]);
  }
  const auto lower =
      std::lower_bound(outside.begin(), outside.end(), tile,
                       [&](const Transfer* transfer, std::uint16_t t) { return tile_of(*transfer) < t; });
  auto upper = lower;
  while (upper != outside.end() && tile_of(**upper) == tile) ++upper;
  return std::span<const Transfer* const>(lower, upper);
}

// Whether two texts are equal, compared in place eight bytes at a time: the
// texts compared while indexing (kernel names, labels, metadata names and
// values) are mostly under 64 bytes, where a call to memcmp costs more than
// the comparison, and a byte loop more still.
bool same_text(std::string_view left, std::string_view right) {
  const std::size_t size = left.size();
  if (size != right.size()) return false;
  const char* a = left.data();
  const char* b = right.data();
  if (size >= 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    for (std::size_t i = 0; i + 8 < size; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    // The last eight bytes, overlapping those compared before.
    std::memcpy(&x, a + size - 8, 8);
    std::memcpy(&y, b + size - 8, 8);
    return x == y;
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Whether `left` orders before `right` as std::string_view's operator<
// orders them (bytes as unsigned char), compared in place for the same reason.
bool text_less(std::string_view left, std::string_view right) {
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto a = static_cast<unsigned char>(left[i]);
    const auto b = static_cast<unsigned char>(right[i]);
    if (a != b) return a < b;
  }
  return left.size() < right.size();
}

// Whether two shapes are equal, compared in place: they hold a few dimensions.
bool same_shape(const std::vector<std::uint64_t>& left, const std::vector<std::uint64_t>& right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i]) return false;
  }
  return true;
}

std::uint16_t source_of(const Transfer& transfer) { return transfer.source_tile; }
std::uint16_t destination_of(const Transfer& transfer) { return transfer.destination_tile; }

// The index's 32-bit positions and counts: a value that does not fit (a
// phase of 2^32 - 1 or more commands or transfers, or 4 GiB of copied texts,
// far beyond any schedule a host holds) throws std::length_error rather
// than wrapping.
std::uint32_t narrow_position(std::size_t value) {
  if (value >= UINT32_MAX) throw std::length_error("profile index: a count exceeds its 32-bit field");
  return static_cast<std::uint32_t>(value);
}

// A text copied into the index: its place in the index's text.
struct TextRef {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  friend bool operator==(const TextRef&, const TextRef&) = default;
};

// Text copied out of the schedule into one buffer, referred to by offset (so
// references stay valid as it grows, and take 8 bytes instead of 16).
class TextStore {
 public:
  TextRef add(std::string_view added) {
    if (added.empty()) return {};
    const TextRef ref{narrow_position(text_.size()), narrow_position(added.size())};
    narrow_position(text_.size() + added.size());
    text_.append(added);
    return ref;
  }
  std::string_view view(TextRef ref) const { return std::string_view(text_).substr(ref.offset, ref.size); }
  const char* at(TextRef ref) const { return text_.data() + ref.offset; }

 private:
  std::string text_;
};

}  // namespace

struct ProfileIndex::Impl {
  static constexpr std::uint32_t NO_COMMAND = UINT32_MAX;
  // A tile's commands in a compute phase: the position of its first command
  // in the phase's list, how many it has there, and the record of the first
  // command (in `records`). (These tables hold an entry per tile and phase,
  // so they are kept at 32 bits: a first call faults in all of them.)
  struct TileCommands {
    std::uint32_t first = NO_COMMAND;
    std::uint32_t count = 0;
    std::uint32_t record = 0;
  };
  // A tile's sends and receives in an exchange phase, and their bytes.
  struct TileTraffic {
    std::uint32_t send_count = 0;
    std::uint32_t receive_count = 0;
    std::uint64_t send_bytes = 0;
    std::uint64_t receive_bytes = 0;
  };
  // A metadata entry of a record ("label" is never one).
  struct Entry {
    TextRef name;
    TextRef value;
  };
  // What the profile steps read from a command, as `detail::CommandView`
  // holds it, with texts in `text` and entries in `command_entries`.
  struct Record {
    TextRef operation;
    TextRef role;
    TextRef shape;
    TextRef label;
    std::uint64_t worker_count = 0;
    std::uint32_t entries_begin = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t sync_entries = 0;
    bool has_label = false;
  };
  struct OutsideTileCommands {
    std::uint16_t tile = 0;
    TileCommands commands;
  };
  struct PhaseEntry {
    bool compute = false;
    // Whether the phase is indexed (every phase of the schedule, or those the
    // programs of a scoped index read); the fields below are set only then.
    bool indexed = false;
    // Exchange phases. Indexed tiles below the tile count: the sends of the
    // tile in slot s are send_list[send_start[s] .. send_start[s + 1]],
    // likewise the receives.
    // Transfers of tiles at or beyond the tile count (which a sound schedule
    // does not have) are in the outside lists, ordered by tile, then schedule.
    std::vector<std::uint32_t> send_start;
    std::vector<std::uint32_t> receive_start;
    std::vector<const Transfer*> send_list;
    std::vector<const Transfer*> receive_list;
    std::vector<const Transfer*> outside_sends;
    std::vector<const Transfer*> outside_receives;
    // The phase's position among the phases of its kind: its column in
    // `tile_traffic` (exchange) or `tile_commands` (compute).
    std::uint64_t ordinal = 0;
    // Compute phases: entries ordered by tile for the tiles at or beyond the
    // tile count that have commands (the others are in `tile_commands`).
    std::vector<OutsideTileCommands> outside_commands;
    std::vector<quarn_package::ProfileMetadata> common;
    // The phase's idle step at local index 0, when it has commands.
    std::optional<quarn_package::ProfileStep> idle;
    // The record of the phase's first command, when it has commands.
    std::uint32_t front_record = 0;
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
  // Scratch room of add_transfers: the next free place of each slot's sends
  // and receives.
  struct TransferGather {
    std::vector<std::uint32_t> next_send;
    std::vector<std::uint32_t> next_receive;
  };

  // The index of every phase and tile (`programs` null), or of what
  // profiling `*programs` reads.
  Impl(const Schedule& schedule, std::span<const quarn_compiler::LoweredTileProgram* const>* programs);

  const PhaseEntry& entry(std::uint64_t phase) const;
  // Whether the index holds `tile`'s entries (tiles at or beyond the tile
  // count always are, sparsely).
  bool covers_tile(std::uint16_t tile) const { return tile >= tile_count || tile_slot[tile] != NO_SLOT; }
  // The dense slot of an indexed tile below the tile count (0 for others,
  // which have no dense entries).
  std::uint32_t slot_of(std::uint16_t tile) const { return tile < tile_count ? tile_slot[tile] : 0; }
  // `entry(phase)` if it is indexed for `tile`, else InternalError.
  const PhaseEntry& covered_entry(std::uint64_t phase, std::uint16_t tile) const;
  TileCommands tile_commands(const PhaseEntry& entry, std::uint16_t tile) const;
  void add_transfers(const std::vector<Transfer>& transfers, PhaseEntry& entry, TransferGather& gather);
  void add_commands(const std::vector<KernelCommand>& commands, PhaseEntry& entry, MetadataGather& gather);
  std::uint32_t add_record(const KernelCommand& command, std::span<const GatheredEntry> metadata);
  // The view of record `record`, its entries written to `entries`.
  const detail::CommandView& view(std::uint32_t record, detail::CommandView& out,
                                  std::vector<detail::EntryView>& entries) const;

  const Schedule* schedule;
  // The schedule's tile count: the tiles below it that are indexed have
  // dense entries, in their slot (tile_slot[tile], NO_SLOT for a tile the
  // index does not hold); slot_count slots in all.
  std::uint64_t tile_count = 0;
  std::vector<std::uint32_t> tile_slot;
  std::uint64_t slot_count = 0;
  std::vector<PhaseEntry> phases;
  std::uint64_t compute_phase_count = 0;
  std::uint64_t exchange_phase_count = 0;
  // Laid out by tile, so that profiling a tile reads them in order: for each
  // indexed tile below the tile count, its commands in every indexed compute
  // phase (tile_commands[slot * compute_phase_count + ordinal]), and what the
  // compact exchange step reads in every indexed exchange phase, in one place
  // (tile_traffic[slot * exchange_phase_count + ordinal]).
  std::vector<TileCommands> tile_commands_by_tile;
  std::vector<TileTraffic> tile_traffic;
  // What the profile steps read from each command that is the first of its
  // tile in a compute phase, copied out of the schedule once, in schedule
  // order, so that profiling a tile reads compact text rather than walking
  // the command's metadata map (whose nodes lie far apart) once per step.
  TextStore text;
  std::vector<Entry> command_entries;
  std::vector<Record> records;
  // The shape of the command of the last record (while building).
  const std::vector<std::uint64_t>* previous_shape = nullptr;
};

ProfileIndex::ProfileIndex(const Schedule& schedule)
    : impl_(std::make_shared<const Impl>(schedule, nullptr)) {}

ProfileIndex::ProfileIndex(const Schedule& schedule,
                           std::span<const quarn_compiler::LoweredTileProgram* const> programs)
    : impl_(std::make_shared<const Impl>(schedule, &programs)) {}

ProfileIndex::Impl::Impl(const Schedule& source_schedule,
                         std::span<const quarn_compiler::LoweredTileProgram* const>* programs)
    : schedule(&source_schedule), tile_count(source_schedule.tile_count) {
  const std::uint64_t phase_total = source_schedule.phases.size();
  phases.resize(phase_total);
  // What is indexed: every phase and tile, or the tiles of the programs and
  // the phases their steps name, with the phase after each exchange step's
  // (whose commands name the exchange).
  tile_slot.assign(tile_count, programs == nullptr ? 0 : NO_SLOT);
  if (programs == nullptr) {
    for (std::uint64_t tile = 0; tile < tile_count; ++tile)
      tile_slot[tile] = static_cast<std::uint32_t>(tile);
    slot_count = tile_count;
    for (PhaseEntry& entry : phases) entry.indexed = true;
  } else {
    for (const quarn_compiler::LoweredTileProgram* program : *programs) {
      if (program->tile < tile_count && tile_slot[program->tile] == NO_SLOT) {
        tile_slot[program->tile] = static_cast<std::uint32_t>(slot_count++);
      }
      for (const quarn_compiler::LoweredTileStep& step : program->steps) {
        const std::uint64_t phase = lowered_step_phase(step);
        if (phase >= phase_total) continue;
        phases[phase].indexed = true;
        if (std::holds_alternative<quarn_compiler::LoweredTileStep::Exchange>(step.value) &&
            phase + 1 < phase_total) {
          phases[phase + 1].indexed = true;
        }
      }
    }
  }
  // Room for one record per tile and indexed compute phase, with the
  // metadata of the phase's first command.
  std::size_t record_room = 0;
  std::size_t entry_room = 0;
  for (std::uint64_t p = 0; p < phase_total; ++p) {
    if (const auto* compute = std::get_if<Phase::Compute>(&source_schedule.phases[p].value);
        compute && phases[p].indexed && !compute->commands.empty()) {
      const std::size_t count = std::min<std::size_t>(compute->commands.size(), slot_count + 1);
      record_room += count;
      entry_room += count * compute->commands.front().metadata.size();
    }
  }
  records.reserve(record_room);
  command_entries.reserve(entry_room);
  // Per-tile tables laid out by slot, then indexed phase of each kind, so
  // that profiling one tile reads its entries one after another.
  for (std::uint64_t p = 0; p < phase_total; ++p) {
    PhaseEntry& entry = phases[p];
    entry.compute = std::holds_alternative<Phase::Compute>(source_schedule.phases[p].value);
    if (!entry.indexed) continue;
    entry.ordinal = entry.compute ? compute_phase_count++ : exchange_phase_count++;
  }
  tile_commands_by_tile.assign(slot_count * compute_phase_count, TileCommands{});
  tile_traffic.assign(slot_count * exchange_phase_count, TileTraffic{});
  MetadataGather metadata_gather;
  TransferGather transfer_gather;
  for (std::uint64_t p = 0; p < phase_total; ++p) {
    PhaseEntry& entry = phases[p];
    if (!entry.indexed) continue;
    if (const auto* exchange = std::get_if<Phase::Exchange>(&source_schedule.phases[p].value)) {
      add_transfers(exchange->transfers, entry, transfer_gather);
    } else {
      add_commands(std::get<Phase::Compute>(source_schedule.phases[p].value).commands, entry,
                   metadata_gather);
    }
  }
  // Render each indexed compute phase's idle step once.
  detail::CommandView front;
  std::vector<detail::EntryView> front_entries;
  for (std::uint64_t p = 0; p < phase_total; ++p) {
    PhaseEntry& entry = phases[p];
    if (!entry.indexed || !entry.compute ||
        std::get<Phase::Compute>(source_schedule.phases[p].value).commands.empty())
      continue;
    detail::render_idle(entry.idle.emplace(), 0, p, view(entry.front_record, front, front_entries),
                        entry.common);
  }
}

void ProfileIndex::Impl::add_transfers(const std::vector<Transfer>& transfers, PhaseEntry& entry,
                                       TransferGather& gather) {
  // Each indexed tile's sends and receives by a counting sort over the slots
  // (one pass counts both and sums the traffic, one places both); transfers
  // of tiles at or beyond the tile count go into the outside lists, those of
  // tiles the index does not hold are left out.
  narrow_position(transfers.size());
  entry.send_start.assign(slot_count + 1, 0);
  entry.receive_start.assign(slot_count + 1, 0);
  for (const Transfer& transfer : transfers) {
    if (transfer.source_tile < tile_count) {
      const std::uint32_t slot = tile_slot[transfer.source_tile];
      if (slot != NO_SLOT) {
        ++entry.send_start[slot + 1u];
        TileTraffic& source = tile_traffic[slot * exchange_phase_count + entry.ordinal];
        ++source.send_count;
        source.send_bytes += transfer.bytes;
      }
    } else {
      entry.outside_sends.push_back(&transfer);
    }
    if (transfer.destination_tile < tile_count) {
      const std::uint32_t slot = tile_slot[transfer.destination_tile];
      if (slot != NO_SLOT) {
        ++entry.receive_start[slot + 1u];
        TileTraffic& destination = tile_traffic[slot * exchange_phase_count + entry.ordinal];
        ++destination.receive_count;
        destination.receive_bytes += transfer.bytes;
      }
    } else {
      entry.outside_receives.push_back(&transfer);
    }
  }
  for (std::uint64_t slot = 0; slot < slot_count; ++slot) {
    entry.send_start[slot + 1] += entry.send_start[slot];
    entry.receive_start[slot + 1] += entry.receive_start[slot];
  }
  entry.send_list.resize(entry.send_start[slot_count]);
  entry.receive_list.resize(entry.receive_start[slot_count]);
  gather.next_send.assign(entry.send_start.begin(), entry.send_start.end() - 1);
  gather.next_receive.assign(entry.receive_start.begin(), entry.receive_start.end() - 1);
  for (const Transfer& transfer : transfers) {
    if (transfer.source_tile < tile_count) {
      const std::uint32_t slot = tile_slot[transfer.source_tile];
      if (slot != NO_SLOT) entry.send_list[gather.next_send[slot]++] = &transfer;
    }
    if (transfer.destination_tile < tile_count) {
      const std::uint32_t slot = tile_slot[transfer.destination_tile];
      if (slot != NO_SLOT) entry.receive_list[gather.next_receive[slot]++] = &transfer;
    }
  }
  // By tile, then schedule order: the transfers lie in one list, so their
  // addresses follow the schedule.
  std::sort(entry.outside_sends.begin(), entry.outside_sends.end(),
            [](const Transfer* left, const Transfer* right) {
              return left->source_tile != right->source_tile ? left->source_tile < right->source_tile
                                                             : left < right;
            });
  std::sort(entry.outside_receives.begin(), entry.outside_receives.end(),
            [](const Transfer* left, const Transfer* right) {
              return left->destination_tile != right->destination_tile
                         ? left->destination_tile < right->destination_tile
                         : left < right;
            });
}

void ProfileIndex::Impl::add_commands(const std::vector<KernelCommand>& commands, PhaseEntry& entry,
                                      MetadataGather& gather) {
  // Every command of the phase is counted for its tile, narrows the common
  // metadata, and gets a record if it is the first of an indexed tile, in
  // schedule order; the phase's first command always has one (the phase's
  // front record).
  // Walking a command's metadata map is a chain of dependent loads through
  // nodes that lie far apart. The commands are taken in batches, in a
  // pipeline of three stages: the command objects of batch b + 2 are fetched;
  // the metadata maps of batch b + 1 are walked in step (so the loads of
  // different maps overlap) and their texts fetched; the commands of batch b
  // are counted, narrow the common metadata and get their records from what
  // batch b's walk gathered, by then in cache. The commands are read once.
  narrow_position(commands.size());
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
             text_less(entries[other].name, survivor.name)) {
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
      const auto c = static_cast<std::uint32_t>(b * BATCH + k);
      const KernelCommand& command = commands[c];
      if (c == 0 || !survivors.empty()) narrow(c, entries[k]);
      if (command.tile < tile_count) {
        const std::uint32_t slot = tile_slot[command.tile];
        if (slot == NO_SLOT) {
          // A tile the index does not hold: only the phase's first command
          // gets a record (the phase's front record).
          if (c == 0) entry.front_record = add_record(command, entries[k]);
          continue;
        }
        TileCommands& own = tile_commands_by_tile[slot * compute_phase_count + entry.ordinal];
        if (own.first == NO_COMMAND) {
          own.first = c;
          own.record = add_record(command, entries[k]);
          if (c == 0) entry.front_record = own.record;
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
        if (c == 0) entry.front_record = entry.outside_commands.back().commands.record;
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

std::uint32_t ProfileIndex::Impl::add_record(const KernelCommand& command,
                                             std::span<const GatheredEntry> metadata) {
  using namespace std::string_view_literals;
  const auto& key = command.specialization;
  Record record;
  // Neighbouring commands mostly run the same kernel with the same metadata
  // names: share texts equal to the previous record's.
  const Record* previous = records.empty() ? nullptr : &records.back();
  const auto shared = [&](std::string_view new_text, const TextRef* before) {
    if (before != nullptr && same_text(text.view(*before), new_text)) return *before;
    return text.add(new_text);
  };
  record.operation = shared(key.operation, previous != nullptr ? &previous->operation : nullptr);
  record.role = shared(key.role, previous != nullptr ? &previous->role : nullptr);
  if (previous != nullptr && previous_shape != nullptr && same_shape(*previous_shape, key.shape)) {
    record.shape = previous->shape;
  } else {
    record.shape = text.add(detail::shape_text(key.shape));
  }
  previous_shape = &key.shape;
  record.worker_count = key.worker_count;
  const std::size_t previous_begin = previous == nullptr ? 0 : previous->entries_begin;
  const std::size_t previous_entries = previous == nullptr ? 0 : previous->entry_count;
  const std::size_t begin = command_entries.size();
  for (const auto& [name, value] : metadata) {
    if (name == "label"sv) {
      record.has_label = true;
      record.label = shared(value, previous != nullptr && previous->has_label ? &previous->label : nullptr);
      continue;
    }
    if (detail::synchronization_keeps(name)) ++record.sync_entries;
    const std::size_t position = command_entries.size() - begin;
    const Entry* before = position < previous_entries ? &command_entries[previous_begin + position] : nullptr;
    const TextRef name_text = shared(name, before != nullptr ? &before->name : nullptr);
    const TextRef value_text = shared(value, before != nullptr ? &before->value : nullptr);
    command_entries.push_back({name_text, value_text});
  }
  record.entries_begin = narrow_position(begin);
  record.entry_count = narrow_position(command_entries.size() - begin);
  narrow_position(command_entries.size());
  // A record equal to the previous one in everything the steps read (the
  // tiles of an element-wise phase mostly run the same command) is not kept
  // twice: the index's size then follows the distinct records.
  if (previous != nullptr && record.entry_count == previous_entries &&
      record.operation == previous->operation && record.role == previous->role &&
      record.shape == previous->shape && record.worker_count == previous->worker_count &&
      record.has_label == previous->has_label && record.label == previous->label &&
      record.sync_entries == previous->sync_entries) {
    bool same_entries = true;
    for (std::size_t k = 0; k < previous_entries && same_entries; ++k) {
      const Entry& now = command_entries[begin + k];
      const Entry& before = command_entries[previous_begin + k];
      same_entries = now.name == before.name && now.value == before.value;
    }
    if (same_entries) {
      command_entries.resize(begin);
      return static_cast<std::uint32_t>(records.size() - 1);
    }
  }
  const std::uint32_t added = narrow_position(records.size());
  records.push_back(record);
  return added;
}

const detail::CommandView& ProfileIndex::Impl::view(std::uint32_t record_index, detail::CommandView& out,
                                                    std::vector<detail::EntryView>& entries) const {
  const Record& record = records[record_index];
  entries.clear();
  for (std::uint32_t k = 0; k < record.entry_count; ++k) {
    const Entry& entry = command_entries[record.entries_begin + k];
    const std::string_view name = text.view(entry.name);
    entries.push_back({name, text.view(entry.value), detail::synchronization_keeps(name)});
  }
  out.operation = text.view(record.operation);
  out.role = text.view(record.role);
  out.shape = text.view(record.shape);
  out.worker_count = record.worker_count;
  out.has_label = record.has_label;
  out.label = text.view(record.label);
  out.entries = entries;
  out.sync_entries = record.sync_entries;
  return out;
}

const ProfileIndex::Impl::PhaseEntry& ProfileIndex::Impl::entry(std::uint64_t phase) const {
  detail::schedule_phase(*schedule, phase);  // throws for a phase outside the schedule
  return phases[phase];
}

const ProfileIndex::Impl::PhaseEntry& ProfileIndex::Impl::covered_entry(std::uint64_t phase,
                                                                        std::uint16_t tile) const {
  const PhaseEntry& e = entry(phase);
  if (!e.indexed || !covers_tile(tile)) {
    throw InternalError("profile index does not hold phase " + std::to_string(phase) + " of tile " +
                        std::to_string(tile));
  }
  return e;
}

ProfileIndex::Impl::TileCommands ProfileIndex::Impl::tile_commands(const PhaseEntry& e,
                                                                   std::uint16_t tile) const {
  if (!e.compute) return {};
  if (tile < tile_count) return tile_commands_by_tile[tile_slot[tile] * compute_phase_count + e.ordinal];
  const auto found =
      std::lower_bound(e.outside_commands.begin(), e.outside_commands.end(), tile,
                       [](const OutsideTileCommands& o, std::uint16_t t) { return o.tile < t; });
  if (found == e.outside_commands.end() || found->tile != tile) return {};
  return found->commands;
}

const Schedule& ProfileIndex::schedule() const { return *impl_->schedule; }

std::span<const Transfer* const> ProfileIndex::sends(std::uint64_t phase, std::uint16_t tile) const {
  const Impl::PhaseEntry& e = impl_->covered_entry(phase, tile);
  if (e.compute) return {};
  return tile_transfers(e.send_start, e.send_list, e.outside_sends, impl_->tile_count, tile,
                        impl_->slot_of(tile), source_of);
}

std::span<const Transfer* const> ProfileIndex::receives(std::uint64_t phase, std::uint16_t tile) const {
  const Impl::PhaseEntry& e = impl_->covered_entry(phase, tile);
  if (e.compute) return {};
  return tile_transfers(e.receive_start, e.receive_list, e.outside_receives, impl_->tile_count, tile,
                        impl_->slot_of(tile), destination_of);
}

const KernelCommand* ProfileIndex::first_command(std::uint64_t phase, std::uint16_t tile) const {
  const Impl::TileCommands commands = impl_->tile_commands(impl_->covered_entry(phase, tile), tile);
  if (commands.first == Impl::NO_COMMAND) return nullptr;
  return &std::get<Phase::Compute>(impl_->schedule->phases[phase].value).commands[commands.first];
}

std::uint64_t ProfileIndex::command_count(std::uint64_t phase, std::uint16_t tile) const {
  return impl_->tile_commands(impl_->covered_entry(phase, tile), tile).count;
}

const KernelCommand* ProfileIndex::next_command(std::uint64_t phase, std::uint16_t tile) const {
  impl_->covered_entry(phase, tile);
  if (phase + 1 >= impl_->phases.size() || !impl_->phases[phase + 1].compute) return nullptr;
  if (const KernelCommand* own = first_command(phase + 1, tile)) return own;
  const auto& commands = std::get<Phase::Compute>(impl_->schedule->phases[phase + 1].value).commands;
  return commands.empty() ? nullptr : &commands.front();
}

const std::vector<quarn_package::ProfileMetadata>& ProfileIndex::idle_common_metadata(
    std::uint64_t phase) const {
  const Impl::PhaseEntry& e = impl_->entry(phase);
  if (!e.indexed) {
    throw InternalError("profile index does not hold phase " + std::to_string(phase));
  }
  return e.common;
}

// The indexed step source of the shared profile walk. The walk has checked
// every phase it passes against the schedule.
struct ProfileIndex::Source {
  const Impl& index;
  // The views of the records a step reads (at most one compute command, or
  // the next command of an exchange), their entries kept from step to step.
  mutable detail::CommandView record_view{};
  mutable std::vector<detail::EntryView> record_entries{};

  std::uint64_t phase_count() const { return index.phases.size(); }

  void idle(quarn_package::ProfileStep& step, std::uint64_t local_index, quarn_compiler::OpId op,
            std::uint64_t phase) const {
    const Impl::PhaseEntry& entry = index.phases[phase];
    if (!entry.indexed) {
      // A phase the index does not hold: read from the schedule.
      step = idle_compute_profile_step(*index.schedule, local_index, op, phase);
      return;
    }
    if (!entry.idle) {
      detail::render_idle_without_commands(step, local_index, phase, op);
      return;
    }
    step = *entry.idle;
    step.local_index = static_cast<std::uint32_t>(local_index);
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
    if (tile >= index.tile_count || index.tile_slot[tile] == Impl::NO_SLOT) return;
    const std::uint64_t count = index.compute_phase_count;
    const Impl::TileCommands* own = index.tile_commands_by_tile.data() + index.tile_slot[tile] * count;
    if (ordinal + 4 < count && own[ordinal + 4].first != Impl::NO_COMMAND) {
      fetch_lines(&index.records[own[ordinal + 4].record], sizeof(Impl::Record));
    }
    if (ordinal + 2 < count && own[ordinal + 2].first != Impl::NO_COMMAND) {
      const Impl::Record& record = index.records[own[ordinal + 2].record];
      if (record.entry_count != 0) {
        fetch_lines(&index.command_entries[record.entries_begin], record.entry_count * sizeof(Impl::Entry));
      }
      __builtin_prefetch(index.text.at(record.label));
    }
    if (ordinal + 1 < count && own[ordinal + 1].first != Impl::NO_COMMAND) {
      const Impl::Record& record = index.records[own[ordinal + 1].record];
      for (std::uint32_t k = 0; k < record.entry_count; ++k) {
        __builtin_prefetch(index.text.at(index.command_entries[record.entries_begin + k].value));
      }
    }
  }

  // A full exchange step reads each of the tile's transfers, which lie in
  // the schedule (far apart); before rendering one, the source fetches the
  // transfers of the tile's next exchange step (within the next three steps)
  // of a phase that is not the current one.
  [[gnu::always_inline]] void fetch_transfers_ahead(const quarn_compiler::LoweredTileProgram& program,
                                                    std::uint64_t step) const {
    using Exchange = quarn_compiler::LoweredTileStep::Exchange;
    const std::uint16_t tile = program.tile;
    if (tile >= index.tile_count) return;
    const std::uint32_t slot = index.tile_slot[tile];
    if (slot == Impl::NO_SLOT) return;
    const std::uint64_t end = std::min<std::uint64_t>(step + 4, program.steps.size());
    for (std::uint64_t later = step + 1; later < end; ++later) {
      const auto* exchange = std::get_if<Exchange>(&program.steps[later].value);
      if (exchange == nullptr || exchange->phase >= index.phases.size()) continue;
      const Impl::PhaseEntry& entry = index.phases[exchange->phase];
      if (entry.compute || !entry.indexed) return;
      for (std::uint64_t k = entry.send_start[slot]; k < entry.send_start[slot + 1u]; ++k) {
        __builtin_prefetch(entry.send_list[k]);
      }
      for (std::uint64_t k = entry.receive_start[slot]; k < entry.receive_start[slot + 1u]; ++k) {
        __builtin_prefetch(entry.receive_list[k]);
      }
      return;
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

  void phase_compute(quarn_package::ProfileStep& step, std::uint16_t tile, std::uint64_t local_index,
                     std::uint64_t phase) const {
    const Impl::PhaseEntry& entry = index.phases[phase];
    if (!entry.compute) unreachable("expected a compute phase");
    if (!entry.indexed || !index.covers_tile(tile)) {
      // A phase or tile the index does not hold: read from the schedule.
      step = phase_compute_profile_step(*index.schedule, tile, local_index, phase);
      return;
    }
    fetch_ahead(tile, entry.ordinal);
    const Impl::TileCommands commands = index.tile_commands(entry, tile);
    if (commands.first == Impl::NO_COMMAND) {
      idle(step, local_index, std::get<Phase::Compute>(index.schedule->phases[phase].value).op, phase);
      return;
    }
    detail::render_phase_compute(step, local_index, phase,
                                 index.view(commands.record, record_view, record_entries), commands.count);
  }

  // Whether the index holds what the exchange step of `phase` on `tile`
  // reads: the phase, the tile and the next phase when it is a compute phase.
  bool covers_exchange(std::uint64_t phase, std::uint16_t tile) const {
    if (!index.phases[phase].indexed || !index.covers_tile(tile)) return false;
    return phase + 1 >= index.phases.size() || !index.phases[phase + 1].compute ||
           index.phases[phase + 1].indexed;
  }

  // The record of the command that names exchange phase `phase` on `tile`
  // (as ProfileIndex::next_command), or null.
  const detail::CommandView* next_record(std::uint64_t phase, std::uint16_t tile) const {
    if (phase + 1 >= index.phases.size()) return nullptr;
    const Impl::PhaseEntry& next = index.phases[phase + 1];
    if (!next.compute || !next.idle) return nullptr;  // no commands
    const Impl::TileCommands own = index.tile_commands(next, tile);
    return &index.view(own.first == Impl::NO_COMMAND ? next.front_record : own.record, record_view,
                       record_entries);
  }

  void append_exchange(const quarn_compiler::LoweredTileProgram& program, detail::StepSink& sink,
                       std::vector<ProfileBoundary>& boundaries, std::uint64_t step_index,
                       bool compact) const {
    const auto& exchange =
        std::get<quarn_compiler::LoweredTileStep::Exchange>(program.steps[step_index].value);
    const std::uint64_t phase = exchange.phase;
    const std::uint16_t tile = program.tile;
    if (!covers_exchange(phase, tile)) {
      // A phase or tile the index does not hold: read from the schedule.
      detail::append_exchange_profile(*index.schedule, program, sink, boundaries, step_index, compact);
      return;
    }
    fetch_rows_ahead(program, step_index);
    if (!compact) fetch_transfers_ahead(program, step_index);
    const Impl::PhaseEntry& entry = index.phases[phase];
    detail::ExchangeView view;
    view.phase = phase;
    view.epoch = exchange.epoch;
    view.active = exchange_row_active(exchange.row);
    view.next = next_record(phase, tile);
    if (entry.compute) {
      // A compute phase has no transfers.
    } else if (tile < index.tile_count) {
      const std::uint32_t slot = index.tile_slot[tile];
      const Impl::TileTraffic& traffic =
          index.tile_traffic[slot * index.exchange_phase_count + entry.ordinal];
      view.send_count = traffic.send_count;
      view.receive_count = traffic.receive_count;
      view.send_bytes = traffic.send_bytes;
      view.receive_bytes = traffic.receive_bytes;
      if (!compact) {
        view.sends = tile_transfers(entry.send_start, entry.send_list, entry.outside_sends, index.tile_count,
                                    tile, slot, source_of);
        view.receives = tile_transfers(entry.receive_start, entry.receive_list, entry.outside_receives,
                                       index.tile_count, tile, slot, destination_of);
      }
    } else {
      detail::set_transfers(view,
                            tile_transfers(entry.send_start, entry.send_list, entry.outside_sends,
                                           index.tile_count, tile, 0, source_of),
                            tile_transfers(entry.receive_start, entry.receive_list, entry.outside_receives,
                                           index.tile_count, tile, 0, destination_of));
    }
    detail::append_exchange_steps(sink, view, compact);
    boundaries[step_index].after_sync = true;
    boundaries[step_index].after_step = true;
  }
};

ProfileSteps profile_steps(const ProfileIndex& index, const quarn_compiler::LoweredTileProgram& program,
                           ProfileGranularity granularity) {
  ProfileSteps result;
  detail::walk_profile(ProfileIndex::Source{*index.impl_}, program, granularity, result);
  return result;
}

void profile_steps(const ProfileIndex& index, const quarn_compiler::LoweredTileProgram& program,
                   ProfileGranularity granularity, ProfileSteps& out) {
  detail::walk_profile(ProfileIndex::Source{*index.impl_}, program, granularity, out);
}

}  // namespace quarn_runtime
