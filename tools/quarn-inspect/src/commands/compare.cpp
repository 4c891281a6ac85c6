// The `compare` command: `quarn-inspect compare BEFORE AFTER [--out FOLDER]`
// prints what changed between two output folders (views/compare_page.hpp) and writes
// compare.html. Folders that cannot be compared are an InputError (exit
// status 2) with the one-line reason.
#include <CLI/CLI.hpp>
#include <memory>

#include "commands/commands.hpp"
#include "errors.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "options.hpp"
#include "views/compare_page.hpp"

namespace quarn_inspect {

CommandAction define_compare(CLI::App& parent) {
  struct Arguments {
    std::string before;
    std::string after;
    std::string folder;
    std::string top = "10";
  };
  auto* command = parent.add_subcommand(
      "compare",
      "What changed between two output folders of demo (or of the commands): time, phases, tiles, "
      "memory, regions; writes compare.html\n"
      "  example: quarn-inspect compare out/before out/after --out out/compare");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("before", arguments->before, "FOLDER: the earlier run")->required();
  command->add_option("after", arguments->after, "FOLDER: the later run")->required();
  command->add_option("--top", arguments->top, "NUMBER: phases, tiles and regions to list (default 10)");
  command->add_option("--out", arguments->folder, "FOLDER: where compare.html goes");
  return [arguments](const CommandContext& context) {
    const auto top = parse_option<std::uint32_t>(arguments->top, "--top");
    const RunRecords before = load_run(arguments->before);
    const RunRecords after = load_run(arguments->after);
    if (const auto reason = incomparable(before, after)) throw InputError(*reason);
    context.out << compare_text(before, after, top);
    if (!arguments->folder.empty()) {
      OutputSet outputs;
      outputs.add(std::filesystem::path(arguments->folder) / "compare.html",
                  compare_html(before, after, top));
      for (const auto& path : outputs.commit()) context.out << "wrote " << path.string() << '\n';
    }
  };
}

}  // namespace quarn_inspect
