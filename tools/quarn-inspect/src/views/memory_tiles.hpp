// A section of the memory page with every tile as a bar and one tile's bytes
// live over time, drawn on canvases by the embedded scripts page_util.js and
// memory_tiles.js (no request made).
//
// - One bar per tile (all of them, 1472 on the whole chip), its height the
//   tile's used bytes or its peak of live bytes, sorted by either (a switch),
//   or in logical order; hover names the tile and its figures, a click
//   selects it.
// - A box finds a tile by logical number ("memory.html#tile=N" too) and
//   draws that tile's bytes live over time, next to the fullest tile of each
//   phase. With phase rows of a profile the time axis is in cycles: phase p
//   spans its band (from its first cycle, or the end of the previous band if
//   later, to its end cycle) and the bands are shaded by kind (compute,
//   exchange); phases without samples take no width. Without a profile the
//   axis is the phase index. The tile with the highest peak is drawn first.
// Tiles with identical contents share one curve of bytes live in the data.
#pragma once

#include <string>
#include <vector>

#include "quarn/package/memory_profile.hpp"
#include "views/memory_stats.hpp"
#include "views/phase_table.hpp"

namespace quarn_inspect {

// The section's HTML (a heading, controls, two canvases, the data and the
// script); empty for a profile without tiles. `phases` may be null.
std::string memory_tiles_html(const quarn_package::memory_profile::MemoryProfile& profile,
                              const MemoryStats& stats, const std::vector<PhaseRow>* phases);

}  // namespace quarn_inspect
