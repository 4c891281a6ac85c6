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
#include "quarn/host/host_flow.hpp"
#include "quarn/host/tile_profiles.hpp"

namespace quarn_inspect {

using quarn_runtime::ExecutableGraph;

// Builds the profile steps of the tiles from the graph's schedule and the lowered programs, then
// lays out their timestamps in the host result buffer. The steps are computed first because the
// layout is derived from them, and show_profile receives both for printing and for the two output
// files. Option defaults come from the host flow's own options, except for the granularity.
CommandAction define_profile(CLI::App& parent) {
  struct Arguments {
    std::string graph;
    std::string programs;
    std::string folder;
    // Every step by default: the command shows what a profile can hold.
    std::string granularity = option_text(quarn_runtime::ProfileGranularity::Step);
    std::string output_offset = std::to_string(quarn_host::HostOptions{}.profile_output_offset);
    // The flag is the negation of boundary_samples, and the layout call below negates it back.
    // Both places have to change together.
    bool pairs = !quarn_host::HostOptions{}.boundary_samples;
  };
  auto* command = parent.add_subcommand(
      "profile",
      "Every tile's profile steps (profile.json) and where their timestamps go (layout.json)\n"
      "  example: quarn-inspect profile in/graph.json in/programs.json --granularity phase --out "
      "out/profile");
  // Shared with the returned action, because CLI11 writes into these strings after this function
  // has ended. Their initial values also serve as the defaults shown in the help.
  auto arguments = std::make_shared<Arguments>();
  command->add_option("graph", arguments->graph, "FILE: graph.json")->required();
  command->add_option("programs", arguments->programs, "FILE: programs.json")->required();
  command->add_option(
      "--granularity", arguments->granularity,
      "WORD: " + quarn_runtime::granularity_options() + " (default " + arguments->granularity + ")");
  command->add_option("--output-offset", arguments->output_offset,
                      "NUMBER: byte of the host result buffer where the profile region begins (default " +
                          arguments->output_offset + ")");
  command->add_flag("--pairs", arguments->pairs,
                    "A start and an end timestamp per step instead of shared boundary timestamps");
  command->add_option("--out", arguments->folder, "FOLDER: folder for profile.json and layout.json");
  return [arguments](const CommandContext& context) {
    // Both options are parsed before the input files are read, so a mistyped word or number fails
    // at once.
    const auto granularity = parse_granularity(arguments->granularity, "--granularity");
    const auto output_offset = parse_option<std::uint64_t>(arguments->output_offset, "--output-offset");
    const auto graph = read_json_file<ExecutableGraph>(arguments->graph);
    const auto programs = read_json_file<ProgramsDocument>(arguments->programs);
    // profile.json and layout.json both repeat every step's text.
    check_tile_inputs(&graph, programs, arguments->programs, 2);
    ProfileDocument profile;
    // The granularity is stored with the steps, so that profile.json tells which one they were
    // built at.
    profile.granularity = granularity;
    profile.tiles = unwrap(
        quarn_host::build_profile_steps(graph.schedule, programs.tiles, granularity, tile_work(context)));
    // The last argument asks for shared boundary timestamps. With --pairs it is false and each
    // step has its own two, so 3 steps take 6 timestamps.
    const auto layout = quarn_host::profile_layout(profile.tiles, output_offset, !arguments->pairs);
    CommandOutputs outputs(arguments->folder, "profile");
    show_profile(profile, layout, context, outputs);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
