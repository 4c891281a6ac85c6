// The command line of quarn-inspect.
//
// `run` parses the arguments, runs the chosen command and maps its outcome to
// the exit status: 0 on success (and for --help); for a library error the
// status of its kind (errors.hpp: 1 for sound input that does not fit, 2 for
// invalid input and documents that do not belong together); 1 when the
// libraries throw; 2 for bad input or usage the tool finds itself (one line
// naming the file and JSON path, or the option). Messages go to `err`
// prefixed with "quarn-inspect: "; results and summaries go to `out`.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace quarn_inspect {

// What a command may use while it runs.
struct CommandContext {
  std::ostream& out;
  std::ostream& err;
  bool progress = false;  // draw progress on `err`
  unsigned threads = 1;   // threads for per-tile work
};

using CommandAction = std::function<void(const CommandContext&)>;

// A command adds its subcommand and options to the parser and returns the
// action to run when the subcommand is chosen. The action reads the options
// the parser filled in, so it typically captures a shared options struct.
struct CommandDefinition {
  std::function<CommandAction(CLI::App& parent)> define;
};

// The commands of the tool, in the order --help lists them.
std::vector<CommandDefinition> tool_commands();

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const std::vector<CommandDefinition>& commands);

}  // namespace quarn_inspect
