// The `place` command: the common executable base for a code size, and a
// data region or a packing of static objects on one tile (place.json).
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "options.hpp"
#include "quarn/json/plan_documents.hpp"
#include "text_util.hpp"

namespace quarn_inspect {

using quarn_runtime::ExecutableGraph;

CommandAction define_place(CLI::App& parent) {
  const quarn_json::PlaceRequest defaults;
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
  };
  auto* command = parent.add_subcommand(
      "place",
      "The common executable base for a code size, and a data region or a "
      "packing of static objects on a tile\n  example: quarn-inspect place in/graph.json --code-size 0x8000 "
      "--tile 3 --data-size 256 --out out/place");
  auto arguments = std::make_shared<Arguments>();
  arguments->runtime_end = hex(defaults.runtime_end);
  arguments->alignment = std::to_string(defaults.alignment);
  arguments->allow_interleaved = defaults.allow_interleaved;
  command->add_option("graph", arguments->graph, "FILE: graph.json")->required();
  command->add_option(
      "--runtime-end", arguments->runtime_end,
      "ADDRESS: first address past the runtime image (default " + arguments->runtime_end + ": no runtime)");
  command->add_option("--code-size", arguments->code_size,
                      "NUMBER: bytes of executable code to place on every tile");
  command->add_option("--tile", arguments->tile, "NUMBER: logical tile for --data-size and --objects");
  command->add_option("--data-size", arguments->data_size, "NUMBER: bytes of one static data region");
  command->add_option("--alignment", arguments->alignment,
                      "NUMBER: alignment of the data region (default " + arguments->alignment + ")");
  command->add_option("--objects", arguments->objects,
                      "START:END[,...]: static data objects[,START:END...] to pack");
  command->add_flag("--allow-interleaved", arguments->allow_interleaved,
                    "Objects may go into the interleaved block");
  command->add_option("--reserve", arguments->reserve, "START:END: further ranges to keep free on the tile");
  command->add_option("--out", arguments->folder, "FOLDER: folder for place.json");
  return [arguments](const CommandContext& context) {
    if (arguments->code_size.empty() && arguments->data_size.empty() && arguments->objects.empty()) {
      throw InputError("place: give --code-size, --data-size or --objects");
    }
    quarn_json::PlaceRequest request;
    request.runtime_end = parse_option<std::uint32_t>(arguments->runtime_end, "--runtime-end");
    request.reserve = parse_ranges(arguments->reserve, "--reserve");
    const bool tile_work = !arguments->data_size.empty() || !arguments->objects.empty();
    if (tile_work && arguments->tile.empty())
      throw InputError("--tile: required with --data-size and --objects");
    const auto graph = read_json_file<ExecutableGraph>(arguments->graph);
    context.out << "runtime end: " << hex(request.runtime_end) << '\n';
    if (!arguments->code_size.empty())
      request.code_size = parse_option<std::uint32_t>(arguments->code_size, "--code-size");
    if (tile_work) {
      const auto tile = parse_option<std::uint16_t>(arguments->tile, "--tile");
      if (tile >= graph.schedule.tile_count) {
        throw InputError("--tile: tile " + std::to_string(tile) + " is not below the graph's tile_count " +
                         std::to_string(graph.schedule.tile_count));
      }
      request.tile = tile;
      if (!arguments->data_size.empty()) {
        request.data_size = parse_option<std::uint32_t>(arguments->data_size, "--data-size");
        request.alignment = parse_option<std::uint32_t>(arguments->alignment, "--alignment");
      }
      if (!arguments->objects.empty()) request.objects = parse_ranges(arguments->objects, "--objects");
      request.allow_interleaved = arguments->allow_interleaved;
    }
    const PlaceDocument document = unwrap(quarn_json::place_document(graph, request));

    if (document.executable) {
      context.out << "executable code of " << document.executable->code_size << " bytes: common base "
                  << hex(document.executable->base) << '\n';
    }
    for (const auto& region : document.data_regions) {
      context.out << "static data of " << region.size << " bytes (alignment " << region.alignment
                  << ") on tile " << region.tile << ": " << hex(region.base) << ".."
                  << hex(std::uint64_t{region.base} + region.size) << '\n';
    }
    if (document.packing) {
      const auto& packed = *document.packing;
      context.out << packed.objects.size() << " static data objects on tile " << packed.tile << ":\n";
      for (const auto& object : packed.objects) {
        const auto found = packed.relocations.find(object.start);
        context.out << "  " << hex(object.start) << ".." << hex(object.end) << " -> "
                    << (found == packed.relocations.end() ? std::string("?") : hex(found->second)) << '\n';
      }
      context.out << "  placed ranges:";
      for (const auto& range : packed.ranges)
        context.out << ' ' << hex(range.start) << ".." << hex(range.end);
      context.out << '\n';
    }
    CommandOutputs outputs(arguments->folder);
    outputs.document("place.json", document);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
