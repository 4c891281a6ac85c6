// The demo: the whole host flow on the built-in sample graph, into a folder
// of outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli.hpp"
#include "quarn/runtime/profile_metadata.hpp"
#include "quarn/sample/sample_graph.hpp"
#include "tile_range.hpp"

namespace quarn_inspect {

struct DemoOptions {
  quarn_sample::SampleOptions sample;
  std::string folder = "out/demo";
  quarn_runtime::ProfileGranularity granularity = quarn_runtime::ProfileGranularity::Phase;
  std::uint32_t runtime_end = 0x5A000;
  std::uint32_t code_size = 0x8000;
  std::uint64_t clock_hz = 1500000000;
  std::optional<TileRange> tile_range = std::nullopt;  // logical tiles drawn and traced; all when empty
};

// Places the executable image and every tile's template data, plans templates
// and runs, builds profile steps and their layout, decodes a simulated host
// result buffer into a report and a trace, and describes tile memory. Prints a
// short summary and the paths it wrote.
void run_demo(const DemoOptions& options, const CommandContext& context);

}  // namespace quarn_inspect
