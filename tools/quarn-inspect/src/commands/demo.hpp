// The built-in sample graph as the tool's input documents, and the demo: the
// whole host flow on it, into a folder of outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli.hpp"
#include "json_names.hpp"
#include "quarn/sample/sample_graph.hpp"
#include "tile_range.hpp"

namespace quarn_inspect {

struct SampleInputs {
  quarn_runtime::ExecutableGraph graph;
  ProgramsDocument programs;
};

// The sample for `options`; options the sample rejects are an InputError.
SampleInputs make_sample_inputs(const quarn_sample::SampleOptions& options);

// One line: the options and the size of the sample.
std::string sample_description(const quarn_sample::SampleOptions& options, const SampleInputs& sample);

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
