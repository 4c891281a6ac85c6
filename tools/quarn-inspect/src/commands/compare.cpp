// The `compare` command: `quarn-inspect compare BEFORE AFTER [--out FOLDER]`
// prints what changed between two output folders (compare/run_comparison.hpp) and
// writes compare.html and compare.json. Folders that cannot be compared are an
// InputError (exit status 2) with the one-line reason.
#include <CLI/CLI.hpp>
#include <memory>

#include "commands/commands.hpp"
#include "compare/run_comparison.hpp"
#include "compare/run_loader.hpp"
#include "errors.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "options.hpp"
#include "parallel.hpp"
#include "stages.hpp"
#include "views/compare_json.hpp"
#include "views/compare_page.hpp"
#include "views/compare_text.hpp"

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
      "What changed between two output folders of demo (or of the commands): time, phases matched by kind "
      "and label, tiles, memory, regions; writes compare.html and compare.json\n"
      "  example: quarn-inspect compare out/before out/after --out out/compare");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("before", arguments->before, "FOLDER: the earlier run")->required();
  command->add_option("after", arguments->after, "FOLDER: the later run")->required();
  command->add_option("--top", arguments->top,
                      "NUMBER: phases, tiles and regions to list (default " + arguments->top + ")");
  command->add_option("--out", arguments->folder, "FOLDER: where compare.html and compare.json go");
  return [arguments](const CommandContext& context) {
    const auto top = parse_option<std::uint32_t>(arguments->top, "--top");
    check_output_folder(arguments->folder);
    // Runs that cannot be compared are refused from their small documents,
    // before the reports and graphs (hundreds of megabytes for the whole
    // chip) are read.
    if (const auto reason = incomparable(sketch_run(arguments->before), sketch_run(arguments->after)))
      throw InputError(*reason);
    StageTimes stages(context.err, context.progress);
    // The two folders are read side by side: their documents are independent,
    // and reading them is most of the work. The error of the earlier folder
    // wins, as if they were read one after the other.
    RunRecords runs[2];
    const std::string* folders[2] = {&arguments->before, &arguments->after};
    stages.run("reading " + arguments->before + " and " + arguments->after, [&] {
      parallel_for(2, worker_threads(), [&](std::size_t i) { runs[i] = load_run(*folders[i]); });
    });
    const RunRecords& before = runs[0];
    const RunRecords& after = runs[1];
    if (const auto reason = incomparable(before, after)) throw InputError(*reason);
    const Comparison comparison = stages.run("comparing", [&] { return compare_runs(before, after); });
    context.out << compare_text(comparison, top);
    if (!arguments->folder.empty()) {
      OutputSet outputs(arguments->folder, "compare");
      outputs.add("compare.json", format_json(compare_json(comparison), 2));
      outputs.add("compare.html", compare_html(comparison, top));
      for (const auto& path : outputs.commit()) context.out << "wrote " << path.string() << '\n';
    }
  };
}

}  // namespace quarn_inspect
