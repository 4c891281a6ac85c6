// A deterministic sample of a compiled chip-scale graph: a transformer-style
// model on every tile of the carrow device, with the schedule, bindings and every
// tile's lowered program, exchange plan addresses and static template regions.
// The same options and seed always give the same graph.
//
// Shape of the graph. Phase 0 scales the host input into the first layer's
// activations; then every layer runs the same phase sequence:
//
//   gather (exchange, two epochs)       row-mates' activation blocks; the
//                                       second epoch carries the extra blocks
//                                       of about half of the tiles, the rest
//                                       sit it out with idle `sans(0)` rows
//   q, k, v projections (compute)       three gemm commands per tile
//   attention operands (exchange)       k blocks to the attending tiles
//   attention scores (compute)          gemm on the attending tiles, which
//                                       rotate from layer to layer; the other
//   softmax (compute)                   tiles run `IdleCompute` steps and have
//   attention values exchange           idle exchange rows
//   attention values (compute)
//   attention output (exchange, two epochs)
//   output projection (compute)         gemm on every tile
//   attention residual (compute)        element-wise add
//   mlp operands (exchange)
//   mlp up (compute)                    gemm
//   GeLU (compute)                      element-wise
//   mlp down (compute)                  gemm into an accumulator
//   `reduction_steps` x (exchange, partial sum)
//                                       a ring reduction: every exchange is
//                                       followed by one add with fixed operands
//                                       (a compact exchange/compute run)
//   mlp residual (compute)              element-wise add: the next layer's input
//
// and two final phases exchange statistics and normalise the last layer's
// output into the host output. Every tile has steps in every phase, so each
// layer is one instance of the tile's static template region.
//
// Tile memory (identical offsets on every tile): exchange plans from
// 0x60000, then host-visible buffers (input, positions, mask, output, ...),
// every layer's weights (host inputs, live for the whole graph), and two
// activation banks used by even and odd layers in turn. Nothing is placed at
// or above `SAMPLE_MEMORY_END`, which leaves room for executable code.
//
// The tiles carry no sender patches (`StaticPlanPatch`): planning treats every
// exchange step as having none. sample_inputs.hpp turns the tiles into the
// host flow's tile inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/compiler/lowered_program.hpp"
#include "quarn/exchange/topology.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/static_template_region.hpp"

namespace quarn_sample {

// First address of the exchange plans on every tile.
inline constexpr std::uint32_t SAMPLE_PLAN_BASE = 0x60000;
// Nothing of the sample lies at or above this address.
inline constexpr std::uint32_t SAMPLE_MEMORY_END = 0xDC000;

/// The options of the sample; each default lives here. A demonstration
/// usually takes `DEMO_SAMPLE_OPTIONS` instead.
struct SampleOptions {
  // Logical tiles, 1 .. the carrow device's tile count (all of them by
  // default).
  std::uint16_t tiles = quarn_exchange::CARROW_TILE_COUNT;
  // Transformer layers, at least 1.
  std::uint32_t layers = 8;
  std::uint64_t seed = 1;
  // One tile's activation block: rows x columns f16 values.
  std::uint32_t block_rows = 16;
  std::uint32_t block_columns = 32;
  // Columns of one tile's attention score block (f16).
  std::uint32_t sequence_block = 64;
  // Bytes of one tile's fragment of an attention weight; the mlp weights'
  // fragments are twice as large. A multiple of 64.
  std::uint32_t weight_bytes = 1024;
  // Activation blocks each tile gathers from its row-mates at the start of a
  // layer, 1 .. 8; the first two travel in the first epoch, the others in the
  // second epoch to about half of the tiles.
  std::uint32_t gather_sources = 3;
  // Exchange/partial-sum pairs of each layer's ring reduction, at least 1.
  std::uint32_t reduction_steps = 4;
};

/// A part of the chip, 128 tiles and 2 layers, whose outputs stay a few tens
/// of megabytes: the default of the tool's demo and of Python's
/// `sample_graph`. The whole chip is `SampleOptions{}`.
inline constexpr SampleOptions DEMO_SAMPLE_OPTIONS{.tiles = 128, .layers = 2};

struct SampleTile {
  quarn_compiler::LoweredTileProgram program;
  // One exchange plan address per `Exchange` step of `program`, in step order.
  std::vector<std::uint32_t> plan_addresses;
  // One region whose instances are the layers' phase ranges (none with fewer
  // than two layers).
  std::vector<quarn_runtime::StaticTemplateRegion> template_regions;
};

struct SampleGraph {
  quarn_runtime::ExecutableGraph graph;
  // One per logical tile, in logical order.
  std::vector<SampleTile> tiles;
};

// Builds the sample. Throws std::invalid_argument for options out of range or
// too large to fit in tile memory below `SAMPLE_MEMORY_END`.
SampleGraph make_sample_graph(const SampleOptions& options);

}  // namespace quarn_sample
