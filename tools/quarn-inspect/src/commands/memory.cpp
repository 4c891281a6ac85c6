// The `memory` command: every tile's memory as text, memory.json and the
// HTML map, with --place (and --templates) the whole tile.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>

#include "commands/commands.hpp"
#include "commands/shared.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "options.hpp"
#include "tile_range.hpp"
#include "views/static_contents.hpp"

namespace quarn_inspect {

using quarn_runtime::ExecutableGraph;

// Declares the command's options on the parser and returns the action that does the work after
// parsing. The options are plain strings in a shared Arguments object, so the action can tell an
// omitted option by its empty text. The action checks the options first, then reads the graph and
// whichever of the place, templates and report files were named. Those become optional values that
// show_memory receives as pointers, along with the output set it fills. The commit at the end
// comes after everything that can reject the input.
CommandAction define_memory(CLI::App& parent) {
  struct Arguments {
    std::string graph;
    std::string folder;
    std::string top = "10";
    std::string place;
    std::string templates;
    std::string tile_range;
    std::string report;
  };
  auto* command = parent.add_subcommand(
      "memory",
      "Every tile's memory: a text summary, memory.json (the allocator memory profile) and the HTML map "
      "memory.html; with --place (and --templates) the whole tile and tile_memory.json; with --report the "
      "longest phases\n"
      "  example: quarn-inspect memory out/demo/graph.json --place out/demo/place.json --templates "
      "out/demo/templates.json --out out/memory");
  // CLI11 stores references to these strings and fills them during parsing, after this function
  // has returned. The action copies the shared pointer and so keeps them alive.
  auto arguments = std::make_shared<Arguments>();
  command->add_option("graph", arguments->graph, "FILE: graph.json")->required();
  command->add_option("--out", arguments->folder, "FOLDER: where memory.json and memory.html go");
  command->add_option("--top", arguments->top,
                      "NUMBER: fullest tiles to list (default " + arguments->top + ")");
  command->add_option("--place", arguments->place, "FILE: place.json, for the code image and data regions");
  command->add_option("--templates", arguments->templates,
                      "FILE: templates.json, for template records and run tables (needs --place)");
  command->add_option("--tile-range", arguments->tile_range, "A-B: logical tiles to show (default all)");
  command->add_option(
      "--report", arguments->report,
      "FILE: report.json (or report.simulated.json) of the run: the table of the longest phases, "
      "printed and in memory.html");
  return [arguments](const CommandContext& context) {
    const auto top = parse_option<std::uint32_t>(arguments->top, "--top");
    std::optional<TileRange> range;
    if (!arguments->tile_range.empty()) range = parse_tile_range(arguments->tile_range, "--tile-range");
    // The templates file is read only inside the --place branch below, so without this check it
    // would be silently ignored.
    if (!arguments->templates.empty() && arguments->place.empty())
      throw InputError("--templates: needs --place");
    check_output_folder(arguments->folder);
    const auto graph = read_json_file<ExecutableGraph>(arguments->graph);
    std::optional<StaticContents> contents;
    if (!arguments->place.empty()) {
      const auto place = read_json_file<PlaceDocument>(arguments->place);
      std::optional<TemplatesDocument> templates;
      if (!arguments->templates.empty()) templates = read_json_file<TemplatesDocument>(arguments->templates);
      // A null second argument stands for a run without --templates; the place document alone
      // still gives contents.
      contents = static_contents(place, templates ? &*templates : nullptr);
    }
    std::optional<std::vector<PhaseRow>> phases;
    if (!arguments->report.empty()) {
      phases = phase_rows(read_json_file<quarn_package::ProfileReport>(arguments->report));
      // The rows come from the report alone, so the graph's tile count supplies the logical tiles.
      // The report therefore has to belong to a run of this graph.
      add_logical_tiles(*phases, logical_tiles_of(graph.schedule.tile_count));
    }
    CommandOutputs outputs(arguments->folder, "memory");
    // A null contents or phases pointer means that the option was not given. The pointers refer to
    // locals of this action, which stay alive until after the commit.
    show_memory(graph,
                MemoryShow{.top = top,
                           .title = "Tile memory",
                           .source = graph_description(graph),
                           .contents = contents ? &*contents : nullptr,
                           .phases = phases ? &*phases : nullptr,
                           .range = range},
                context, outputs);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
