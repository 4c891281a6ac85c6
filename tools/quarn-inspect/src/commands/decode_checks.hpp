// Signs that a result buffer does not belong to its layout, which decoding
// itself accepts: samples that end before they start (read as a wrapped
// counter, they last billions of cycles) and bytes past the last tile's
// timestamps. `decode` prints these as warnings on standard error and keeps
// its exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/package/profile.hpp"
#include "quarn/runtime/profile_layout.hpp"

namespace quarn_inspect {

// One line per kind of problem, each starting with `source` (the buffer's
// name); empty when there is none.
std::vector<std::string> decode_warnings(const quarn_runtime::ProfileLayout& layout,
                                         const quarn_package::ProfileReport& report,
                                         std::uint64_t buffer_bytes, const std::string& source);

}  // namespace quarn_inspect
