// One placing on its own, as a front end asks for it (the tool's `place`
// command, the Python package's `place`): the executable image of a code
// size, a data region on each tile of a range, or a packing of static
// objects on one tile. The graph is verified first, and the regions are
// placed as the host flow (host_flow.hpp) places them: clear of the tile's
// allocations, of the ranges kept free and of the executable image.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/host/placement.hpp"
#include "quarn/runtime/address.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_host {

// One `place` request on a graph: the executable image of `code_size`
// bytes, a data region of `data_size` bytes on each of the tiles `tile` ..
// `last_tile` (just `tile` without `last_tile`), or a packing of `objects` on
// `tile`. Each default lives here and the front ends show it.
struct PlaceRequest {
  // First address past the runtime image; RUNTIME_BASE: no runtime image.
  std::uint32_t runtime_end = quarn_runtime::RUNTIME_BASE;
  std::optional<std::uint32_t> code_size{};
  std::optional<std::uint16_t> tile{};       // the (first) tile of `data_size` and `objects`
  std::optional<std::uint16_t> last_tile{};  // the last tile of `data_size`
  std::optional<std::uint32_t> data_size{};
  std::uint32_t alignment = 8;  // of the data region
  std::optional<std::vector<quarn_runtime::AddressRange>> objects{};
  bool allow_interleaved = false;                      // objects may go into the interleaved block
  std::vector<quarn_runtime::AddressRange> reserve{};  // further ranges kept free on the tile
  bool operator==(const PlaceRequest&) const = default;
};

// The placements `request` asks for, placed above `request.runtime_end`:
// the executable image, then data regions in tile order, each clear of the
// tile's allocations, of `reserve` and of the image placed by the same
// request, or the packing. Fails with "place: give code_size, data_size or
// objects" for a request of none of them, "tile: required with data_size and
// objects" without a tile, "last_tile: tile {l} is before tile {t}" and
// "last_tile: objects are packed on one tile, got tiles {t}..{l}" for a range
// that does not fit, then with the errors of `verify_executable_graph`,
// `place_executable`, `index_tile_allocations` (a tile not below the
// schedule's tile_count), `place_data_region` and `pack_data_objects`, in
// that order. The placements are the caller's.
[[nodiscard]] quarn_runtime::Result<Placements> place_request(const quarn_runtime::ExecutableGraph& graph,
                                                              const PlaceRequest& request);

}  // namespace quarn_host
