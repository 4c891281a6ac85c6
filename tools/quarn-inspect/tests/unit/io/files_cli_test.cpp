// Reading input files, per-tile threads and the command-line framework's exit
// statuses (writing outputs: output_set_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cli.hpp"
#include "io/files.hpp"
#include "json_names.hpp"

namespace quarn_inspect {
namespace {

namespace fs = std::filesystem;

// A folder of its own for one test, made by the constructor and removed with all its contents by
// the destructor, also when an ASSERT leaves the test early.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    // The process id keeps test programs running at the same time apart, and the counter keeps the
    // folders within one program apart.
    path_ = fs::temp_directory_path() /
            ("quarn-inspect-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // Process ids are used again over time, so a folder of this name may be left from a run that
    // was cut off.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDirectory() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  // The stream closes at the end of its statement, so the file is complete when its path is
  // returned. The path comes back as a string because the messages begin with it.
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return (path_ / name).string();
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
      names.push_back(fs::relative(entry.path(), path_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// Gives the message of an InputError, or "no error" when the action returns, which matches no
// expected message. Other exceptions pass through and fail the test.
std::string input_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const InputError& error) {
    return error.what();
  }
  return "no error";
}

TEST(InputFiles, ErrorsNameTheFileAndPath) {
  ScratchDirectory scratch;
  const std::string missing = (scratch.path() / "missing.json").string();
  EXPECT_EQ(input_error([&] { read_json_file<ProgramsDocument>(missing); }),
            missing + ": cannot read: No such file or directory");
  // A directory can exist and still not be read as a file, so it has a message of its own besides
  // that of the missing file.
  EXPECT_EQ(input_error([&] { read_json_file<ProgramsDocument>(scratch.path().string()); }),
            scratch.path().string() + ": cannot read: is a directory");

  const std::string broken = scratch.write("broken.json", "{\n  \"tiles\": [1,\n");
  EXPECT_EQ(
      input_error([&] { read_json_file<ProgramsDocument>(broken); }),
      broken +
          ": parse error at line 3, column 1: syntax error while parsing value - unexpected end of input; "
          "expected '[', '{', or a literal");

  // 70000 is above 65535, the largest unsigned 16-bit value. The JSON itself is well formed, so
  // the error gives the path to the field instead of a line and column.
  const std::string wrong =
      scratch.write("programs.json", R"({"tiles": [{"program": {"tile": 70000, "steps": []},
    "plan_addresses": [], "template_regions": []}]})");
  EXPECT_EQ(input_error([&] { read_json_file<ProgramsDocument>(wrong); }),
            wrong + ": tiles[0].program.tile: expected an unsigned 16-bit integer");

  const std::string fine = scratch.write("empty.json", R"({"tiles": []})");
  EXPECT_TRUE(read_json_file<ProgramsDocument>(fine).tiles.empty());
}

// Limits of one test, the defaults again afterwards.
class LimitsFor {
 public:
  explicit LimitsFor(const ReadLimits& limits) { set_read_limits(limits); }
  // Puts back the defaults, not the limits found at construction. Two objects must therefore not
  // overlap: the end of the inner one would also lift the limits of the outer.
  ~LimitsFor() { set_read_limits(ReadLimits{}); }
};

TEST(InputFiles, OnlyRegularFilesWithinTheSizeLimit) {
  ScratchDirectory scratch;
  const std::string fifo = (scratch.path() / "fifo").string();
  // ASSERT, because without the FIFO the next check would only meet a missing file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Neither blocks (no writer) nor reads: refused by type, like a device.
  EXPECT_EQ(input_error([&] { read_text_file(fifo); }), fifo + ": cannot read: not a regular file (a FIFO)");
  // This device never reaches an end, so a reader that went by content instead of type would not
  // finish.
  EXPECT_EQ(input_error([] { read_binary_file("/dev/zero"); }),
            "/dev/zero: cannot read: not a regular file (a character device)");

  // 13 bytes long. The two limits below, 12 and 13, lie on either side of the boundary.
  const std::string document = scratch.write("empty.json", R"({"tiles": []})");
  {
    LimitsFor small(ReadLimits{.input_bytes = 12});
    EXPECT_EQ(
        input_error([&] { read_json_file<ProgramsDocument>(document); }),
        document + ": 13 bytes are more than the limit input_bytes 12 (--limit input_bytes=N raises it)");
  }
  // A file exactly as long as the limit is accepted. The block above has ended by now, so its
  // destructor cannot reset this limit.
  LimitsFor exact(ReadLimits{.input_bytes = 13});
  EXPECT_TRUE(read_json_file<ProgramsDocument>(document).tiles.empty());
}

// A command for exercising the framework: fails as --fail asks.
CommandDefinition test_command() {
  return CommandDefinition{[](CLI::App& parent) -> CommandAction {
    auto* command = parent.add_subcommand("check", "A command for the tests");
    // The option is bound to this string when the command is set up, but it is filled during
    // parsing, after this function has returned. Shared ownership by the action keeps it alive
    // until then and until the action reads it.
    auto fail = std::make_shared<std::string>();
    command->add_option("--fail", *fail);
    return [fail](const CommandContext& context) {
      if (*fail == "input")
        throw InputError("graph.json: schedule.tile_count: expected an unsigned 16-bit integer");
      // Library errors of each kind, through `unwrap` as the commands meet them.
      using quarn_runtime::ErrorKind;
      if (*fail == "library")
        unwrap(quarn_runtime::Result<void>(quarn_runtime::fail(
            ErrorKind::DoesNotFit, "no common tile-memory interval can hold 16384 bytes")));
      // No kind is given to `fail` here. The case for it expects status 2, the status of invalid
      // input, and the prefix passed to `unwrap` in front of the message.
      if (*fail == "invalid")
        unwrap(quarn_runtime::Result<void>(
                   quarn_runtime::fail("tile 0: template r instances have different phase counts")),
               "programs.json: ");
      if (*fail == "mismatch")
        unwrap(quarn_runtime::Result<void>(
                   quarn_runtime::fail(ErrorKind::Mismatch,
                                       "100 bytes are too few for the layout: tiles[0] (physical tile 0) "
                                       "needs 308 bytes")),
               "result.bin: ");
      // Neither an input error nor a library error. The framework must still turn it into a
      // message and status 1 instead of letting it end the program.
      if (*fail == "invariant")
        throw std::logic_error("internal error: entered unreachable code: expected a compute phase");
      // Reached when no branch above has thrown, as without --fail. Output goes to the context's
      // stream, where the test can compare it.
      context.out << "checked\n";
    };
  }};
}

struct CliCase {
  const char* name;
  // Without the program name, which the test puts in front.
  std::vector<const char*> arguments;
  int status;
  // A null pointer leaves the output unchecked, as for the help text; an empty string demands that
  // nothing was written.
  const char* out;
  const char* err;
};

class CommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, StatusAndMessages) {
  // Argument parsing takes the first entry as the program name, so the case's own arguments start
  // at index 1.
  std::vector<const char*> argv{"quarn-inspect"};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  std::ostringstream out, err;
  // Only the test command is registered, which is why the messages about commands list "check"
  // alone. Both streams are passed in, so nothing has to be captured from the process.
  const int status = run(static_cast<int>(argv.size()), argv.data(), out, err, {test_command()});
  EXPECT_EQ(status, GetParam().status);
  if (GetParam().out != nullptr) {
    EXPECT_EQ(out.str(), GetParam().out);
  }
  // Compared in every case, so a success must also leave the error stream empty.
  EXPECT_EQ(err.str(), GetParam().err);
}

// Most cases run the whole path from arguments to status. Those with a faulty command line expect
// an empty output, which shows that the command did not run. The case "Limits" also shows that a
// limit may be given in hexadecimal and that --limit may be repeated, while --fail may not. The
// names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CliCase{"Success", {"check"}, 0, "checked\n", ""},
        CliCase{"InputError",
                {"check", "--fail", "input"},
                2,
                "",
                "quarn-inspect: graph.json: schedule.tile_count: expected an unsigned 16-bit integer\n"},
        CliCase{"LibraryError",
                {"check", "--fail", "library"},
                1,
                "",
                "quarn-inspect: no common tile-memory interval can hold 16384 bytes\n"},
        CliCase{"LibraryErrorOfInvalidInput",
                {"check", "--fail", "invalid"},
                2,
                "",
                "quarn-inspect: programs.json: tile 0: template r instances have different phase counts\n"},
        CliCase{"LibraryErrorOfAMismatch",
                {"check", "--fail", "mismatch"},
                2,
                "",
                "quarn-inspect: result.bin: 100 bytes are too few for the layout: tiles[0] (physical tile 0) "
                "needs 308 bytes\n"},
        CliCase{"BrokenInvariant",
                {"check", "--fail", "invariant"},
                1,
                "",
                "quarn-inspect: internal error: entered unreachable code: expected a compute phase\n"},
        CliCase{"UnknownOption",
                {"check", "--frobnicate", "5"},
                2,
                "",
                "quarn-inspect: check: unknown option --frobnicate (quarn-inspect check --help lists the "
                "options)\n"},
        CliCase{
            "UnexpectedArgument",
            {"check", "5"},
            2,
            "",
            "quarn-inspect: check: unexpected argument 5 (quarn-inspect check --help lists the options)\n"},
        CliCase{
            "OptionTwice",
            {"check", "--fail", "input", "--fail", "library"},
            2,
            "",
            "quarn-inspect: check: --fail: expected one value, got 2 (given twice, or a value too many?)\n"},
        CliCase{"OptionWithoutValue",
                {"check", "--fail"},
                2,
                "",
                "quarn-inspect: check: --fail: expected a value\n"},
        CliCase{"UnknownCommand",
                {"frobnicate"},
                2,
                "",
                "quarn-inspect: unknown command frobnicate (expected one of check)\n"},
        CliCase{"UnknownGlobalOption",
                {"--frobnicate", "check"},
                2,
                "",
                "quarn-inspect: unknown option --frobnicate (quarn-inspect --help lists the options)\n"},
        CliCase{"NoCommand", {}, 2, "", "quarn-inspect: a command is required (one of check)\n"},
        CliCase{"BadThreads",
                {"--threads", "0", "check"},
                2,
                "",
                "quarn-inspect: --threads: expected 1 .. 64 threads, got 0\n"},
        CliCase{"BadLimitName",
                {"--limit", "bytes=3", "check"},
                2,
                "",
                "quarn-inspect: --limit: expected NAME=N with NAME one of input_bytes, phase_tiles, "
                "string_bytes, text_bytes, got \"bytes=3\"\n"},
        CliCase{"BadLimitValue",
                {"--limit", "text_bytes=lots", "check"},
                2,
                "",
                "quarn-inspect: --limit text_bytes: expected an unsigned 64-bit integer\n"},
        CliCase{"Limits",
                {"--limit", "input_bytes=0x100", "--limit", "phase_tiles=9", "check"},
                0,
                "checked\n",
                ""},
        CliCase{"Help", {"--help"}, 0, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn_inspect
