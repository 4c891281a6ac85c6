// The memory of every tile over the run, as the allocator placed it: the
// fifth step of a host's typical use.
#pragma once

#include "quarn/package/memory_profile.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_host {

// The allocator memory profile of `graph`; its errors unchanged.
[[nodiscard]] quarn_runtime::Result<quarn_package::memory_profile::MemoryProfile> describe_tile_memory(
    const quarn_runtime::ExecutableGraph& graph);

}  // namespace quarn_host
