// Records for the JSON tests: a graph that uses every alternative and every
// kind of field, and a programs document with every kind of step.
#pragma once

#include <limits>
#include <memory>
#include <vector>

#include "quarn/json/documents.hpp"

namespace quarn_json::test_records {

using namespace quarn_compiler;
using quarn_runtime::ExecutableGraph;

// An empty list gives a pointer to an empty vector, not a null pointer; tests that need a null row
// set nullptr themselves.
inline ExchangeRow row(std::vector<std::uint32_t> words) {
  return std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
}

// The label holds quotes and a newline so that escaping is exercised. The operation name is 19
// bytes, and the string limit test counts on nothing in either sample document being longer, so a
// longer string here would break it.
inline KernelCommand gemm_command() {
  return KernelCommand{.tile = 1,
                       .output = TensorId{5},
                       .inputs = {TensorId{3}, TensorId{4}},
                       .arguments = {64},
                       .specialization = {.operation = "gemm_f16_accumulate",
                                          .shape = {12, 64, 64},
                                          .worker_count = 6,
                                          .role = "inner-block",
                                          .alignment = 32},
                       .metadata = {{"label", "layer 3 \"GeLU\" \n"}, {"output_block_row", "2"}}};
}

// A graph that uses every alternative and every kind of field.
inline ExecutableGraph sample_graph() {
  ExecutableGraph graph;
  graph.schedule.layouts = {
      Layout{.tensor = TensorId{5}, .tiles = {0, 1}, .sharding = Sharding::Heads, .alignment = 8}};
  // Tests reach the compute phase as phases[1] and its command as commands[0], and expect those
  // indices in messages, so the order matters. The last exchange has no transfers and covers an
  // empty list.
  graph.schedule.phases = {
      Phase::Exchange{.transfers = {Transfer{
                          .source_tile = 0, .destination_tile = 1, .tensor = TensorId{3}, .bytes = 256}}},
      Phase::Compute{.op = OpId{2}, .commands = {gemm_command()}}, Phase::Exchange{}};
  // The two allocations differ in their kind, one without fields and one with a phase. The second
  // is compared with its exact text in the records test, so its numbers cannot change alone.
  graph.schedule.allocations = {Allocation{.tensor = TensorId{3},
                                           .tile = 1,
                                           .address = 0x60000,
                                           .size = 256,
                                           .live_from = 0,
                                           .live_until = std::numeric_limits<std::uint64_t>::max(),
                                           .kind = AllocationKind::Home{}},
                                Allocation{.tensor = TensorId{3},
                                           .tile = 1,
                                           .address = 0x61000,
                                           .size = 256,
                                           .live_from = 0,
                                           .live_until = 1,
                                           .kind = AllocationKind::ExchangeStaging{.phase = 0}}};
  graph.schedule.tile_count = 2;
  // The keys 2 and 10 tell numeric order from text order. The value 70000 does not fit 16 bits,
  // which is fine because only the key is that narrow. Key 10 lies beyond the tile count of 2, yet
  // the graph has to read back: reading checks the form of each field, not whether fields agree.
  graph.schedule.peak_sram = {{0, 0}, {2, 70000}, {10, 0xFFFFFFFF}};
  graph.initial_buffers = {
      quarn_runtime::InitialBuffer{.tile = 1, .address = 0x62000, .words = {1, 2, 0xFFFFFFFF}}};
  graph.host_inputs = {
      quarn_package::Binding{.name = "left",
                             .dtype = "f32",
                             .shape = {16, 16},
                             .slices = {quarn_package::RegionSlice{
                                 .tile = 2, .tile_address = 0x60000, .file_offset = 0, .size = 1024}}}};
  // An empty shape and no slices, beside the filled binding above, so both forms of each list are
  // written.
  graph.host_outputs = {quarn_package::Binding{.name = "result", .dtype = "f16", .shape = {}, .slices = {}}};
  graph.outputs = graph.host_outputs;
  return graph;
}

// The second tile is default-constructed, so each of its lists is empty. The command takes its
// specialization from gemm_command, which puts the 19-byte operation name into this document as
// well.
inline ProgramsDocument sample_programs() {
  LoweredComputeCommand command{.op = OpId{2},
                                .phase = 1,
                                .output = TensorId{5},
                                .inputs = {TensorId{3}},
                                .output_address = 0x80000,
                                .input_addresses = {0x50000},
                                .arguments = {},
                                .specialization = gemm_command().specialization,
                                .metadata = {{"layer", "3"}}};
  quarn_host::TileInput tile;
  tile.program.tile = 1;
  // The compute step has to stay at index 2, because the string limit test expects steps[2] in its
  // message. The second exchange has an empty row that is not null.
  tile.program.steps = {LoweredTileStep::Exchange{.phase = 0, .epoch = 0, .row = row({0x40C00000})},
                        LoweredTileStep::Exchange{.phase = 0, .epoch = 1, .row = row({})},
                        LoweredTileStep::Compute{.command = command},
                        LoweredTileStep::IdleCompute{.op = OpId{2}, .phase = 1}};
  tile.plan_addresses = {0x52000, 0x52020};
  tile.template_regions = {
      quarn_runtime::StaticTemplateRegion{.name = "layer", .phase_instances = {{0, 2}, {2, 4}}}};
  return ProgramsDocument{.tiles = {tile, quarn_host::TileInput{}}};
}

}  // namespace quarn_json::test_records
