// The `place` command: the common executable base for a code size, and a
// data region on each of a range of tiles, every tile's template region
// (as the demo places it), or a packing of static objects on one tile
// (place.json).
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/demo.hpp"
#include "commands/shared.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "options.hpp"
#include "quarn/host/host_flow.hpp"
#include "quarn/host/place_request.hpp"
#include "quarn/json/plan_documents.hpp"
#include "text_util.hpp"
#include "tile_range.hpp"

namespace quarn_inspect {

using quarn_runtime::ExecutableGraph;

// Turns size and tile options into a placement, prints it and writes it as place.json. Two paths
// fill the same PlaceDocument: with --programs the whole host flow is planned and its place
// document is filtered by tile, otherwise a PlaceRequest is built up and handed to place_request.
// Both share the checks at the top and the tile range worked out from the graph. The printing
// below looks mostly at which parts of the document are present, so a new part has to be set on
// the path that produces it.
CommandAction define_place(CLI::App& parent) {
  // A default-constructed request supplies the defaults, so the help text and the library cannot
  // drift apart.
  const quarn_host::PlaceRequest defaults;
  struct Arguments {
    std::string graph;
    std::string folder;
    std::string runtime_end;
    std::string code_size;
    std::string tile;
    std::string data_size;
    std::string alignment;
    std::vector<std::string> objects;
    bool allow_interleaved = false;
    std::vector<std::string> reserve;
    std::string programs;
    bool no_runs = false;
  };
  auto* command = parent.add_subcommand(
      "place",
      "The common executable base for a code size, and data regions, template regions or a "
      "packing of static objects on tiles\n  example: quarn-inspect place in/graph.json --code-size 0x8000 "
      "--tile all --data-size 256 --out out/place");
  auto arguments = std::make_shared<Arguments>();
  // These three are set before the options are declared, because the help strings below are built
  // from the current values. Set later, the help would show an empty default.
  arguments->runtime_end = hex(defaults.runtime_end);
  arguments->alignment = std::to_string(defaults.alignment);
  arguments->allow_interleaved = defaults.allow_interleaved;
  command->add_option("graph", arguments->graph, "FILE: graph.json")->required();
  command->add_option("--runtime-end", arguments->runtime_end,
                      "ADDRESS: first address past the runtime image (default " + arguments->runtime_end +
                          ": no runtime; the demo's is " + hex(DemoOptions{}.runtime_end) + ")");
  command->add_option(
      "--code-size", arguments->code_size,
      "NUMBER: bytes of executable code to place on every tile; data regions stay clear of it");
  command->add_option("--tile", arguments->tile,
                      "A-B: logical tile, range of tiles (\"7\", \"0-63\") or \"all\" for --data-size and "
                      "--programs (default all with --programs); one tile for --objects");
  command->add_option("--data-size", arguments->data_size,
                      "NUMBER: bytes of a static data region on each tile");
  command->add_option("--alignment", arguments->alignment,
                      "NUMBER: alignment of the data region (default " + arguments->alignment + ")");
  command->add_option("--objects", arguments->objects,
                      "START:END[,...]: static data objects[,START:END...] to pack");
  command->add_flag("--allow-interleaved", arguments->allow_interleaved,
                    "Objects may go into the interleaved block");
  command->add_option("--reserve", arguments->reserve, "START:END: further ranges to keep free on the tile");
  command->add_option(
      "--programs", arguments->programs,
      "FILE: programs.json: place each tile's template region, the size its templates and runs "
      "take (planned from address 0), clear of everything above, as the demo does");
  command->add_flag("--no-runs", arguments->no_runs,
                    "With --programs: size the regions without compact runs");
  command->add_option("--out", arguments->folder, "FOLDER: folder for place.json");
  return [arguments](const CommandContext& context) {
    // One of these four gives the command something to place. Options such as --tile, --reserve or
    // --alignment only qualify that work and are not enough alone.
    if (arguments->code_size.empty() && arguments->data_size.empty() && arguments->objects.empty() &&
        arguments->programs.empty()) {
      throw InputError("place: give --code-size, --data-size, --objects or --programs");
    }
    // The flag is read only where the host options are built for --programs, so elsewhere it would
    // have no effect.
    if (arguments->no_runs && arguments->programs.empty()) throw InputError("--no-runs: needs --programs");
    quarn_host::PlaceRequest request;
    request.runtime_end = parse_option<std::uint32_t>(arguments->runtime_end, "--runtime-end");
    request.reserve = parse_ranges(arguments->reserve, "--reserve");
    // --programs is not counted, because without --tile it covers all tiles. The variable hides
    // the function of the same name in this scope, which is why the call further down is written
    // with its namespace.
    const bool tile_work = !arguments->data_size.empty() || !arguments->objects.empty();
    if (tile_work && arguments->tile.empty())
      throw InputError("--tile: required with --data-size and --objects");
    check_output_folder(arguments->folder);
    const auto graph = read_json_file<ExecutableGraph>(arguments->graph);
    const std::uint16_t tile_count = graph.schedule.tile_count;
    // The range is inclusive at both ends: a graph of 16 tiles gives 0 to 15. With a tile_count of
    // 0, last wraps to 65535 and the check below rejects it.
    TileRange tiles{.first = 0, .last = static_cast<std::uint16_t>(tile_count - 1)};
    if (!arguments->tile.empty() && arguments->tile != "all")
      tiles = parse_tile_range(arguments->tile, "--tile");
    // Tiles are numbered from 0, so on a graph of 16 tiles the option value 16 is already refused.
    if (tiles.last >= tile_count) {
      throw InputError("--tile: tile " + std::to_string(tiles.last) +
                       " is not below the graph's tile_count " + std::to_string(tile_count));
    }
    // "all" is refused here too, unless the graph has a single tile.
    if (!arguments->objects.empty() && tiles.first != tiles.last)
      throw InputError("--tile: --objects packs the objects of one tile, got " + tile_range_text(tiles));
    context.out << "runtime end: " << hex(request.runtime_end) << '\n';
    // Without the option the field stays unset rather than 0. The --programs path relies on that
    // difference to decide whether the document gets an executable.
    if (!arguments->code_size.empty())
      request.code_size = parse_option<std::uint32_t>(arguments->code_size, "--code-size");
    request.alignment = parse_option<std::uint32_t>(arguments->alignment, "--alignment");
    if (!arguments->data_size.empty())
      request.data_size = parse_option<std::uint32_t>(arguments->data_size, "--data-size");

    PlaceDocument document;
    if (!arguments->programs.empty()) {
      // The host flow's own placement, as the demo writes it
      // (quarn_json::plan_documents): per tile the requested data region, then
      // the template region, each clear of the code image and of what was
      // placed before it.
      const auto programs = read_json_file<ProgramsDocument>(arguments->programs);
      check_tile_inputs(&graph, programs, arguments->programs);
      // The host options built below take no reserved ranges, so accepting the option here would
      // drop them without a word.
      if (!request.reserve.empty()) throw InputError("--reserve: not with --programs");
      // A missing code size becomes 0 for the planner, and compaction is the inverse of --no-runs.
      // No profile granularity is passed, since only the placement is taken from the plan.
      quarn_host::HostOptions options{.runtime_end = request.runtime_end,
                                      .code_size = request.code_size.value_or(0),
                                      .compaction = !arguments->no_runs,
                                      .static_data = {},
                                      .granularity = std::nullopt,
                                      .profile_output_offset = 0,
                                      .boundary_samples = true,
                                      .work = quarn_inspect::tile_work(context)};
      if (request.data_size) {
        // Static data is requested tile by tile: --tile 0-3 with --data-size 256 adds four entries
        // of 256 bytes, each with the same alignment.
        for (std::uint32_t tile = tiles.first; tile <= tiles.last; ++tile)
          options.static_data.push_back({.tile = static_cast<std::uint16_t>(tile),
                                         .size = *request.data_size,
                                         .alignment = request.alignment});
      }
      // The plan covers the programs of all tiles even when --tile names a few; the range is
      // applied to the result afterwards.
      const auto plan = unwrap(quarn_host::plan_host(graph, programs.tiles, options));
      auto placed = quarn_json::plan_documents(plan, options).place;
      document.runtime_end = placed.runtime_end;
      // The plan was made with a code size of 0 when none was given, so its executable is copied
      // only on request. Otherwise place.json and the summary would report code nobody asked for.
      if (request.code_size) document.executable = placed.executable;
      // This keeps the data and template regions of the chosen tiles. For --tile 2-3, a region on
      // tile 5 is planned but left out of the document.
      for (auto& region : placed.data_regions) {
        if (tiles.contains(region.tile)) document.data_regions.push_back(region);
      }
    } else {
      // With --code-size alone there is no tile work, so the request keeps its default tiles and
      // asks for the executable base without a region on a tile.
      if (tile_work) {
        request.tile = tiles.first;
        request.last_tile = tiles.last;
      }
      if (!arguments->objects.empty()) request.objects = parse_ranges(arguments->objects, "--objects");
      request.allow_interleaved = arguments->allow_interleaved;
      document = unwrap(quarn_host::place_request(graph, request));
    }

    if (document.executable) {
      context.out << "executable code of " << document.executable->code_size << " bytes: common base "
                  << hex(document.executable->base) << '\n';
    }
    if (!arguments->programs.empty()) {
      // The sum runs over the regions kept by the filter above, in 64 bits because it adds up
      // sizes from many tiles.
      std::uint64_t bytes = 0;
      for (const auto& region : document.data_regions) bytes += region.size;
      context.out << "data regions on " << tile_range_text(tiles) << " of " << tile_count << ": "
                  << document.data_regions.size() << " regions, " << bytes << " bytes\n";
    } else if (document.data_regions.size() == 1) {
      const auto& region = document.data_regions.front();
      // The printed end is exclusive: a base of 0x50000 and 256 bytes end at 0x50100. Widening the
      // base first keeps the sum from wrapping at 32 bits for a region that ends at the top of the
      // address space.
      context.out << "static data of " << region.size << " bytes (alignment " << region.alignment
                  << ") on tile " << region.tile << ": " << hex(region.base) << ".."
                  << hex(std::uint64_t{region.base} + region.size) << '\n';
    } else if (!document.data_regions.empty()) {
      // With several regions the text takes size and alignment from the request, since they are
      // the same for each tile. Reading data_size this way relies on place_request returning data
      // regions only when a size was given.
      context.out << "static data of " << *request.data_size << " bytes (alignment " << request.alignment
                  << ") on " << tile_range_text(tiles) << "\n";
    }
    if (document.packing) {
      const auto& packed = *document.packing;
      context.out << packed.objects.size() << " static data objects on tile " << packed.tile << ":\n";
      for (const auto& object : packed.objects) {
        // Relocations are keyed by the object's original start address. An object without an entry
        // is printed with a question mark instead of ending the command.
        const auto found = packed.relocations.find(object.start);
        context.out << "  " << hex(object.start) << ".." << hex(object.end) << " -> "
                    << (found == packed.relocations.end() ? std::string("?") : hex(found->second)) << '\n';
      }
      context.out << "  placed ranges:";
      for (const auto& range : packed.ranges)
        context.out << ' ' << hex(range.start) << ".." << hex(range.end);
      context.out << '\n';
    }
    // The output set is created after planning and printing, so an error thrown earlier leaves
    // before place.json is added to it.
    CommandOutputs outputs(arguments->folder, "place");
    outputs.document("place.json", document);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
