// The `decode` command: a host result buffer decoded into a profile report
// (report.json) and a trace (trace.json), with warnings for a buffer that
// does not seem to belong to its layout.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "commands/commands.hpp"
#include "commands/decode_checks.hpp"
#include "commands/shared.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "options.hpp"
#include "quarn/exchange/topology.hpp"
#include "quarn/host/result_buffer.hpp"
#include "views/trace.hpp"

namespace quarn_inspect {

CommandAction define_decode(CLI::App& parent) {
  struct Arguments {
    std::string layout;
    std::string buffer;
    std::string folder;
    std::string clock_hz = std::to_string(quarn_host::DecodeOptions{}.clock_hz);
    std::string top = "5";
    std::string trace_args = "operation";
    bool simulated = false;
  };
  auto* command = parent.add_subcommand(
      "decode",
      "Decode a host result buffer into a profile report (report.json) and a trace (trace.json)\n"
      "  example: quarn-inspect decode out/profile/layout.json result.bin --clock-hz 1000000000 --out "
      "out/run");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("layout", arguments->layout, "FILE: layout.json")->required();
  command->add_option("buffer", arguments->buffer, "FILE: the host result buffer, raw bytes")->required();
  command->add_option("--clock-hz", arguments->clock_hz,
                      "NUMBER: device clock in hertz (default " + arguments->clock_hz + ")");
  command->add_option("--top", arguments->top,
                      "NUMBER: longest samples to list (default " + arguments->top + ")");
  command->add_option("--trace-args", arguments->trace_args,
                      "WORD: slice arguments in the trace: operation (what all samples of the step's "
                      "operation share) or full (also each sample's phase, index and cycles); default "
                      "operation");
  command->add_flag(
      "--simulated", arguments->simulated,
      "The buffer is simulated (simulate): write report.simulated.json and trace.simulated.json, "
      "marked as such");
  command->add_option("--out", arguments->folder, "FOLDER: folder for report.json and trace.json");
  return [arguments](const CommandContext& context) {
    const auto decode = parse_decode_options(arguments->clock_hz, "--clock-hz");
    const auto top = parse_option<std::uint32_t>(arguments->top, "--top");
    const bool full_args = parse_trace_args(arguments->trace_args, "--trace-args");
    const auto layout = read_json_file<quarn_runtime::ProfileLayout>(arguments->layout);
    const auto buffer = read_binary_file(arguments->buffer);
    // A buffer too short for its layout is a mismatch of the two: exit status 2.
    const auto report =
        unwrap(quarn_host::decode_result_buffer(layout, buffer, decode), arguments->buffer + ": ");
    for (const auto& warning : decode_warnings(layout, report, buffer.size(), arguments->buffer))
      context.err << "quarn-inspect: " << warning << '\n';
    CommandOutputs outputs(arguments->folder, "decode");
    // The trace names the buffer by its file name, as the demo does, so that
    // it does not depend on where the command ran.
    show_report(report,
                TraceOptions{.simulated = arguments->simulated,
                             .source = std::filesystem::path(arguments->buffer).filename().string(),
                             .full_args = full_args,
                             .logical_tiles = logical_tiles_of(quarn_exchange::CARROW_TILE_COUNT)},
                top, context, outputs);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
