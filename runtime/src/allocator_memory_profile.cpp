#include "quarn/runtime/allocator_memory_profile.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>

#include "quarn/exchange/topology.hpp"
#include "quarn/runtime/address.hpp"
#include "quarn/support/text.hpp"

namespace quarn_runtime {
namespace {

using quarn_compiler::Allocation;
using quarn_compiler::KernelCommand;
using quarn_compiler::Phase;
using quarn_compiler::TensorId;
using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

constexpr std::uint64_t U32_MAX = 0xFFFFFFFFu;

// start + size, with a size beyond 32 bits read as 0xFFFFFFFF and the sum
// saturating at 0xFFFFFFFF.
std::uint32_t saturating_end(std::uint32_t start, std::uint64_t size) {
  const std::uint64_t end = std::uint64_t{start} + std::min(size, U32_MAX);
  return static_cast<std::uint32_t>(std::min(end, U32_MAX));
}

const std::string& command_label(const KernelCommand& command) {
  const auto label = command.metadata.find("label");
  return label != command.metadata.end() ? label->second : command.specialization.operation;
}

// One binding slice on a physical tile.
struct BindingInterval {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  const std::string* name = nullptr;
};

// The binding slices of one physical tile sorted by (start, end), and the
// running maximum of their ends along that order.
struct TileIntervals {
  std::vector<BindingInterval> intervals;
  std::vector<std::uint32_t> prefix_ends;
};

std::vector<TileIntervals> binding_intervals(const ExecutableGraph& graph, std::size_t physical_tile_count) {
  std::vector<TileIntervals> tiles(physical_tile_count);
  for (const auto* bindings : {&graph.host_inputs, &graph.host_outputs, &graph.outputs}) {
    for (const quarn_package::Binding& binding : *bindings) {
      for (const quarn_package::RegionSlice& slice : binding.slices) {
        // A slice beyond the topology can overlap no reported allocation.
        if (slice.tile >= physical_tile_count) continue;
        tiles[slice.tile].intervals.push_back(BindingInterval{
            slice.tile_address, saturating_end(slice.tile_address, slice.size), &binding.name});
      }
    }
  }
  for (TileIntervals& tile : tiles) {
    std::sort(tile.intervals.begin(), tile.intervals.end(),
              [](const BindingInterval& left, const BindingInterval& right) {
                return std::pair(left.start, left.end) < std::pair(right.start, right.end);
              });
    tile.prefix_ends.reserve(tile.intervals.size());
    std::uint32_t running = 0;
    for (const BindingInterval& interval : tile.intervals) {
      running = std::max(running, interval.end);
      tile.prefix_ends.push_back(running);
    }
  }
  return tiles;
}

// The names of the bindings with a slice overlapping address..end, each once,
// in byte order. Only slices that start before `end` are candidates (a prefix
// of the sorted list); walking back from the last of them stops as soon as no
// earlier slice can still reach `address`.
std::vector<const std::string*> overlapping_binding_names(const TileIntervals& tile, std::uint32_t address,
                                                          std::uint32_t end) {
  std::vector<const std::string*> names;
  const auto candidates = static_cast<std::size_t>(
      std::partition_point(tile.intervals.begin(), tile.intervals.end(),
                           [end](const BindingInterval& interval) { return interval.start < end; }) -
      tile.intervals.begin());
  for (std::size_t index = candidates; index-- > 0;) {
    if (tile.prefix_ends[index] <= address) break;
    if (tile.intervals[index].end > address) names.push_back(tile.intervals[index].name);
  }
  const auto by_text = [](const std::string* left, const std::string* right) { return *left < *right; };
  const auto same_text = [](const std::string* left, const std::string* right) { return *left == *right; };
  std::sort(names.begin(), names.end(), by_text);
  names.erase(std::unique(names.begin(), names.end(), same_text), names.end());
  return names;
}

template <typename Names, typename Text>
std::string join_names(const Names& names, Text text) {
  std::string joined;
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (index > 0) joined += ", ";
    joined += text(names[index]);
  }
  return joined;
}

// Naming rules 2 to 5, for an allocation no binding overlaps.
// `producer_name(tile, tensor)` gives the output name of the tensor on the
// tile, if any; `consumer(phase, tile, tensor)` gives the first command of
// compute phase `phase` on the tile that reads the tensor, or null.
template <typename ProducerName, typename Consumer>
std::string unbound_region_name(const Allocation& allocation, ProducerName producer_name, Consumer consumer) {
  if (std::optional<std::string> name = producer_name(allocation.tile, allocation.tensor))
    return std::move(*name);
  std::string name;
  if (const auto* staging =
          std::get_if<quarn_compiler::AllocationKind::ExchangeStaging>(&allocation.kind.value)) {
    // A staging buffer of the last representable phase has no next phase.
    if (staging->phase != UINT64_MAX) {
      if (const KernelCommand* command = consumer(staging->phase + 1, allocation.tile, allocation.tensor)) {
        const std::string& label = command_label(*command);
        constexpr std::string_view prefix = "input to ";
        name.reserve(prefix.size() + label.size());
        name.append(prefix).append(label);
        return name;
      }
    }
    name.reserve(64);
    name.append("tensor ");
    quarn_support::append_decimal(name, allocation.tensor.index);
    name.append(" staging for phase ");
    quarn_support::append_decimal(name, staging->phase);
    return name;
  }
  name.reserve(32);
  name.append("tensor ");
  quarn_support::append_decimal(name, allocation.tensor.index);
  name.append(" home");
  return name;
}

// The command of compute phase `phase` of `phases` that reads `tensor` on
// `tile` first, or null (also when the phase does not exist or is an
// exchange phase).
const KernelCommand* first_consumer_by_scan(const std::vector<Phase>& phases, std::uint64_t phase,
                                            std::uint16_t tile, TensorId tensor) {
  if (phase >= phases.size()) return nullptr;
  const auto* compute = std::get_if<Phase::Compute>(&phases[phase].value);
  if (compute == nullptr) return nullptr;
  for (const KernelCommand& command : compute->commands) {
    if (command.tile == tile &&
        std::find(command.inputs.begin(), command.inputs.end(), tensor) != command.inputs.end()) {
      return &command;
    }
  }
  return nullptr;
}

// Commands of tiles below a tile count, grouped by tile and, within a tile,
// sorted by a key; of several commands with the same key on a tile only the
// first added is kept. A flat per-tile table: the regions of one tile look up
// only that tile's few entries.
template <typename Key>
class TileCommandIndex {
 public:
  struct Entry {
    Key key{};
    const KernelCommand* command = nullptr;
  };

  explicit TileCommandIndex(std::size_t tile_count) : tile_count_(tile_count) {}

  void reserve(std::size_t count) { added_.reserve(count); }

  void add(std::uint16_t tile, Key key, const KernelCommand& command) {
    if (tile < tile_count_) added_.push_back(Added{tile, key, &command});
  }

  // Groups the added commands; `add` may not be called afterwards.
  void build() {
    begin_.assign(tile_count_ + 1, 0);
    for (const Added& added : added_) ++begin_[std::size_t{added.tile} + 1];
    for (std::size_t tile = 0; tile < tile_count_; ++tile) begin_[tile + 1] += begin_[tile];
    // Each tile's commands in the order added, with their position in that
    // order: of equal keys the earliest position sorts first and is kept.
    struct Grouped {
      Key key{};
      std::size_t position = 0;
      const KernelCommand* command = nullptr;
    };
    std::vector<Grouped> grouped(added_.size());
    {
      std::vector<std::size_t> next(begin_.begin(), begin_.end() - 1);
      for (std::size_t i = 0; i < added_.size(); ++i) {
        const Added& added = added_[i];
        grouped[next[added.tile]++] = Grouped{added.key, i, added.command};
      }
    }
    added_ = {};
    // Sort each tile's commands by key and keep the first of each key,
    // compacting the table.
    entries_.clear();
    entries_.reserve(grouped.size());
    std::size_t tile_start = 0;
    for (std::size_t tile = 0; tile < tile_count_; ++tile) {
      const auto first = grouped.begin() + static_cast<std::ptrdiff_t>(begin_[tile]);
      const auto last = grouped.begin() + static_cast<std::ptrdiff_t>(begin_[tile + 1]);
      std::sort(first, last, [](const Grouped& left, const Grouped& right) {
        return left.key < right.key || (left.key == right.key && left.position < right.position);
      });
      for (auto command = first; command != last; ++command) {
        if (entries_.size() > tile_start && entries_.back().key == command->key) continue;
        entries_.push_back(Entry{command->key, command->command});
      }
      begin_[tile] = tile_start;
      tile_start = entries_.size();
    }
    begin_[tile_count_] = entries_.size();
  }

  std::size_t size() const { return entries_.size(); }
  const Entry& operator[](std::size_t position) const { return entries_[position]; }

  // The position of the entry of `key` on `tile`, or size() when there is none.
  std::size_t find(std::uint16_t tile, const Key& key) const {
    if (tile >= tile_count_) return entries_.size();
    const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(begin_[tile]);
    const auto last = entries_.begin() + static_cast<std::ptrdiff_t>(begin_[std::size_t{tile} + 1]);
    const auto found = std::lower_bound(
        first, last, key, [](const Entry& entry, const Key& wanted) { return entry.key < wanted; });
    if (found == last || !(found->key == key)) return entries_.size();
    return static_cast<std::size_t>(found - entries_.begin());
  }

 private:
  struct Added {
    std::uint16_t tile = 0;
    Key key{};
    const KernelCommand* command = nullptr;
  };

  std::size_t tile_count_;
  std::vector<Added> added_;
  std::vector<std::size_t> begin_;
  std::vector<Entry> entries_;
};

// The sort key of a region within its tile; `position` (schedule order within
// the tile) keeps regions equal in the other three in schedule order.
struct RegionOrder {
  std::uint32_t address = 0;
  std::uint64_t live_from = 0;
  std::uint64_t live_until = 0;
  std::size_t position = 0;
  friend auto operator<=>(const RegionOrder&, const RegionOrder&) = default;
};

}  // namespace

std::string allocation_command_name(const KernelCommand& command) {
  const auto& metadata = command.metadata;
  std::string name;
  if (command.specialization.operation.starts_with("gemm_")) {
    const auto row = metadata.find("output_block_row");
    const auto column = metadata.find("output_block_column");
    if (row != metadata.end() && column != metadata.end()) {
      constexpr std::string_view prefix = "GEMM accumulator block (";
      name.reserve(prefix.size() + row->second.size() + 2 + column->second.size() + 1);
      name.append(prefix).append(row->second).append(", ").append(column->second).append(")");
      return name;
    }
  }
  const std::string& label = command_label(command);
  constexpr std::string_view prefix = "output of ";
  name.reserve(prefix.size() + label.size());
  name.append(prefix).append(label);
  return name;
}

std::string allocation_profile_name(const ExecutableGraph& graph, const Allocation& allocation,
                                    const std::vector<std::string>& binding_names,
                                    const OutputNames& output_names) {
  if (!binding_names.empty()) return join_names(binding_names, [](const std::string& name) { return name; });
  return unbound_region_name(
      allocation,
      [&output_names](std::uint16_t tile, TensorId tensor) -> std::optional<std::string> {
        const auto found = output_names.find({tile, tensor});
        if (found == output_names.end()) return std::nullopt;
        return found->second;
      },
      [&graph](std::uint64_t phase, std::uint16_t tile, TensorId tensor) {
        return first_consumer_by_scan(graph.schedule.phases, phase, tile, tensor);
      });
}

Result<MemoryProfile> allocator_memory_profile(const ExecutableGraph& graph) {
  const quarn_exchange::Topology topology = quarn_exchange::Topology::carrow();
  const quarn_compiler::Schedule& schedule = graph.schedule;
  const std::size_t tile_count = schedule.tile_count;

  // Every logical tile must exist on the topology; the first that does not
  // fails the call before any work is done.
  std::vector<std::uint16_t> physical_tiles;
  physical_tiles.reserve(tile_count);
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    const auto physical = topology.physical(static_cast<std::uint16_t>(tile));
    if (!physical) return fail(physical.error().message());
    physical_tiles.push_back(*physical);
  }

  const std::vector<TileIntervals> intervals = binding_intervals(graph, topology.tile_count());

  // Allocations grouped by tile once (a counting sort that keeps schedule
  // order within a tile); tiles at or above tile_count are dropped.
  const auto& allocations = schedule.allocations;
  std::vector<std::size_t> tile_begin(tile_count + 1, 0);
  for (const Allocation& allocation : allocations) {
    if (allocation.tile < tile_count) ++tile_begin[std::size_t{allocation.tile} + 1];
  }
  for (std::size_t tile = 0; tile < tile_count; ++tile) tile_begin[tile + 1] += tile_begin[tile];
  std::vector<std::size_t> by_tile(tile_begin[tile_count]);
  {
    std::vector<std::size_t> next(tile_begin.begin(), tile_begin.end() - 1);
    for (std::size_t index = 0; index < allocations.size(); ++index) {
      const std::uint16_t tile = allocations[index].tile;
      if (tile < tile_count) by_tile[next[tile]++] = index;
    }
  }

  // Producer index: (tile, tensor) to the first command writing it, in phase
  // order. Consumer index: for the compute phases that follow a reported
  // staging buffer's phase, (tile, phase, tensor) to the first command
  // reading it.
  const auto& phases = schedule.phases;
  std::size_t command_count = 0;
  for (const Phase& phase : phases) {
    if (const auto* compute = std::get_if<Phase::Compute>(&phase.value))
      command_count += compute->commands.size();
  }
  TileCommandIndex<std::uint64_t> producers(tile_count);
  producers.reserve(command_count);
  for (const Phase& phase : phases) {
    const auto* compute = std::get_if<Phase::Compute>(&phase.value);
    if (compute == nullptr) continue;
    for (const KernelCommand& command : compute->commands)
      producers.add(command.tile, command.output.index, command);
  }
  producers.build();

  std::vector<bool> consumed_phase(phases.size(), false);
  for (const std::size_t index : by_tile) {
    const auto* staging =
        std::get_if<quarn_compiler::AllocationKind::ExchangeStaging>(&allocations[index].kind.value);
    if (staging != nullptr && staging->phase < phases.size() && staging->phase + 1 < phases.size()) {
      consumed_phase[staging->phase + 1] = true;
    }
  }
  TileCommandIndex<std::pair<std::uint64_t, std::uint64_t>> consumers(tile_count);
  for (std::size_t phase = 0; phase < phases.size(); ++phase) {
    if (!consumed_phase[phase]) continue;
    const auto* compute = std::get_if<Phase::Compute>(&phases[phase].value);
    if (compute == nullptr) continue;
    for (const KernelCommand& command : compute->commands) {
      for (const TensorId input : command.inputs)
        consumers.add(command.tile, std::pair(std::uint64_t{phase}, input.index), command);
    }
  }
  consumers.build();

  // How many of the reported allocations each producer can name: its name is
  // built once, copied while other allocations still need it and moved into
  // the last (an allocation a binding labels leaves it unused; the name is
  // then only copied).
  std::vector<std::uint32_t> producer_uses(producers.size(), 0);
  std::vector<std::size_t> producer_of(by_tile.size());
  for (std::size_t position = 0; position < by_tile.size(); ++position) {
    const Allocation& allocation = allocations[by_tile[position]];
    producer_of[position] = producers.find(allocation.tile, allocation.tensor.index);
    if (producer_of[position] < producers.size()) ++producer_uses[producer_of[position]];
  }
  std::vector<std::string> producer_names(producers.size());

  std::size_t current_position = 0;
  const auto producer_name = [&](std::uint16_t, TensorId) -> std::optional<std::string> {
    const std::size_t producer = producer_of[current_position];
    if (producer >= producers.size()) return std::nullopt;
    std::string& name = producer_names[producer];
    const std::uint32_t uses = producer_uses[producer]--;
    if (uses == 1)
      return name.empty() ? allocation_command_name(*producers[producer].command) : std::move(name);
    if (name.empty()) name = allocation_command_name(*producers[producer].command);
    return name;
  };
  const auto consumer = [&consumers](std::uint64_t phase, std::uint16_t tile,
                                     TensorId tensor) -> const KernelCommand* {
    const std::size_t found = consumers.find(tile, std::pair(phase, tensor.index));
    return found < consumers.size() ? consumers[found].command : nullptr;
  };

  MemoryProfile profile{.memory_base = TILE_MEMORY_BASE, .memory_size = TILE_MEMORY_SIZE, .tiles = {}};
  profile.tiles.reserve(tile_count);
  std::vector<RegionOrder> order;
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    const std::uint16_t physical = physical_tiles[tile];
    // The tile's regions are built in their final order, so no region (and
    // none of its strings) is moved by sorting.
    order.clear();
    for (std::size_t position = tile_begin[tile]; position < tile_begin[tile + 1]; ++position) {
      const Allocation& allocation = allocations[by_tile[position]];
      order.push_back(RegionOrder{allocation.address, allocation.live_from, allocation.live_until, position});
    }
    if (!std::is_sorted(order.begin(), order.end())) std::sort(order.begin(), order.end());
    std::vector<MemoryRegion> regions;
    regions.reserve(order.size());
    for (const RegionOrder& region : order) {
      current_position = region.position;
      const Allocation& allocation = allocations[by_tile[region.position]];
      const std::uint32_t end = saturating_end(allocation.address, allocation.size);
      const std::vector<const std::string*> names =
          overlapping_binding_names(intervals[physical], allocation.address, end);
      const bool staging =
          std::holds_alternative<quarn_compiler::AllocationKind::ExchangeStaging>(allocation.kind.value);
      MemoryRegion& added = regions.emplace_back();
      added.address = allocation.address;
      added.size = allocation.size;
      added.category = staging ? "exchange_staging" : "home";
      if (names.empty()) {
        added.name = unbound_region_name(allocation, producer_name, consumer);
      } else {
        added.name = join_names(names, [](const std::string* name) -> const std::string& { return *name; });
        // The producer's name is not used here.
        if (producer_of[region.position] < producers.size()) --producer_uses[producer_of[region.position]];
      }
      added.tensor = allocation.tensor.index;
      added.live_from = allocation.live_from;
      added.live_until = allocation.live_until;
    }
    profile.tiles.push_back(TileMemory{.logical_tile = static_cast<std::uint16_t>(tile),
                                       .physical_tile = physical,
                                       .regions = std::move(regions)});
  }
  return profile;
}

}  // namespace quarn_runtime
