/*
 * Maps logical tile numbers to physical ones and renders the exchange library's errors as text.
 * The closed form fills a table when a carrow topology is built, and checked lookups then read
 * that table. A lookup out of range returns an error value, which one visitor turns into the
 * user-facing message and another into the debug form.
 */
#include "quarn/exchange/topology.hpp"

#include <string>

#include "quarn/support/text.hpp"

namespace quarn_exchange {

std::uint16_t carrow_logical_to_physical(std::uint16_t logical) {
  // Logical tiles come in pairs sharing a row; blocks of 23 pairs run up and
  // down the 23 rows alternately, and each group of four physical tiles holds
  // an even and an odd block's two lanes.
  const unsigned pair = logical / 2u;
  const unsigned lane = logical % 2u;
  const unsigned block = pair / 23u;
  unsigned row = pair % 23u;
  // Reversing odd blocks keeps neighbouring blocks joined at the same row. Logical 45 is pair 22
  // in block 0, row 22, giving 1408 + 0 + 2 = 1410; logical 46 is pair 23 in block 1, row 0 turned
  // into 22, giving 1408 + 1 = 1409.
  if (block % 2u == 1u) row = 22u - row;
  // Logical 1471 lies in block 31, so column is at most 61 and adding the lane gives 63, still
  // below the row stride of 64. Logical 1472 would start block 32 with column 64 and collide with
  // logical 2.
  const unsigned column = 4u * (block / 2u) + (block % 2u);
  return static_cast<std::uint16_t>(64u * row + column + 2u * lane);
}

Topology Topology::carrow() {
  Topology topology;
  topology.logical_to_physical.reserve(CARROW_TILE_COUNT);
  for (std::uint16_t logical = 0; logical < CARROW_TILE_COUNT; ++logical) {
    topology.logical_to_physical.push_back(carrow_logical_to_physical(logical));
  }
  return topology;
}

std::uint64_t Topology::tile_count() const { return logical_to_physical.size(); }

std::expected<std::uint16_t, ExchangeError> Topology::physical(std::uint16_t logical) const {
  // The bound is the table's own size, not CARROW_TILE_COUNT, so a default-constructed topology
  // rejects every number.
  if (logical >= logical_to_physical.size()) {
    return std::unexpected(ExchangeError{ExchangeError::Tile{logical}});
  }
  return logical_to_physical[logical];
}

namespace {
// There is one overload per alternative and no generic fallback, so a new error alternative does
// not compile until it gets a text here and in DebugVisitor.
struct MessageVisitor {
  std::string operator()(const exchange_error::Tile& e) const {
    return "logical tile " + std::to_string(e.tile) + " is out of range";
  }
  std::string operator()(const exchange_error::DuplicateTile&) const {
    return "exchange endpoints must be distinct";
  }
  std::string operator()(const exchange_error::Count& e) const {
    return "exchange count " + std::to_string(e.count) +
           " is outside 1..=" + std::to_string(MAX_EXCHANGE_COUNT);
  }
  std::string operator()(const exchange_error::ReceiverSet&) const {
    return "invalid multicast receiver set";
  }
  std::string operator()(const exchange_error::Schedule& e) const {
    return "exchange schedule is not encodable: " + std::string(e.reason);
  }
  std::string operator()(const exchange_error::Address& e) const {
    return "tile address " + quarn_support::hex(e.address) + " is not encodable";
  }
  std::string operator()(const exchange_error::HostPacket&) const {
    return "host exchange address or length is not encodable";
  }
};

struct DebugVisitor {
  std::string operator()(const exchange_error::Tile& e) const {
    return "Tile(" + std::to_string(e.tile) + ")";
  }
  std::string operator()(const exchange_error::DuplicateTile&) const { return "DuplicateTile"; }
  std::string operator()(const exchange_error::Count& e) const {
    return "Count(" + std::to_string(e.count) + ")";
  }
  std::string operator()(const exchange_error::ReceiverSet&) const { return "ReceiverSet"; }
  std::string operator()(const exchange_error::Schedule& e) const {
    return "Schedule(\"" + std::string(e.reason) + "\")";
  }
  std::string operator()(const exchange_error::Address& e) const {
    // Decimal here, whereas the user-facing message formats the address with the hex helper.
    return "Address(" + std::to_string(e.address) + ")";
  }
  std::string operator()(const exchange_error::HostPacket&) const { return "HostPacket"; }
};
}  // namespace

std::string ExchangeError::message() const { return std::visit(MessageVisitor{}, value); }

std::ostream& operator<<(std::ostream& out, const ExchangeError& error) {
  return out << std::visit(DebugVisitor{}, error.value);
}

}  // namespace quarn_exchange
