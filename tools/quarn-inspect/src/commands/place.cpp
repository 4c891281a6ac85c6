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
#include "quarn/host/placement.hpp"
#include "quarn/host/tile_allocations.hpp"
#include "text_util.hpp"

namespace quarn_inspect {

using quarn_runtime::ExecutableGraph;

CommandAction define_place(CLI::App& parent) {
  struct Arguments {
    std::string graph;
    std::string folder;
    std::string runtime_end = "0x58000";
    std::string code_size;
    std::string tile;
    std::string data_size;
    std::string alignment = "8";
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
  command->add_option("graph", arguments->graph, "FILE: graph.json")->required();
  command->add_option("--runtime-end", arguments->runtime_end,
                      "ADDRESS: first address past the runtime image (default 0x58000: no runtime)");
  command->add_option("--code-size", arguments->code_size,
                      "NUMBER: bytes of executable code to place on every tile");
  command->add_option("--tile", arguments->tile, "NUMBER: logical tile for --data-size and --objects");
  command->add_option("--data-size", arguments->data_size, "NUMBER: bytes of one static data region");
  command->add_option("--alignment", arguments->alignment,
                      "NUMBER: alignment of the data region (default 8)");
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
    const auto runtime_end = parse_option<std::uint32_t>(arguments->runtime_end, "--runtime-end");
    const auto reserved = parse_ranges(arguments->reserve, "--reserve");
    const bool tile_work = !arguments->data_size.empty() || !arguments->objects.empty();
    if (tile_work && arguments->tile.empty())
      throw InputError("--tile: required with --data-size and --objects");
    const auto graph = read_json_file<ExecutableGraph>(arguments->graph);

    PlaceDocument document;
    document.runtime_end = runtime_end;
    context.out << "runtime end: " << hex(runtime_end) << '\n';
    if (!arguments->code_size.empty()) {
      const auto size = parse_option<std::uint32_t>(arguments->code_size, "--code-size");
      document.executable = unwrap(quarn_host::place_executable(graph, runtime_end, size));
      context.out << "executable code of " << size << " bytes: common base " << hex(document.executable->base)
                  << '\n';
    }
    if (tile_work) {
      const auto tile = parse_option<std::uint16_t>(arguments->tile, "--tile");
      if (tile >= graph.schedule.tile_count) {
        throw InputError("--tile: tile " + std::to_string(tile) + " is not below the graph's tile_count " +
                         std::to_string(graph.schedule.tile_count));
      }
      const auto allocations = unwrap(quarn_host::index_tile_allocations(graph));
      if (!arguments->data_size.empty()) {
        const auto size = parse_option<std::uint32_t>(arguments->data_size, "--data-size");
        const auto alignment = parse_option<std::uint32_t>(arguments->alignment, "--alignment");
        const auto region =
            unwrap(quarn_host::place_data_region(allocations, tile, runtime_end, size, alignment, reserved));
        document.data_regions.push_back(region);
        context.out << "static data of " << size << " bytes (alignment " << alignment << ") on tile " << tile
                    << ": " << hex(region.base) << ".." << hex(std::uint64_t{region.base} + size) << '\n';
      }
      if (!arguments->objects.empty()) {
        const auto objects = parse_ranges(arguments->objects, "--objects");
        auto packed = unwrap(quarn_host::pack_data_objects(allocations, tile, runtime_end, objects,
                                                           arguments->allow_interleaved, reserved));
        context.out << objects.size() << " static data objects on tile " << tile << ":\n";
        for (const auto& object : objects) {
          const auto found = packed.relocations.find(object.start);
          context.out << "  " << hex(object.start) << ".." << hex(object.end) << " -> "
                      << (found == packed.relocations.end() ? std::string("?") : hex(found->second)) << '\n';
        }
        context.out << "  placed ranges:";
        for (const auto& range : packed.ranges)
          context.out << ' ' << hex(range.start) << ".." << hex(range.end);
        context.out << '\n';
        document.packing = std::move(packed);
      }
    }
    CommandOutputs outputs(arguments->folder);
    outputs.document("place.json", document);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
