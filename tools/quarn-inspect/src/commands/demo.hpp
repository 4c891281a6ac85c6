// The demo: the whole host flow on the built-in sample graph, into a folder
// of outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli.hpp"
#include "quarn/host/result_buffer.hpp"
#include "quarn/runtime/address.hpp"
#include "quarn/runtime/profile_metadata.hpp"
#include "quarn/sample/sample_graph.hpp"
#include "tile_range.hpp"

namespace quarn_inspect {

// The demo's options. Where a default differs from the libraries' (the
// sample's, `HostOptions`'), it does so on purpose, and `demo --help` says
// why; the others are the libraries' own.
struct DemoOptions {
  // A part of the chip, so that the outputs stay a few tens of megabytes.
  quarn_sample::SampleOptions sample = quarn_sample::DEMO_SAMPLE_OPTIONS;
  std::string folder = "out/demo";
  // One profile step per phase and tile: a trace one can read, and the runs
  // stay compacted (they are not at step granularity).
  quarn_runtime::ProfileGranularity granularity = quarn_runtime::ProfileGranularity::Phase;
  // An 8 KiB runtime image above RUNTIME_BASE, so that the memory map shows
  // one; the host flow's default is none.
  std::uint32_t runtime_end = quarn_runtime::RUNTIME_BASE + 0x2000;
  // A 32 KiB common code image; the host flow's default places none.
  std::uint32_t code_size = 0x8000;
  quarn_host::DecodeOptions decode{};  // the device clock of the simulated buffer's report
  // Logical tiles drawn in memory.html and shown in the trace; all when empty.
  // Every other output and the printed summary cover all tiles.
  std::optional<TileRange> tile_range = std::nullopt;
  bool full_trace_args = false;  // per-sample values in the trace's slice args
};

// Places the executable image and every tile's template data, plans templates
// and runs, builds profile steps and their layout, decodes a simulated host
// result buffer into a report and a trace, and describes tile memory. Prints a
// short summary and the paths it wrote. At graph granularity, which has no
// profile steps, it says so in one line and writes no layout, buffer, report
// or trace.
void run_demo(const DemoOptions& options, const CommandContext& context);

}  // namespace quarn_inspect
