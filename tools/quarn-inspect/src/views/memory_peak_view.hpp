// What fills memory at its peak (quarn_host::memory_peaks) as the tool shows
// it: printed, as peak.json, and as HTML tables for memory.html.
#pragma once

#include <cstddef>
#include <string>

#include "json_names.hpp"
#include "quarn/host/memory_peak.hpp"

namespace quarn_inspect {

// For each peak (the tile's, then the chip's) a heading line and its `top`
// largest allocations, with "(N more)" when some are left out; "" without
// peaks.
std::string memory_peaks_text(const quarn_host::MemoryPeaks& peaks, std::size_t top);

// {"tile": PEAK or null, "chip": PEAK or null}, a PEAK being {"logical_tile"
// (null for the chip), "physical_tile" (null for the chip), "phase",
// "phase_kind", "operation", "bytes", "allocations": [{"name", "category",
// "tensor" (null without one), "bytes", "share", "regions", "tiles"}, ...]}
// with every allocation, largest first.
Json memory_peaks_json(const quarn_host::MemoryPeaks& peaks);

// One <table class="peak"> per peak with its heading, at most `top` rows each;
// "" without peaks.
std::string memory_peaks_html(const quarn_host::MemoryPeaks& peaks, std::size_t top);

}  // namespace quarn_inspect
