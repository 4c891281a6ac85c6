// The sample graph as a host hands it to the host flow: the graph and one
// `quarn_host::TileInput` per logical tile. Header only, so that the sample
// library itself needs no more than the runtime; whoever includes it links
// quarn::host.
#pragma once

#include <utility>
#include <vector>

#include "quarn/host/tile_input.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/sample/sample_graph.hpp"

namespace quarn_sample {

struct SampleInputs {
  quarn_runtime::ExecutableGraph graph;
  // One per logical tile, in logical order. The sample carries no sender
  // patches, so `plan_patches` stays empty.
  std::vector<quarn_host::TileInput> tiles;
};

/// The sample's tiles moved into the host flow's tile inputs; `sample` is left
/// with an empty graph and no tiles. Fails with nothing.
inline SampleInputs sample_inputs(SampleGraph&& sample) {
  SampleInputs inputs{.graph = std::move(sample.graph), .tiles = {}};
  inputs.tiles.reserve(sample.tiles.size());
  for (auto& tile : sample.tiles) {
    inputs.tiles.push_back(quarn_host::TileInput{.program = std::move(tile.program),
                                                 .plan_addresses = std::move(tile.plan_addresses),
                                                 .plan_patches = {},
                                                 .template_regions = std::move(tile.template_regions)});
  }
  sample.tiles.clear();
  return inputs;
}

/// The sample for `options` as the host flow's inputs. Throws
/// std::invalid_argument as `make_sample_graph` does.
inline SampleInputs make_sample_inputs(const SampleOptions& options) {
  return sample_inputs(make_sample_graph(options));
}

}  // namespace quarn_sample
