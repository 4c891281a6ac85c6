// Tile numbering: the map from the compiler's logical tile numbers to the
// device's physical tile numbers, and the one exchange instruction encoding the
// runtime relies on (`sans`).
//
// `Topology::carrow()` has 1472 entries forming a permutation of 0..1471.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "quarn/exchange/exchange_error.hpp"

namespace quarn_exchange {

// Number of tiles of the `carrow` device.
inline constexpr std::uint16_t CARROW_TILE_COUNT = 1472;

struct Topology {
  // Entry i is the physical number of logical tile i.
  std::vector<std::uint16_t> logical_to_physical{};

  // The 1472-tile `carrow` device.
  static Topology carrow();
  // The number of logical tiles, `logical_to_physical.size()`.
  std::uint64_t tile_count() const;
  // The physical number of `logical`, or `ExchangeError::Tile` when it is at
  // or beyond `tile_count()`.
  [[nodiscard]] std::expected<std::uint16_t, ExchangeError> physical(std::uint16_t logical) const;

  bool operator==(const Topology&) const = default;
};

// The closed-form carrow map. Meant for 0..1471 only: larger numbers give
// numbers that collide with valid tiles (use `Topology::physical` to check).
std::uint16_t carrow_logical_to_physical(std::uint16_t logical);

// The `sans` instruction word with `selector` in its low 8 bits.
constexpr std::uint32_t sans(std::uint8_t selector) { return 0x40C00000u | selector; }

}  // namespace quarn_exchange
