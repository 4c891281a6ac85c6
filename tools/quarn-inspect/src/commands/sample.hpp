// The built-in sample graph: its options on the command line (shared by
// `sample` and `demo`) and the sample as the tool's input documents.
#pragma once

#include <string>

#include "json_names.hpp"
#include "quarn/sample/sample_graph.hpp"

namespace CLI {
class App;
}

namespace quarn_inspect {

// The sample's options as given on the command line; an empty text keeps the
// default.
struct SampleArguments {
  std::string tiles;
  std::string layers;
  std::string seed;
};


// Adds --tiles, --layers and --seed bound to `arguments`; --help shows the
// sample's own defaults (1472 tiles, 8 layers, seed 1) unless `arguments`
// comes with other defaults.
void add_sample_options(CLI::App& command, SampleArguments& arguments);

// The options given; a value out of range is an InputError naming the option.
quarn_sample::SampleOptions sample_options(const SampleArguments& arguments);

struct SampleInputs {
  quarn_runtime::ExecutableGraph graph;
  ProgramsDocument programs;
};

// The sample for `options`; options the sample rejects are an InputError.
SampleInputs make_sample_inputs(const quarn_sample::SampleOptions& options);

// One line: the options and the size of the sample.
std::string sample_description(const quarn_sample::SampleOptions& options, const SampleInputs& sample);

}  // namespace quarn_inspect
