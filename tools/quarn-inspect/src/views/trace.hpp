// A decoded profile as a trace in the Chrome Trace Event Format, and a short
// text summary of it.
//
// The trace is one JSON object: "traceEvents" holds a process (pid 0) named
// after the device, one track (thread) per physical tile named "physical tile
// N" ("physical tile N (logical tile M)" when the logical tile is known) and
// sorted by physical tile number, and one complete event ("ph": "X") per cycle
// sample, named by the step's operation, with the step kind as category.
//
// Its arguments are those of the step's metadata (a repeated name gets " (2)",
// " (3)", ... appended), "step.epoch" and "step.kernel" that every sample of
// the step's operation in the report carries with the same value, so that a
// viewer telling frames apart by name and arguments puts the samples of one
// operation into one frame. With `full_args` a slice carries all of its own
// step's, followed by the values of the single sample: "step.phase",
// "step.local_index", "start_cycle" and "end_cycle" (the cycles are also exact
// in "ts" and "dur").
//
// A second process (pid 1, "phases", drawn first) has one slice per global
// phase (see phase_table.hpp), named as `phase_name` names it, spanning
// exactly from the earliest start to the latest end of the phase's samples on
// every tile, so each tile's samples of the phase lie within it. Phases that
// overlap in time (a tile still in one phase while another is in the next) go
// to further tracks, "global phases" then "global phases (overlapping, 2)",
// ...: each phase on the first track where it overlaps none. Names of
// processes and tracks are metadata events ("ph": "M").
//
// Times are microseconds, cycles * 1e6 / clock_hz rounded to a binary grid
// (at least eight steps per cycle) on which every value is an exact double:
// "ts" + "dur" of a slice, as a reader parses the numbers, is exactly the
// "ts" of a slice starting at its end cycle, so slices on a track are disjoint
// or nested exactly as their cycles are. An end cycle below its start counts
// as a wrapped 32-bit counter. A simulated profile says so in the process name
// and in "otherData".
//
// With bytes live per tile (TraceOptions::live_bytes), every such tile of the
// report gets a counter track: counter events ("ph": "C", "cat": "memory") in
// process 0 named "physical tile N bytes live", on the tile's track, each
// with one numeric argument "bytes". An event stands at the first sample of
// each phase on that tile whose bytes live differ from the previous value
// (the first phase always), so a viewer draws memory beside the samples;
// times never decrease along a track. Phases beyond the given list keep the
// last value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json_names.hpp"
#include "quarn/package/profile.hpp"
#include "views/live_bytes.hpp"

namespace quarn_inspect {

struct TraceOptions {
  bool simulated = false;
  std::string source;      // where the samples came from, e.g. the buffer's file name
  bool full_args = false;  // also the per-sample values in every slice's args
  // The logical tile of each physical tile, where known; tracks then name both.
  std::unordered_map<std::uint32_t, std::uint16_t> logical_tiles{};
  std::vector<TileLiveBytes> live_bytes{};  // tiles to give a counter track of bytes live
};

Json chrome_trace(const quarn_package::ProfileReport& report, const TraceOptions& options);

// The trace as text, one event per line, handed to `piece` in pieces (so a
// whole-chip trace is never held in memory). Requires report.clock_hz > 0.
void write_chrome_trace(const quarn_package::ProfileReport& report, const TraceOptions& options,
                        const std::function<void(std::string_view)>& piece);

// The same text as one string. Requires report.clock_hz > 0.
std::string chrome_trace_text(const quarn_package::ProfileReport& report, const TraceOptions& options);

// Tiles, samples, the span of the run, cycles per step kind and the `top`
// longest samples.
std::string report_summary(const quarn_package::ProfileReport& report, bool simulated, std::size_t top);

}  // namespace quarn_inspect
