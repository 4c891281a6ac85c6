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
// default from `defaults`.
struct SampleArguments {
  quarn_sample::SampleOptions defaults{};
  std::string tiles{};
  std::string layers{};
  std::string seed{};
};

// Adds --tiles, --layers and --seed bound to `arguments`; --help shows the
// defaults of `arguments.defaults`, and where one differs from the sample's
// own (`SampleOptions{}`), `why` and the sample's own.
void add_sample_options(CLI::App& command, SampleArguments& arguments, const std::string& why = "");

// The options given; a value out of range is an InputError naming the option.
quarn_sample::SampleOptions sample_options(const SampleArguments& arguments);

struct SampleDocuments {
  quarn_runtime::ExecutableGraph graph;
  ProgramsDocument programs;
};

// The sample for `options`; options the sample rejects are an InputError.
SampleDocuments make_sample_documents(const quarn_sample::SampleOptions& options);

// One line: the options and the size of the sample.
std::string sample_description(const quarn_sample::SampleOptions& options, const SampleDocuments& sample);

}  // namespace quarn_inspect
