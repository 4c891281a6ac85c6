// The `simulate` command: the host result buffer a device might write for a
// profile layout (result.simulated.bin), as the demo simulates it.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "commands/commands.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "quarn/host/result_buffer.hpp"

namespace quarn_inspect {

CommandAction define_simulate(CLI::App& parent) {
  struct Arguments {
    std::string layout;
    std::string folder;
  };
  auto* command = parent.add_subcommand(
      "simulate",
      "Simulate the host result buffer a device would write for a profile layout (result.simulated.bin)\n"
      "  example: quarn-inspect simulate out/run/layout.json --out out/run");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("layout", arguments->layout, "FILE: layout.json")->required();
  command->add_option("--out", arguments->folder, "FOLDER: folder for result.simulated.bin");
  return [arguments](const CommandContext& context) {
    check_output_folder(arguments->folder);
    const auto layout = read_json_file<quarn_runtime::ProfileLayout>(arguments->layout);
    const auto buffer = quarn_host::simulate_result_buffer(layout);
    context.out << "simulated host result buffer: " << buffer.size() << " bytes for " << layout.tiles.size()
                << " tiles (timestamps derived from each step's kind and metadata, not measured)\n";
    CommandOutputs outputs(arguments->folder);
    outputs.bytes("result.simulated.bin", buffer);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
