// The compiler's exchange lowering records. The runtime only carries them so
// that whole compiler outputs pass through unchanged; nothing here reads them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quarn/compiler/ids.hpp"

namespace quarn_compiler {

enum class ExchangeAddressing : std::uint8_t { Relative = 0, Absolute = 1 };
// "Relative" or "Absolute"; "ExchangeAddressing({n})" for a value outside the
// enumeration.
std::string to_string(ExchangeAddressing addressing);

struct ExchangeCost {
  std::uint32_t launches = 0;
  std::uint64_t estimated_cycles = 0;
  std::uint64_t payload_words = 0;
  bool operator==(const ExchangeCost&) const = default;
};

struct LoweredExchangeGroup {
  std::uint16_t source_tile = 0;
  std::vector<std::uint16_t> destination_tiles{};
  TensorId tensor{};
  std::uint32_t bytes = 0;
  ExchangeAddressing addressing = ExchangeAddressing::Relative;
  std::array<std::uint32_t, 9> sender{};
  std::vector<std::array<std::uint32_t, 9>> receivers{};
  bool operator==(const LoweredExchangeGroup&) const = default;
};

struct LoweredExchangeEpoch {
  std::vector<LoweredExchangeGroup> groups{};
  std::map<std::uint16_t, std::vector<std::uint32_t>> tile_rows{};
  ExchangeCost cost{};
  bool operator==(const LoweredExchangeEpoch&) const = default;
};

struct LoweredExchangePhase {
  std::uint64_t phase = 0;
  std::vector<LoweredExchangeEpoch> epochs{};
  ExchangeCost cost{};
  bool operator==(const LoweredExchangePhase&) const = default;
};

}  // namespace quarn_compiler
