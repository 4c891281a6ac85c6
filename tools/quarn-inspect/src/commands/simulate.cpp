// The `simulate` command: the host result buffer a device might write for a
// profile (result.simulated.bin), as the demo simulates it: from layout.json,
// profile.json and the programs they were made from, so that every
// granularity shows the same run.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "commands/commands.hpp"
#include "commands/shared.hpp"
#include "errors.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "quarn/host/result_buffer.hpp"

namespace quarn_inspect {

CommandAction define_simulate(CLI::App& parent) {
  struct Arguments {
    std::string layout;
    std::string profile;
    std::string programs;
    std::string folder;
  };
  auto* command = parent.add_subcommand(
      "simulate",
      "Simulate the host result buffer a device would write for a profile (result.simulated.bin)\n"
      "  example: quarn-inspect simulate out/run/layout.json out/run/profile.json in/programs.json "
      "--out out/run");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("layout", arguments->layout, "FILE: layout.json")->required();
  command->add_option("profile", arguments->profile, "FILE: profile.json, written with the layout")
      ->required();
  command->add_option("programs", arguments->programs, "FILE: programs.json the profile was made from")
      ->required();
  command->add_option("--out", arguments->folder, "FOLDER: folder for result.simulated.bin");
  return [arguments](const CommandContext& context) {
    check_output_folder(arguments->folder);
    const auto layout = read_json_file<quarn_runtime::ProfileLayout>(arguments->layout);
    const auto profile = read_json_file<ProfileDocument>(arguments->profile);
    const auto programs = read_json_file<ProgramsDocument>(arguments->programs);
    check_tile_inputs(nullptr, programs, arguments->programs);
    // The buffer is what `decode` reads back: it is held to the limit on an
    // input file before it is made.
    const std::uint64_t size = quarn_host::result_buffer_size(layout);
    if (const std::uint64_t limit = read_limits().input_bytes; size > limit) {
      throw InputError(arguments->layout + ": the layout needs a result buffer of " + std::to_string(size) +
                       " bytes, more than the limit input_bytes " + std::to_string(limit) +
                       " (--limit input_bytes=N raises it)");
    }
    const auto buffer = unwrap(quarn_host::simulate_result_buffer(layout, profile.tiles, programs.tiles),
                               arguments->layout + ", " + arguments->profile + " and " + arguments->programs +
                                   " do not belong together: ");
    context.out << "simulated host result buffer: " << buffer.size() << " bytes for " << layout.tiles.size()
                << " tiles (every kernel command timed from its kind and metadata, a profile step as the "
                   "commands it covers; not measured)\n";
    CommandOutputs outputs(arguments->folder, "simulate");
    outputs.bytes("result.simulated.bin", buffer);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
