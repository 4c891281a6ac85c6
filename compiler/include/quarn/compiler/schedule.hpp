// The compiler's schedule of one graph: phases, kernel commands, transfers and
// tensor allocations.
//
// Invariants callers rely on: every logical tile number in a schedule is below
// `Schedule::tile_count`; a phase number anywhere in the model indexes
// `Schedule::phases`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/compiler/ids.hpp"

namespace quarn_compiler {

// How a tensor is distributed over tiles (carried, not read by the runtime).
enum class Sharding : std::uint8_t { Replicated = 0, Rows = 1, Columns = 2, Heads = 3 };

// Every sharding with its name: the only table of these names (texts and the
// JSON form).
inline constexpr std::array<std::pair<Sharding, const char*>, 4> SHARDING_NAMES{
    {{Sharding::Replicated, "Replicated"},
     {Sharding::Rows, "Rows"},
     {Sharding::Columns, "Columns"},
     {Sharding::Heads, "Heads"}}};

// The sharding's name; a value outside the enumeration gives "Sharding(N)".
std::string to_string(Sharding sharding);

struct Layout {
  TensorId tensor{};
  std::vector<std::uint16_t> tiles{};
  Sharding sharding = Sharding::Replicated;
  std::uint32_t alignment = 0;
  bool operator==(const Layout&) const = default;
};

// Moves one tensor's bytes from one logical tile to another.
struct Transfer {
  std::uint16_t source_tile = 0;
  std::uint16_t destination_tile = 0;
  TensorId tensor{};
  std::uint32_t bytes = 0;
  bool operator==(const Transfer&) const = default;
};

// Identifies a kernel variant.
struct SpecializationKey {
  std::string operation{};
  std::vector<std::uint64_t> shape{};
  std::uint8_t worker_count = 0;
  std::string role{};
  std::uint32_t alignment = 0;
  bool operator==(const SpecializationKey&) const = default;
};

// One kernel invocation on one tile in a compute phase.
struct KernelCommand {
  std::uint16_t tile = 0;
  TensorId output{};
  std::vector<TensorId> inputs{};
  std::vector<std::uint32_t> arguments{};
  SpecializationKey specialization{};
  std::map<std::string, std::string> metadata{};
  bool operator==(const KernelCommand&) const = default;
};

namespace phase_alternative {
struct Exchange {
  std::vector<Transfer> transfers{};
  bool operator==(const Exchange&) const = default;
};
struct Compute {
  OpId op{};
  std::vector<KernelCommand> commands{};
  bool operator==(const Compute&) const = default;
};
}  // namespace phase_alternative

// One global phase: an exchange of tensor bytes, or a compute phase of one op.
struct Phase {
  using Exchange = phase_alternative::Exchange;
  using Compute = phase_alternative::Compute;
  std::variant<Exchange, Compute> value{};

  Phase() = default;
  Phase(Exchange alternative) : value(std::move(alternative)) {}
  Phase(Compute alternative) : value(std::move(alternative)) {}
  bool operator==(const Phase&) const = default;
};

namespace allocation_kind {
struct Home {
  bool operator==(const Home&) const = default;
};
struct ExchangeStaging {
  std::uint64_t phase = 0;
  bool operator==(const ExchangeStaging&) const = default;
};
}  // namespace allocation_kind

// Why a tensor is placed in a tile's memory.
struct AllocationKind {
  using Home = allocation_kind::Home;
  using ExchangeStaging = allocation_kind::ExchangeStaging;
  std::variant<Home, ExchangeStaging> value{};

  AllocationKind() = default;
  AllocationKind(Home alternative) : value(alternative) {}
  AllocationKind(ExchangeStaging alternative) : value(alternative) {}
  bool operator==(const AllocationKind&) const = default;
};

// One tensor placement in one tile's memory: `address..address + size`, live
// from phase `live_from` to phase `live_until`.
struct Allocation {
  TensorId tensor{};
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint64_t live_from = 0;
  std::uint64_t live_until = 0;
  AllocationKind kind{};
  bool operator==(const Allocation&) const = default;
};

struct Schedule {
  std::vector<Layout> layouts{};
  std::vector<Phase> phases{};
  std::vector<Allocation> allocations{};
  std::uint16_t tile_count = 0;
  std::map<std::uint16_t, std::uint32_t> peak_sram{};
  bool operator==(const Schedule&) const = default;
};

}  // namespace quarn_compiler
