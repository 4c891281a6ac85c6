// The `index` command: index.html for any output folder, linking every file
// in it with its size and what opens it.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "errors.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "text_util.hpp"
#include "views/index_page.hpp"

namespace quarn_inspect {

CommandAction define_index(CLI::App& parent) {
  struct Arguments {
    std::string folder;
  };
  auto* command = parent.add_subcommand(
      "index",
      "Write index.html into an output folder: a link to each of its files with its size and what opens it\n"
      "  example: quarn-inspect index out/run");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("folder", arguments->folder, "FOLDER: the folder to index (index.html goes there)")
      ->required();
  return [arguments](const CommandContext& context) {
    const std::filesystem::path folder(arguments->folder);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) throw InputError(arguments->folder + ": not a folder");
    check_output_folder(arguments->folder);
    // Regular files only, by name; hidden files (the tool's staging folders,
    // manifest and lock among them) and index.html itself are left out.
    std::vector<IndexEntry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.' || name == "index.html" || !entry.is_regular_file(error)) continue;
      entries.push_back({.file = name, .bytes = entry.file_size(error)});
    }
    if (error) throw InputError(arguments->folder + ": cannot list: " + error.message());
    std::sort(entries.begin(), entries.end(),
              [](const IndexEntry& l, const IndexEntry& r) { return l.file < r.file; });
    std::string summary = std::to_string(entries.size()) + " files in " + arguments->folder + "\n";
    context.out << summary;
    CommandOutputs outputs(arguments->folder, "index");
    // The page is UTF-8 whatever bytes the folder's name holds.
    outputs.text("index.html", index_page_html("quarn-inspect outputs: " + valid_utf8(arguments->folder),
                                               valid_utf8(summary), entries));
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
