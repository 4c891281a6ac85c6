// The `templates` command: every tile's static template plans and compact
// runs (templates.json).
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <unordered_map>

#include "commands/commands.hpp"
#include "commands/shared.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "options.hpp"
#include "quarn/host/tile_templates.hpp"

namespace quarn_inspect {

// Declares the options and returns the action that runs later. The parser writes into `arguments`
// after this function has returned, so they live in a shared pointer that the action keeps alive.
CommandAction define_templates(CLI::App& parent) {
  // The numbers are kept as text and converted in the action, where `parse_option` is given the
  // option's name along with the text.
  struct Arguments {
    std::string programs;
    std::string folder;
    std::string cursor = "0";
    bool no_runs = false;
    bool all = false;
    std::string top = "10";
    std::string place;
  };
  auto* command = parent.add_subcommand(
      "templates",
      "Every tile's static template plans and compact runs, with the tile memory they take\n"
      "  example: quarn-inspect templates in/programs.json --cursor 0x4c018 --out out/templates");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("programs", arguments->programs, "FILE: programs.json")->required();
  command->add_option(
      "--cursor", arguments->cursor,
      "ADDRESS: tile address where each tile's template data starts (default 0: addresses are offsets)");
  command->add_option(
      "--place", arguments->place,
      "FILE: place.json: each tile's templates start at its last data region there (the template "
      "region of place --programs); tiles without one at --cursor");
  command->add_flag("--no-runs", arguments->no_runs, "Switch compaction of exchange/compute runs off");
  command->add_flag("--all", arguments->all, "List every tile, not only those placing the most bytes");
  // The help takes this default from `Arguments`, so the two cannot drift apart; the default of
  // --cursor is written out in its help text and has to be changed by hand.
  command->add_option("--top", arguments->top,
                      "NUMBER: tiles to list without --all (default " + arguments->top + ")");
  command->add_option("--out", arguments->folder, "FOLDER: folder for templates.json");
  return [arguments](const CommandContext& context) {
    // Both numbers are parsed before any file is read, so a mistyped option fails at once.
    const auto cursor = parse_option<std::uint32_t>(arguments->cursor, "--cursor");
    const auto top = parse_option<std::uint32_t>(arguments->top, "--top");
    const auto programs = read_json_file<ProgramsDocument>(arguments->programs);
    check_tile_inputs(nullptr, programs, arguments->programs);
    TemplatesDocument document;
    // Stored in the document as well as passed to the planner, so that templates.json records how
    // its plans were made.
    document.runs_enabled = !arguments->no_runs;
    if (arguments->place.empty()) {
      // Errors name the programs file, whose template regions they are about.
      document.tiles = unwrap(
          quarn_host::plan_templates(programs.tiles, cursor, document.runs_enabled, tile_work(context)),
          arguments->programs + ": ");
    } else {
      // Each tile has its own start here, so the tiles are planned one by one in this loop,
      // without the threads and progress of `tile_work`.
      const auto place = read_json_file<PlaceDocument>(arguments->place);
      std::unordered_map<std::uint16_t, std::uint32_t> bases;
      // A later region of the same tile overwrites the earlier one, which is what picks the last:
      // regions of tile 3 at 0x1000 and then 0x4c018 leave 0x4c018. This relies on the order of
      // the regions in the file.
      for (const auto& region : place.data_regions) bases[region.tile] = region.base;
      document.tiles.reserve(programs.tiles.size());
      for (const auto& tile : programs.tiles) {
        // Looked up by the tile number in the program, not by its position in the list.
        const auto found = bases.find(tile.program.tile);
        document.tiles.push_back(
            unwrap(quarn_host::plan_tile_templates(tile, found == bases.end() ? cursor : found->second,
                                                   document.runs_enabled),
                   arguments->programs + ": "));
      }
    }
    CommandOutputs outputs(arguments->folder, "templates");
    show_templates(document, top, arguments->all, context, outputs);
    // Has to come after `show_templates`, which adds the document that is committed here.
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
