// The `profile` command: every tile's profile steps (profile.json) and their
// layout in the host result buffer (layout.json).
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include "commands/commands.hpp"
#include "commands/shared.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "options.hpp"
#include "quarn/host/tile_profiles.hpp"

namespace quarn_inspect {

using quarn_runtime::ExecutableGraph;

CommandAction define_profile(CLI::App& parent) {
  struct Arguments {
    std::string graph;
    std::string programs;
    std::string folder;
    std::string granularity = "step";
    std::string output_offset = "0";
    bool pairs = false;
  };
  auto* command = parent.add_subcommand(
      "profile",
      "Every tile's profile steps (profile.json) and where their timestamps go (layout.json)\n"
      "  example: quarn-inspect profile in/graph.json in/programs.json --granularity phase --out "
      "out/profile");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("graph", arguments->graph, "FILE: graph.json")->required();
  command->add_option("programs", arguments->programs, "FILE: programs.json")->required();
  command->add_option("--granularity", arguments->granularity, "WORD: graph, phase or step (default step)");
  command->add_option("--output-offset", arguments->output_offset,
                      "NUMBER: byte of the host result buffer where the profile region begins (default 0)");
  command->add_flag("--pairs", arguments->pairs,
                    "A start and an end timestamp per step instead of shared boundary timestamps");
  command->add_option("--out", arguments->folder, "FOLDER: folder for profile.json and layout.json");
  return [arguments](const CommandContext& context) {
    const auto granularity = parse_granularity(arguments->granularity, "--granularity");
    const auto output_offset = parse_option<std::uint64_t>(arguments->output_offset, "--output-offset");
    const auto graph = read_json_file<ExecutableGraph>(arguments->graph);
    const auto programs = read_json_file<ProgramsDocument>(arguments->programs);
    check_tile_inputs(&graph, programs, arguments->programs);
    ProfileDocument profile;
    profile.granularity = granularity;
    profile.tiles = unwrap(
        quarn_host::build_profile_steps(graph.schedule, programs.tiles, granularity, tile_work(context)));
    const auto layout = quarn_host::profile_layout(profile.tiles, output_offset, !arguments->pairs);
    CommandOutputs outputs(arguments->folder);
    show_profile(profile, layout, context, outputs);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
