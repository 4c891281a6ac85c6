#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <exception>
#include <ostream>
#include <utility>

#include "errors.hpp"
#include "parallel.hpp"
#include "progress.hpp"

namespace quarn_inspect {

namespace {

constexpr const char* PROGRAM = "quarn-inspect";

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return run(argc, argv, out, err, tool_commands());
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const std::vector<CommandDefinition>& commands) {
  CLI::App app{"Runs the quarn runtime's host flow on a compiled graph and shows the results.", PROGRAM};
  // A missing or unknown command is reported by name below, which CLI11's own
  // "A subcommand is required" would not do.
  app.require_subcommand(0, 1);
  app.allow_extras();
  app.set_version_flag("--version", std::string(PROGRAM) + " 0.1.0");
  bool no_progress = false;
  app.add_flag("--no-progress", no_progress, "Never draw progress (it is drawn only on a terminal anyway)");
  unsigned threads = worker_threads();
  app.add_option("--threads", threads, "Threads for per-tile work")->check(CLI::Range(1u, 64u));

  std::vector<std::pair<CLI::App*, CommandAction>> actions;
  for (const auto& command : commands) {
    const std::size_t before = app.get_subcommands({}).size();
    CommandAction action = command.define(app);
    const auto subcommands = app.get_subcommands({});
    if (subcommands.size() > before) {
      subcommands.back()->allow_extras(false);
      actions.emplace_back(subcommands.back(), std::move(action));
    }
  }
  std::string command_names;
  for (const auto& [subcommand, action] : actions) {
    command_names += (command_names.empty() ? "" : ", ") + subcommand->get_name();
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
      // --help and --version print to standard output and succeed.
      app.exit(error, out, err);
      return 0;
    }
    err << PROGRAM << ": " << one_line(error.what()) << '\n';
    return EXIT_INPUT_ERROR;
  }

  const auto extras = app.remaining();
  if (app.get_subcommands().empty() || !extras.empty()) {
    if (extras.empty()) {
      err << PROGRAM << ": a command is required (one of " << command_names << ")\n";
    } else if (!extras.front().empty() && extras.front()[0] == '-') {
      err << PROGRAM << ": The following argument was not expected: " << extras.front() << '\n';
    } else {
      err << PROGRAM << ": unknown command " << extras.front() << " (expected one of " << command_names
          << ")\n";
    }
    return EXIT_INPUT_ERROR;
  }

  const CommandContext context{out, err, !no_progress && progress_wanted(), threads};
  try {
    for (const auto& [subcommand, action] : actions) {
      if (subcommand->parsed()) action(context);
    }
  } catch (const InputError& error) {
    out.flush();
    err << PROGRAM << ": " << one_line(error.what()) << '\n';
    return EXIT_INPUT_ERROR;
  } catch (const LibraryError& error) {
    out.flush();
    err << PROGRAM << ": " << one_line(error.what()) << '\n';
    return EXIT_LIBRARY_ERROR;
  } catch (const std::exception& error) {
    // A broken invariant the checks of the inputs did not catch (the library
    // throws InternalError for those), or memory exhausted.
    out.flush();
    err << PROGRAM << ": " << one_line(error.what()) << '\n';
    return EXIT_LIBRARY_ERROR;
  }
  return 0;
}

}  // namespace quarn_inspect
