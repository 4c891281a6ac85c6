#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <exception>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "io/files.hpp"
#include "options.hpp"
#include "parallel.hpp"
#include "progress.hpp"
#include "quarn/host/input_limits.hpp"

namespace quarn_inspect {

namespace {

constexpr const char* PROGRAM = "quarn-inspect";

// The longest message printed: messages quote at most a few hundred bytes of
// any input value, so only a message built from many would reach it.
constexpr std::size_t MESSAGE_LIMIT = 2000;

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > MESSAGE_LIMIT) {
    const std::size_t size = text.size();
    text.resize(MESSAGE_LIMIT);
    text += "...[cut, " + std::to_string(size) + " bytes]";
  }
  return text;
}

// The limits' names as the library lists them: "input_bytes, phase_tiles, ...".
std::string limit_names() {
  std::string names;
  for (const auto& limit : quarn_host::INPUT_LIMIT_NAMES) {
    names += (names.empty() ? "" : ", ") + std::string(limit.name);
  }
  return names;
}

// "--limit NAME=N" settings, applied over the defaults.
ReadLimits parse_limits(const std::vector<std::string>& settings) {
  ReadLimits limits;
  for (const auto& setting : settings) {
    const auto equals = setting.find('=');
    const std::string name = setting.substr(0, equals);
    std::uint64_t* target = nullptr;
    for (const auto& limit : quarn_host::INPUT_LIMIT_NAMES) {
      if (limit.name == name) target = &(limits.*limit.member);
    }
    if (target == nullptr || equals == std::string::npos) {
      throw InputError("--limit: expected NAME=N with NAME one of " + limit_names() + ", got \"" + setting +
                       "\"");
    }
    *target = parse_option<std::uint64_t>(setting.substr(equals + 1), "--limit " + name);
  }
  return limits;
}

// The number after the last blank of `text`, or "" when it does not end in one.
std::string last_number(const std::string& text) {
  const auto blank = text.find_last_of(' ');
  const std::string tail = blank == std::string::npos ? text : text.substr(blank + 1);
  if (tail.empty() || tail.find_first_not_of("0123456789") != std::string::npos) return "";
  return tail;
}

// A parse error in the tool's own words, naming the command (when one was
// recognised) and the option or argument: the option library's messages
// ("The following arguments were not expected: ...", "At Most 1 required but
// received 2") never reach the user.
std::string parse_error_text(const CLI::ParseError& error, const std::string& command,
                             const std::vector<std::string>& extras) {
  const std::string prefix = command.empty() ? "" : command + ": ";
  const std::string help =
      " (quarn-inspect " + (command.empty() ? std::string() : command + " ") + "--help lists the options)";
  const std::string what = one_line(error.what());
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    for (const auto& extra : extras) {
      if (extra.size() > 1 && extra[0] == '-') return prefix + "unknown option " + extra + help;
    }
    return prefix + "unexpected argument " + (extras.empty() ? what : extras.front()) + help;
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const auto colon = what.find(':');
    std::string name = colon == std::string::npos ? what : what.substr(0, colon);
    if (const auto to = what.find(" arguments to "); to != std::string::npos) {
      name = what.substr(to + 14, what.find(',', to) - (to + 14));
    }
    const std::string got = last_number(what);
    if (got.empty()) return prefix + name + ": expected a value";
    return prefix + name + ": expected one value, got " + got + " (given twice, or a value too many?)";
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    const auto is = what.rfind(" is required");
    return prefix + "missing " + (is == std::string::npos ? what : what.substr(0, is)) + help;
  }
  return prefix + what;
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
  std::string threads_text;
  app.add_option("--threads", threads_text, "NUMBER: threads for per-tile work, 1 .. 64");
  const ReadLimits defaults;
  std::vector<std::string> limit_settings;
  app.add_option(
         "--limit", limit_settings,
         "NAME=N: raise or lower a limit on the inputs (repeatable): input_bytes, the size of an input "
         "file (default " +
             std::to_string(defaults.input_bytes) +
             "); phase_tiles, phases x tiles "
             "of a graph (default " +
             std::to_string(defaults.phase_tiles) +
             "); string_bytes, any "
             "string of a graph or programs (default " +
             std::to_string(defaults.string_bytes) +
             "); text_bytes, text the outputs repeat from them (default " +
             std::to_string(defaults.text_bytes) + ")")
      ->type_size(1)
      ->allow_extra_args(false);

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
    std::string command;
    std::vector<std::string> extras = app.remaining();
    for (const auto& [subcommand, action] : actions) {
      if (!subcommand->parsed()) continue;
      command = subcommand->get_name();
      const auto own = subcommand->remaining();
      extras.insert(extras.begin(), own.begin(), own.end());
    }
    err << PROGRAM << ": " << parse_error_text(error, command, extras) << '\n';
    return EXIT_INPUT_ERROR;
  }

  const auto extras = app.remaining();
  if (app.get_subcommands().empty() || !extras.empty()) {
    if (extras.empty()) {
      err << PROGRAM << ": a command is required (one of " << command_names << ")\n";
    } else if (!extras.front().empty() && extras.front()[0] == '-') {
      err << PROGRAM << ": unknown option " << extras.front()
          << " (quarn-inspect --help lists the options)\n";
    } else {
      err << PROGRAM << ": unknown command " << extras.front() << " (expected one of " << command_names
          << ")\n";
    }
    return EXIT_INPUT_ERROR;
  }

  unsigned threads = worker_threads();
  if (!threads_text.empty()) {
    const auto value = parse_number(threads_text);
    if (!value || *value < 1 || *value > 64) {
      err << PROGRAM << ": --threads: expected 1 .. 64 threads, got " << threads_text << '\n';
      return EXIT_INPUT_ERROR;
    }
    threads = static_cast<unsigned>(*value);
  }
  const CommandContext context{out, err, !no_progress && progress_wanted(), threads};
  // The limits hold while the command runs; the defaults again afterwards.
  struct LimitsInForce {
    ~LimitsInForce() { set_read_limits(ReadLimits{}); }
  } limits_in_force;
  try {
    set_read_limits(parse_limits(limit_settings));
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
    return error.exit_status();
  } catch (const std::exception& error) {
    // A broken invariant the checks of the inputs did not catch (the library
    // throws InternalError for those), or memory exhausted.
    out.flush();
    err << PROGRAM << ": " << one_line(error.what()) << '\n';
    return EXIT_INTERNAL_ERROR;
  } catch (...) {
    // Caught so that the stack unwinds and staged files are removed.
    out.flush();
    err << PROGRAM << ": internal error: an exception of an unknown type\n";
    return EXIT_INTERNAL_ERROR;
  }
  return 0;
}

}  // namespace quarn_inspect
