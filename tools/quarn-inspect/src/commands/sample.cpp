// The `sample` command: the built-in sample graph written as graph.json and
// programs.json.
#include "commands/sample.hpp"

#include <CLI/CLI.hpp>
#include <memory>
#include <stdexcept>
#include <utility>

#include "commands/commands.hpp"
#include "errors.hpp"
#include "io/outputs.hpp"
#include "options.hpp"
#include "quarn/exchange/topology.hpp"

namespace quarn_inspect {

void add_sample_options(CLI::App& command, SampleArguments& arguments) {
  const auto shown = [](const std::string& value, const char* fallback) {
    return " (default " + (value.empty() ? std::string(fallback) : value) + ")";
  };
  const std::string chip = std::to_string(quarn_exchange::Topology::carrow().tile_count());
  command.add_option("--tiles", arguments.tiles,
                     "NUMBER: logical tiles, 1.." + chip + shown(arguments.tiles, chip.c_str()));
  command.add_option("--layers", arguments.layers,
                     "NUMBER: transformer layers, at least 1" + shown(arguments.layers, "8"));
  command.add_option("--seed", arguments.seed, "NUMBER: seed of the sample" + shown(arguments.seed, "1"));
}

quarn_sample::SampleOptions sample_options(const SampleArguments& arguments) {
  quarn_sample::SampleOptions options;
  if (!arguments.tiles.empty()) {
    const auto chip = quarn_exchange::Topology::carrow().tile_count();
    const auto tiles = parse_option<std::uint64_t>(arguments.tiles, "--tiles");
    if (tiles < 1 || tiles > chip)
      throw InputError("--tiles: expected 1 .. " + std::to_string(chip) + " tiles, got " + arguments.tiles);
    options.tiles = static_cast<std::uint16_t>(tiles);
  }
  if (!arguments.layers.empty()) options.layers = parse_option<std::uint32_t>(arguments.layers, "--layers");
  if (!arguments.seed.empty()) options.seed = parse_option<std::uint64_t>(arguments.seed, "--seed");
  return options;
}

SampleInputs make_sample_inputs(const quarn_sample::SampleOptions& options) {
  quarn_sample::SampleGraph sample;
  try {
    sample = quarn_sample::make_sample_graph(options);
  } catch (const std::invalid_argument& error) {
    throw InputError(std::string("sample: ") + error.what());
  }
  SampleInputs inputs;
  inputs.graph = std::move(sample.graph);
  inputs.programs.tiles.reserve(sample.tiles.size());
  for (auto& tile : sample.tiles) {
    TileInput input;
    input.program = std::move(tile.program);
    input.plan_addresses = std::move(tile.plan_addresses);
    input.template_regions = std::move(tile.template_regions);
    inputs.programs.tiles.push_back(std::move(input));
  }
  return inputs;
}

std::string sample_description(const quarn_sample::SampleOptions& options, const SampleInputs& sample) {
  std::uint64_t steps = 0;
  for (const auto& tile : sample.programs.tiles) steps += tile.program.steps.size();
  return "sample graph: " + std::to_string(options.tiles) + " tiles, " + std::to_string(options.layers) +
         " layers, seed " + std::to_string(options.seed) + ": " +
         std::to_string(sample.graph.schedule.phases.size()) + " phases, " +
         std::to_string(sample.graph.schedule.allocations.size()) + " allocations, " + std::to_string(steps) +
         " lowered steps";
}

CommandAction define_sample(CLI::App& parent) {
  auto* command = parent.add_subcommand("sample",
                                        "Write the built-in sample graph (graph.json, programs.json)\n  "
                                        "example: quarn-inspect sample --tiles 16 --out in");
  auto arguments = std::make_shared<SampleArguments>();
  auto folder = std::make_shared<std::string>(".");
  add_sample_options(*command, *arguments);
  command->add_option("--out", *folder, "FOLDER: folder for graph.json and programs.json (default .)");
  return [arguments, folder](const CommandContext& context) {
    const auto options = sample_options(*arguments);
    const SampleInputs sample = make_sample_inputs(options);
    context.out << sample_description(options, sample) << '\n';
    CommandOutputs outputs(*folder);
    outputs.document("graph.json", sample.graph);
    outputs.document("programs.json", sample.programs);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
