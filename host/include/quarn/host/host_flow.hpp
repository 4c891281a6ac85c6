// The typical use of the runtime by a host, as one operation: given a graph,
// its tile programs and the options, place the common executable image and
// each tile's static data, plan every tile's templates and runs from the
// placed data, and (for a profiled run) build every tile's profile steps and
// their layout. Decoding the result buffer afterwards is `decode_result_buffer`
// (result_buffer.hpp); the memory of every tile is `describe_tile_memory`
// (tile_memory.hpp).
//
// Order of placement on a tile: the common executable image (at the lowest
// base all tiles share, above `runtime_end`); then the tile's requested static
// data regions in the order given, each clear of the tile's allocations, the
// image and the regions placed before it; then one region for the template
// records, patches and run tables, whose size is learnt by planning from
// address 0, placed (alignment 4) clear of all of the above, after which the
// templates and runs are planned again at its base. A tile whose templates and
// runs need no bytes gets no template region and is planned from address 0.
//
// The input is verified first: the graph by
// `quarn_runtime::verify_executable_graph`, then the tiles by
// `verify_tile_inputs`; the first failure ends the operation and no partial
// plan is returned. Errors of
// one tile's placement or planning are prefixed with "tile N: " and keep their
// kind (code, data or templates that do not fit are `DoesNotFit`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/host/placement.hpp"
#include "quarn/host/tile_input.hpp"
#include "quarn/host/tile_profiles.hpp"
#include "quarn/host/tile_templates.hpp"
#include "quarn/host/tile_work.hpp"
#include "quarn/runtime/address.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/profile_layout.hpp"
#include "quarn/runtime/profile_steps.hpp"

namespace quarn_host {

// A static data region a host wants on one tile.
struct StaticDataRequest {
  std::uint16_t tile = 0;
  std::uint32_t size = 0;
  std::uint32_t alignment = 4;
  bool operator==(const StaticDataRequest&) const = default;
};

// The options of `plan_host`; each default lives here and the front ends
// show it from here.
struct HostOptions {
  // First address past the runtime image; RUNTIME_BASE: no runtime image.
  std::uint32_t runtime_end = quarn_runtime::RUNTIME_BASE;
  std::uint32_t code_size = 0;  // bytes of the common executable image
  bool compaction = true;       // plan compact exchange/compute runs
  std::vector<StaticDataRequest> static_data;
  // Profile steps and their layout are built only with a granularity.
  std::optional<quarn_runtime::ProfileGranularity> granularity;
  std::uint64_t profile_output_offset = 0;
  bool boundary_samples = true;
  TileWork work;
};

// What the plan put into one tile's memory, as address ranges.
struct TileMemoryRanges {
  quarn_runtime::AddressRange code;
  std::vector<quarn_runtime::AddressRange> static_data;  // as requested, in order
  std::optional<quarn_runtime::AddressRange> template_region;
  TemplateRanges templates;
  bool operator==(const TileMemoryRanges&) const = default;
};

// One tile of the plan, in the order of the input tiles.
struct TilePlan {
  std::uint16_t tile = 0;
  std::uint32_t physical_tile = 0;
  std::vector<DataRegionPlacement> static_data;
  std::optional<DataRegionPlacement> template_region;
  TileTemplates templates;
  TileProfileSteps profile;  // empty steps without a granularity
  TileMemoryRanges ranges;
  bool operator==(const TilePlan&) const = default;
};

struct HostPlan {
  ExecutablePlacement executable;
  std::vector<TilePlan> tiles;
  std::optional<quarn_runtime::ProfileGranularity> granularity;
  quarn_runtime::ProfileLayout layout;  // empty without a granularity
  bool operator==(const HostPlan&) const = default;
};

// The plan of `graph` and `tiles` under `options`, by the steps above: a new
// value that refers to nothing in the arguments.
//
// Errors, in order: those of `verify_executable_graph` and of
// `verify_tile_inputs`; "static_data[i].tile: tile
// {} has no tile input" for a request naming a tile without a program; those
// of `index_tile_allocations`; `place_executable`'s; then per tile (the
// lowest failing tile in input order) its placement and planning errors,
// prefixed with "tile N: ".
[[nodiscard]] quarn_runtime::Result<HostPlan> plan_host(const quarn_runtime::ExecutableGraph& graph,
                                                        std::span<const TileInput> tiles,
                                                        const HostOptions& options);

}  // namespace quarn_host
