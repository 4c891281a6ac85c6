// The result documents (documents.hpp) made from the host flow: what
// `plan_host` planned as place.json, templates.json and profile.json, and the
// `place` request of a single placement step. The command-line tool, the
// Python package and the tests all make their documents here, so the front
// ends write the same files for the same plan.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/host/host_flow.hpp"
#include "quarn/json/documents.hpp"
#include "quarn/runtime/address.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_json {

struct PlanDocuments {
  PlaceDocument place;
  TemplatesDocument templates;
  std::optional<ProfileDocument> profile{};  // only for a plan with a granularity
  bool operator==(const PlanDocuments&) const = default;
};

/// The documents of `plan`, made with `options` (for `runtime_end` and
/// `compaction`, which the documents repeat). place.json holds the
/// executable image and, tile by tile in plan order, every placed region: the
/// requested static data regions in request order, then the template region
/// when the tile has one. templates.json holds every tile's templates and
/// runs, profile.json every tile's steps. Fails with nothing; the documents
/// are copies the caller owns.
[[nodiscard]] PlanDocuments plan_documents(const quarn_host::HostPlan& plan,
                                           const quarn_host::HostOptions& options);

/// The same documents, made by moving each tile's templates and profile steps
/// out of `plan` instead of copying them (a whole-chip profile is tens of
/// megabytes). `plan` keeps its executable image, layout and granularity, and
/// each tile its numbers, placements and ranges; its tiles' `templates` and
/// `profile` are left empty. Fails with nothing.
[[nodiscard]] PlanDocuments plan_documents(quarn_host::HostPlan&& plan,
                                           const quarn_host::HostOptions& options);

/// One `place` request on a graph: the executable image of `code_size`
/// bytes, a data region of `data_size` bytes on each of the tiles `tile` ..
/// `last_tile` (just `tile` without `last_tile`), or a packing of `objects` on
/// `tile`. Each default lives here and the front ends show it.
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

/// The placements `request` asks for, as place.json holds them: data regions
/// in tile order, each clear of the tile's allocations, of `reserve` and of
/// the executable image placed by the same request (as the host flow places
/// them). Fails with "place: give code_size, data_size or objects" for a
/// request of none of them, "tile: required with data_size and objects"
/// without a tile, "last_tile: tile {l} is before tile {t}" and "last_tile:
/// objects are packed on one tile, got tiles {t}..{l}" for a range that does
/// not fit, then with the errors of `verify_executable_graph`,
/// `place_executable`, `index_tile_allocations` (a tile not below the
/// schedule's tile_count), `place_data_region` and `pack_data_objects`, in
/// that order. The document is the caller's.
[[nodiscard]] quarn_runtime::Result<PlaceDocument> place_document(const quarn_runtime::ExecutableGraph& graph,
                                                                  const PlaceRequest& request);

}  // namespace quarn_json
