/*
 * Turns the compiler's enumerations into text, falling back to the numeric value when no name
 * matches.
 */
#include "quarn/compiler/exchange_lowering.hpp"
#include "quarn/compiler/schedule.hpp"

namespace quarn_compiler {

std::string to_string(Sharding sharding) {
  for (const auto& [value, name] : SHARDING_NAMES) {
    if (value == sharding) return name;
  }
  return "Sharding(" + std::to_string(static_cast<unsigned>(sharding)) + ")";
}

std::string to_string(ExchangeAddressing addressing) {
  // Without a default label, compilers that warn about unhandled enumerators can point out a newly
  // added one.
  switch (addressing) {
    case ExchangeAddressing::Relative:
      return "Relative";
    case ExchangeAddressing::Absolute:
      return "Absolute";
  }
  return "ExchangeAddressing(" + std::to_string(static_cast<unsigned>(addressing)) + ")";
}

}  // namespace quarn_compiler
