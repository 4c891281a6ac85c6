// Errors of the exchange library. Each alternative has a fixed English message
// (`message()`); `operator<<` gives a debug rendering: the alternative's name
// with its field in parentheses, e.g. "Tile(1472)", or the bare name.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace quarn_exchange {

namespace exchange_error {
struct Tile {
  std::uint16_t tile = 0;
  bool operator==(const Tile&) const = default;
};
struct DuplicateTile {
  bool operator==(const DuplicateTile&) const = default;
};
struct Count {
  std::uint32_t count = 0;
  bool operator==(const Count&) const = default;
};
struct ReceiverSet {
  bool operator==(const ReceiverSet&) const = default;
};
struct Schedule {
  std::string_view reason{};  // static text
  bool operator==(const Schedule&) const = default;
};
struct Address {
  std::uint32_t address = 0;
  bool operator==(const Address&) const = default;
};
struct HostPacket {
  bool operator==(const HostPacket&) const = default;
};
}  // namespace exchange_error

// Largest exchange count the exchange encodings accept.
inline constexpr std::uint32_t MAX_EXCHANGE_COUNT = 4148;

struct ExchangeError {
  using Tile = exchange_error::Tile;
  using DuplicateTile = exchange_error::DuplicateTile;
  using Count = exchange_error::Count;
  using ReceiverSet = exchange_error::ReceiverSet;
  using Schedule = exchange_error::Schedule;
  using Address = exchange_error::Address;
  using HostPacket = exchange_error::HostPacket;
  std::variant<Tile, DuplicateTile, Count, ReceiverSet, Schedule, Address, HostPacket> value{};

  ExchangeError() = default;
  ExchangeError(Tile alternative) : value(alternative) {}
  ExchangeError(DuplicateTile alternative) : value(alternative) {}
  ExchangeError(Count alternative) : value(alternative) {}
  ExchangeError(ReceiverSet alternative) : value(alternative) {}
  ExchangeError(Schedule alternative) : value(alternative) {}
  ExchangeError(Address alternative) : value(alternative) {}
  ExchangeError(HostPacket alternative) : value(alternative) {}
  bool operator==(const ExchangeError&) const = default;

  // The user-facing message, e.g. "logical tile 1472 is out of range".
  std::string message() const;
};

// Writes the alternative and its values for debugging, e.g. "Tile(1472)",
// "Schedule(\"reason\")"; not the user-facing message.
std::ostream& operator<<(std::ostream& out, const ExchangeError& error);

}  // namespace quarn_exchange
