// What occupies a tile's memory besides the allocator's regions, by kind: the
// one vocabulary of the front ends (the tool's memory pages and
// tile_memory.json, Python's `Plan.ranges`).
//
// Kinds, in drawing order (a page draws later kinds over earlier ones):
// the fixed reserved ranges, the runtime image, the common code image, static
// data (requested data regions, template regions, packed objects), template
// records with their patches, and run tables. Template records and run tables
// lie inside their tile's template region, so their bytes count under both.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/host/host_flow.hpp"
#include "quarn/runtime/address.hpp"

namespace quarn_host {

enum class TileMemoryKind : std::uint8_t { Reserved, Runtime, Code, StaticData, TemplateRecords, RunTables };

// Every kind with its name, in drawing order (the enumeration's order): the
// only table of these names.
inline constexpr std::array<std::pair<TileMemoryKind, const char*>, 6> TILE_MEMORY_KIND_NAMES{{
    {TileMemoryKind::Reserved, "reserved"},
    {TileMemoryKind::Runtime, "runtime"},
    {TileMemoryKind::Code, "code"},
    {TileMemoryKind::StaticData, "static_data"},
    {TileMemoryKind::TemplateRecords, "template_records"},
    {TileMemoryKind::RunTables, "run_tables"},
}};

// The name of `kind` ("reserved", ..., "run_tables"); the position in
// TILE_MEMORY_KIND_NAMES is `static_cast<std::size_t>(kind)`.
constexpr const char* to_string(TileMemoryKind kind) {
  return TILE_MEMORY_KIND_NAMES[static_cast<std::size_t>(kind)].second;
}

// One placed range and its kind; `index` counts the ranges of that kind on
// the tile, from 0.
struct KindedRange {
  TileMemoryKind kind = TileMemoryKind::StaticData;
  std::uint32_t index = 0;
  quarn_runtime::AddressRange range;
  bool operator==(const KindedRange&) const = default;
};

// The ranges the host flow placed on one tile, by kind: the code image, the
// requested static data regions in request order and then the template
// region (both static data), one template-records range per plan (its
// records and patches), and one run table per run. Fails with nothing.
std::vector<KindedRange> kinded_ranges(const TileMemoryRanges& ranges);

}  // namespace quarn_host
