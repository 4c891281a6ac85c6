// The timeline of a decoded profile as one self-contained page: every tile a
// row, time to the right, every sample a bar coloured by its kind.
//
// The page is HTML with inline data and the embedded scripts page_util.js and
// timeline.js (page_shell.hpp: its content security policy forbids any
// request and any other script); it draws on a canvas, so that 1472 tiles of
// some 80 samples each stay fluid. Its kind colours are kinds.json's. It offers zoom (wheel)
// and pan (drag) on time, rows sorted by logical tile, by finishing time or
// by busy cycles, a box to jump to a tile by logical number, a view asked for
// by the address ("timeline.html#tile=N&sort=finish&rows=8"), hover text for every sample and phase, phase
// boundaries and labels over the rows, and, per phase, the tile that
// finishes it last (the critical path) outlined.
//
// Cycles as in profile_tables.hpp: a sample ending below its start wrapped a
// 32-bit counter. Rows are the report's tiles; a tile's "finishing time" is
// the latest end of its samples, its "busy cycles" the summed durations of
// its compute and exchange samples (synchronisation and idle are waiting).
//
// Data in the page: a string table of operation labels, the tiles' logical
// and physical numbers, and per sample five columns of unsigned LEB128
// integers in base64 (the gap to the previous end on the tile, zigzag; the
// duration; the operation; the phase change, zigzag; the kind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/host/profile_tables.hpp"
#include "quarn/package/profile.hpp"

namespace quarn_inspect {

// The tile that finishes a phase last: the latest end of a sample of the
// phase, the first tile of the report among equals.
struct PhaseFinish {
  std::uint32_t phase = 0;
  std::size_t tile = 0;           // index into the report's tiles
  std::uint64_t first_cycle = 0;  // that tile's earliest start in the phase
  std::uint64_t end_cycle = 0;    // its latest end in the phase
  bool operator==(const PhaseFinish&) const = default;
};

// One entry per phase with samples, by phase index. One pass over the rows.
std::vector<PhaseFinish> last_to_finish(const quarn_host::Timeline& timeline);

// Unsigned LEB128 of every value, then base64 (RFC 4648, padded).
std::string leb128_base64(const std::vector<std::uint64_t>& values);

struct TimelinePageOptions {
  std::string title = "Timeline";
  std::string source;        // shown under the title, e.g. the buffer's file name
  bool simulated = false;    // said in the title line
  std::string extra_html{};  // inserted under the timeline when not empty
};

// The page; requires nothing of the report (an empty report gives a page that
// says so). Times in microseconds need report.clock_hz > 0 and are left out
// otherwise.
std::string timeline_html(const quarn_package::ProfileReport& report, const TimelinePageOptions& options);

}  // namespace quarn_inspect
