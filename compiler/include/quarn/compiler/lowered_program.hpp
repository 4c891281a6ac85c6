// One tile's lowered program: the tile's steps in execution order.
//
// Invariants every lowered program satisfies (the runtime relies on them and
// throws `InternalError` where it finds them broken):
// 1. step phases never decrease along `steps`;
// 2. the steps of one phase stand together and are either all `Exchange` steps
//    or all compute-side steps (`Compute`, `IdleCompute`);
// 3. an `Exchange` step names an exchange phase, compute-side steps a compute
//    phase;
// 4. `inputs` and `input_addresses` of a command have equal length.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/schedule.hpp"

namespace quarn_compiler {

// A shared immutable array of exchange instruction words; a null row reads as
// empty. Rows are never modified after creation, so steps and programs share
// them freely.
using ExchangeRow = std::shared_ptr<const std::vector<std::uint32_t>>;

// A kernel command lowered onto its tile, with resolved addresses.
struct LoweredComputeCommand {
  OpId op{};
  std::uint64_t phase = 0;
  TensorId output{};
  std::vector<TensorId> inputs{};
  std::uint32_t output_address = 0;
  std::vector<std::uint32_t> input_addresses{};
  std::vector<std::uint32_t> arguments{};
  SpecializationKey specialization{};
  std::map<std::string, std::string> metadata{};
  bool operator==(const LoweredComputeCommand&) const = default;
};

namespace lowered_tile_step {
struct Exchange {
  std::uint64_t phase = 0;
  std::uint64_t epoch = 0;
  ExchangeRow row{};
  // Rows compare by their words; two null rows, or a null and an empty row,
  // are equal.
  friend bool operator==(const Exchange& left, const Exchange& right) {
    if (left.phase != right.phase || left.epoch != right.epoch) return false;
    static const std::vector<std::uint32_t> empty;
    const auto& l = left.row ? *left.row : empty;
    const auto& r = right.row ? *right.row : empty;
    return l == r;
  }
};
struct Compute {
  LoweredComputeCommand command{};
  bool operator==(const Compute&) const = default;
};
struct IdleCompute {
  OpId op{};
  std::uint64_t phase = 0;
  bool operator==(const IdleCompute&) const = default;
};
}  // namespace lowered_tile_step

struct LoweredTileStep {
  using Exchange = lowered_tile_step::Exchange;
  using Compute = lowered_tile_step::Compute;
  using IdleCompute = lowered_tile_step::IdleCompute;
  std::variant<Exchange, Compute, IdleCompute> value{};

  LoweredTileStep() = default;
  LoweredTileStep(Exchange alternative) : value(std::move(alternative)) {}
  LoweredTileStep(Compute alternative) : value(std::move(alternative)) {}
  LoweredTileStep(IdleCompute alternative) : value(alternative) {}
  bool operator==(const LoweredTileStep&) const = default;
};

struct LoweredTileProgram {
  std::uint16_t tile = 0;
  std::vector<LoweredTileStep> steps{};
  bool operator==(const LoweredTileProgram&) const = default;
};

}  // namespace quarn_compiler
