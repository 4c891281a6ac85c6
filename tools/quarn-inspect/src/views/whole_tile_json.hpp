// The whole-tile memory document (tile_memory.json): what occupies every
// tile's memory besides, and together with, the allocator regions of
// memory.json. Its form is described in docs/json-format.md.
#pragma once

#include "json_names.hpp"
#include "views/memory_stats.hpp"

namespace quarn_inspect {

Json tile_memory_document(const quarn_package::memory_profile::MemoryProfile& profile,
                          const MemoryStats& stats, const StaticContents& contents);

}  // namespace quarn_inspect
