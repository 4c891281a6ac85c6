// The allocator memory profile: what each tile's memory holds and when, one
// labelled region per allocation.
//
// A region's label is, in order of preference:
// 1. the names of the bindings (host inputs, host outputs, outputs) with a
//    slice on the same physical tile that overlaps the allocation, each once,
//    in byte order, joined with ", ";
// 2. the name of the first compute command, in phase order, that writes the
//    tensor on the tile (`allocation_command_name`);
// 3. for a staging buffer of exchange phase s: "input to " + the label of the
//    first command of compute phase s + 1 on the tile that reads the tensor;
// 4. "tensor <n> staging for phase <s>" for a staging buffer;
// 5. "tensor <n> home".
// A command's label is its "label" metadata, else its operation.
//
// Binding slice ends are `tile_address` + size, saturating at 0xFFFFFFFF (a
// 64-bit size that does not fit in 32 bits counts as 0xFFFFFFFF); allocation
// ends saturate likewise. Slices on a physical tile at or above 1472 are
// ignored: no logical tile maps there, so they cannot label any region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package/memory_profile.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_runtime {

// Hashes a (logical tile, tensor) key of `OutputNames`.
struct OutputNameKeyHash {
  std::size_t operator()(const std::pair<std::uint16_t, quarn_compiler::TensorId>& key) const noexcept {
    return std::hash<std::uint64_t>{}((key.second.index * 0x9E3779B97F4A7C15u) ^ std::uint64_t{key.first});
  }
};

// (logical tile, tensor) to the label of the first command producing it there.
using OutputNames =
    std::unordered_map<std::pair<std::uint16_t, quarn_compiler::TensorId>, std::string, OutputNameKeyHash>;

// The memory profile of `graph`: for every logical tile 0..tile_count-1 of its
// schedule (in order, tiles without allocations included), its physical
// number on the `carrow` topology and one labelled region per allocation of
// that tile. Regions are ordered by (address, live_from, live_until); regions
// equal in all three keep schedule order. Allocations on tiles at or above
// `tile_count` are not reported. The profile holds copies; it refers to
// nothing in `graph`.
//
// Fails only when `tile_count` exceeds the 1472 tiles of the topology, with
// the topology's message for logical tile 1472: "logical tile 1472 is out of
// range".
//
// Cost: the allocations are grouped by tile once, and the binding intervals
// and the producer and consumer indexes are built once per call, so the work
// grows with the size of the graph, not with tiles x allocations.
[[nodiscard]] Result<quarn_package::memory_profile::MemoryProfile> allocator_memory_profile(
    const ExecutableGraph& graph);

// The label of the tensor a command produces: "GEMM accumulator block (<row>,
// <column>)" when the operation starts with "gemm_" and the metadata holds
// "output_block_row" and "output_block_column" (values as stored); otherwise
// "output of " + the command's label. Never fails.
std::string allocation_command_name(const quarn_compiler::KernelCommand& command);

// The label of one region by the rules above, given the overlapping binding
// names (used in the given order, joined with ", ") and the output names.
// Rule 3 looks at the commands of compute phase s + 1 of the graph; a staging
// phase of 2^64 - 1 has no following phase. Never fails.
std::string allocation_profile_name(const ExecutableGraph& graph,
                                    const quarn_compiler::Allocation& allocation,
                                    const std::vector<std::string>& binding_names,
                                    const OutputNames& output_names);

}  // namespace quarn_runtime
