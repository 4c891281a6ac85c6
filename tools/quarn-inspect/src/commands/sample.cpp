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
#include "quarn/sample/sample_inputs.hpp"

namespace quarn_inspect {

// Turns the sample options into the graph and program documents, in steps that callers can use
// separately. add_sample_options declares the options with the caller's defaults in their help,
// sample_options merges the parsed text over those defaults, make_sample_documents generates the
// documents and sample_description sums them up in one line. The `sample` command at the end runs
// them in that order and writes the two documents. SampleArguments carries the defaults and the
// option texts between the first two steps, so it must outlive parsing.
void add_sample_options(CLI::App& command, SampleArguments& arguments, const std::string& why) {
  const auto& defaults = arguments.defaults;
  // A default-constructed value holds the sample's own defaults, to compare with the caller's.
  const quarn_sample::SampleOptions sample;
  // A default other than the sample's own says why, and names the sample's.
  const auto shown = [&why](auto value, auto own) {
    std::string text = " (default " + std::to_string(value);
    // If the caller's default were 64 and the sample's own 128, the text would read "(default 64:
    // ", the reason, then "; the sample's own is 128)". Equal values give just "(default 64)".
    if (value != own) text += ": " + why + "; the sample's own is " + std::to_string(own);
    return text + ")";
  };
  // The same topology count bounds the value in sample_options, so the help and the check agree.
  const std::string chip = std::to_string(quarn_exchange::Topology::carrow().tile_count());
  command.add_option("--tiles", arguments.tiles,
                     "NUMBER: logical tiles, 1.." + chip + shown(defaults.tiles, sample.tiles));
  command.add_option("--layers", arguments.layers,
                     "NUMBER: transformer layers, at least 1" + shown(defaults.layers, sample.layers));
  command.add_option("--seed", arguments.seed,
                     "NUMBER: seed of the sample" + shown(defaults.seed, sample.seed));
}

// Starts from the caller's defaults and replaces just the fields whose option text is not empty,
// so an omitted option keeps the default of the command that declared it.
quarn_sample::SampleOptions sample_options(const SampleArguments& arguments) {
  quarn_sample::SampleOptions options = arguments.defaults;
  if (!arguments.tiles.empty()) {
    const auto chip = quarn_exchange::Topology::carrow().tile_count();
    // Parsed as 64 bits and narrowed after the range check. Cast to 16 bits first, 65537 would
    // turn into 1 and pass as a valid count.
    const auto tiles = parse_option<std::uint64_t>(arguments.tiles, "--tiles");
    if (tiles < 1 || tiles > chip)
      throw InputError("--tiles: expected 1 .. " + std::to_string(chip) + " tiles, got " + arguments.tiles);
    options.tiles = static_cast<std::uint16_t>(tiles);
  }
  if (!arguments.layers.empty()) options.layers = parse_option<std::uint32_t>(arguments.layers, "--layers");
  if (!arguments.seed.empty()) options.seed = parse_option<std::uint64_t>(arguments.seed, "--seed");
  return options;
}

// The library reports options it cannot use as std::invalid_argument, which becomes an InputError
// here like the command's other input mistakes. Other exceptions pass through unchanged.
SampleDocuments make_sample_documents(const quarn_sample::SampleOptions& options) {
  quarn_sample::SampleInputs sample;
  try {
    sample = quarn_sample::make_sample_inputs(options);
  } catch (const std::invalid_argument& error) {
    throw InputError(std::string("sample: ") + error.what());
  }
  // The graph and the tiles are moved, which avoids copying them; the local sample is not used
  // again.
  return SampleDocuments{.graph = std::move(sample.graph), .programs = {.tiles = std::move(sample.tiles)}};
}

std::string sample_description(const quarn_sample::SampleOptions& options, const SampleDocuments& sample) {
  std::uint64_t steps = 0;
  // Steps are added up over the tiles: two tiles with 3 and 5 steps count as 8. Phases and
  // allocations belong to the one shared schedule and are counted once.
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
  // The demo's sample by default, so that `sample` writes the documents the
  // demo starts from.
  auto arguments = std::make_shared<SampleArguments>(
      SampleArguments{.defaults = quarn_sample::DEMO_SAMPLE_OPTIONS, .tiles = {}, .layers = {}, .seed = {}});
  // Kept apart from SampleArguments, which holds just what describes the sample and knows no
  // output folder.
  auto folder = std::make_shared<std::string>();
  add_sample_options(*command, *arguments,
                     "the demo's sample, so that the outputs stay a few tens of megabytes");
  command->add_option("--out", *folder,
                      "FOLDER: folder for graph.json and programs.json (without it nothing is written)");
  // Both pointers are copied into the action, so the strings that parsing fills are still there
  // when it runs.
  return [arguments, folder](const CommandContext& context) {
    const auto options = sample_options(*arguments);
    const SampleDocuments sample = make_sample_documents(options);
    context.out << sample_description(options, sample) << '\n';
    // The summary line above is printed whether or not a folder was given; without --out the
    // folder passed here is empty.
    CommandOutputs outputs(*folder, "sample");
    outputs.document("graph.json", sample.graph);
    outputs.document("programs.json", sample.programs);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
