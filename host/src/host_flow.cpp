/*
 * Turns a checked executable graph and its tile inputs into one host plan. The graph is verified
 * first and the tile inputs against it, so the later steps can index and place without repeating
 * those checks. The executable gets one placement shared by all tiles; around it each tile places
 * its static data and then its templates. Profile steps and their layout are added when a
 * granularity is given, and physical tile numbers are filled in last. Results are matched by
 * position in the tile list, not by tile number, and the first error ends the planning.
 */
#include "quarn/host/host_flow.hpp"

#include <string>
#include <unordered_map>
#include <utility>

#include "per_tile.hpp"
#include "quarn/exchange/topology.hpp"
#include "quarn/host/verify_input.hpp"
#include "quarn/runtime/verify.hpp"

namespace quarn_host {

namespace {

using quarn_runtime::AddressRange;
using quarn_runtime::Result;

// Alignment of the region holding a tile's template records and run tables:
// the planners align their cursor to whole words.
constexpr std::uint32_t TEMPLATE_REGION_ALIGNMENT = 4;

// What plan_tile reads for one tile. The references and request pointers refer to the caller's
// data, which must outlive the call.
struct TilePlacementInputs {
  const TileInput& input;
  const TileAllocations& allocations;
  const HostOptions& options;
  AddressRange code;
  std::vector<const StaticDataRequest*> requests;
};

// Places regions in a fixed order: code, static data in request order, then templates. Each
// placement gets the ranges reserved so far, so with two requests the second is placed against the
// code and the first region.
Result<TilePlan> plan_tile(const TilePlacementInputs& in) {
  const std::uint16_t tile = in.input.program.tile;
  const std::string prefix = detail::tile_prefix(tile);
  TilePlan plan;
  plan.tile = tile;
  plan.ranges.code = in.code;
  std::vector<AddressRange> reserved{in.code};
  for (const StaticDataRequest* request : in.requests) {
    auto region = detail::prefixed(place_data_region(in.allocations, tile, in.options.runtime_end,
                                                     request->size, request->alignment, reserved),
                                   prefix);
    if (!region) return std::unexpected(std::move(region.error()));
    reserved.push_back(data_region_range(*region));
    plan.ranges.static_data.push_back(reserved.back());
    plan.static_data.push_back(*region);
  }
  // Planned from address 0 first: the cursor it ends at is the size the
  // templates and run tables need.
  auto measured = plan_tile_templates(in.input, 0, in.options.compaction);
  if (!measured) return std::unexpected(std::move(measured.error()));
  // A cursor still at 0 means that nothing needs room, so the measured plan is final and no
  // template region is set.
  if (measured->cursor == 0) {
    plan.templates = std::move(*measured);
  } else {
    auto region = detail::prefixed(place_data_region(in.allocations, tile, in.options.runtime_end,
                                                     measured->cursor, TEMPLATE_REGION_ALIGNMENT, reserved),
                                   prefix);
    if (!region) return std::unexpected(std::move(region.error()));
    plan.template_region = *region;
    plan.ranges.template_region = data_region_range(*region);
    // Planned a second time because the first plan was laid out from address 0; this one starts at
    // the base the region really got.
    auto placed = plan_tile_templates(in.input, region->base, in.options.compaction);
    if (!placed) return std::unexpected(std::move(placed.error()));
    plan.templates = std::move(*placed);
  }
  // Taken from the final plan; ranges of the measuring pass would be relative to address 0.
  plan.ranges.templates = template_ranges(plan.templates);
  return plan;
}

}  // namespace

Result<HostPlan> plan_host(const quarn_runtime::ExecutableGraph& graph, std::span<const TileInput> tiles,
                           const HostOptions& options) {
  if (auto verified = quarn_runtime::verify_executable_graph(graph); !verified)
    return std::unexpected(verified.error());
  if (auto verified = verify_tile_inputs(graph, tiles); !verified) return std::unexpected(verified.error());
  std::unordered_map<std::uint16_t, std::size_t> tile_index;
  tile_index.reserve(tiles.size());
  // Maps a tile number to its list position: programs for tiles 7 and 3 give 7 -> 0 and 3 -> 1.
  for (std::size_t i = 0; i < tiles.size(); ++i) tile_index.emplace(tiles[i].program.tile, i);
  std::vector<std::vector<const StaticDataRequest*>> requests(tiles.size());
  for (std::size_t r = 0; r < options.static_data.size(); ++r) {
    const auto& request = options.static_data[r];
    const auto found = tile_index.find(request.tile);
    if (found == tile_index.end()) {
      return quarn_runtime::fail("static_data[" + std::to_string(r) + "].tile: tile " +
                                 std::to_string(request.tile) + " has no tile input");
    }
    // Stores a pointer into options.static_data, keeping the order of the requests within each
    // tile.
    requests[found->second].push_back(&request);
  }
  const auto allocations = index_tile_allocations(graph);
  if (!allocations) return std::unexpected(allocations.error());

  HostPlan plan;
  auto executable = place_executable(graph, options.runtime_end, options.code_size);
  if (!executable) return std::unexpected(std::move(executable.error()));
  plan.executable = *executable;
  const AddressRange code = executable_range(plan.executable);

  // The callback only reads shared data and returns its own plan, so no tile's placement depends
  // on another's.
  auto tile_plans =
      detail::for_each_tile<TilePlan>(tiles.size(), options.work, "placing templates", [&](std::size_t i) {
        return plan_tile(TilePlacementInputs{.input = tiles[i],
                                             .allocations = *allocations,
                                             .options = options,
                                             .code = code,
                                             .requests = requests[i]});
      });
  if (!tile_plans) return std::unexpected(std::move(tile_plans.error()));
  plan.tiles = std::move(*tile_plans);

  plan.granularity = options.granularity;
  if (options.granularity) {
    auto profiles = build_profile_steps(graph.schedule, tiles, *options.granularity, options.work);
    if (!profiles) return std::unexpected(std::move(profiles.error()));
    // The layout needs the complete profiles, so it is computed before the loop below moves them
    // out.
    plan.layout = profile_layout(*profiles, options.profile_output_offset, options.boundary_samples);
    for (std::size_t i = 0; i < tiles.size(); ++i) plan.tiles[i].profile = std::move((*profiles)[i]);
  }
  // Every tile has a physical number: the verified schedule has no more
  // tiles than the device.
  const auto topology = quarn_exchange::Topology::carrow();
  // Runs after the profiles were moved in, since that assignment replaces the whole profile and
  // would drop the numbers set here. It also runs without a granularity, so the profile names its
  // tile either way.
  for (auto& tile : plan.tiles) {
    tile.physical_tile = topology.physical(tile.tile).value_or(0);
    tile.profile.tile = tile.tile;
    tile.profile.physical_tile = tile.physical_tile;
  }
  return plan;
}

}  // namespace quarn_host
