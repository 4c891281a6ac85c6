// The runtime sources' names for the shared text pieces (not installed).
#pragma once

#include <cstdint>
#include <string>

#include "quarn/support/text.hpp"

namespace quarn_runtime::detail {

// "0x" followed by lower-case hexadecimal digits without leading zeros.
inline std::string hex_address(std::uint64_t value) { return quarn_support::hex(value); }

}  // namespace quarn_runtime::detail
