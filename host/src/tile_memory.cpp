/*
 * Describes a graph's tile memory by passing the graph to the runtime's allocator profile and
 * returning its result or error unchanged.
 */
#include "quarn/host/tile_memory.hpp"

#include "quarn/runtime/allocator_memory_profile.hpp"

namespace quarn_host {

quarn_runtime::Result<quarn_package::memory_profile::MemoryProfile> describe_tile_memory(
    const quarn_runtime::ExecutableGraph& graph) {
  return quarn_runtime::allocator_memory_profile(graph);
}

}  // namespace quarn_host
