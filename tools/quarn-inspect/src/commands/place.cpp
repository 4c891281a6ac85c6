// The `place` command: the common executable base for a code size, and a
// data region on each of a range of tiles, every tile's template region
// (as the demo places it), or a packing of static objects on one tile
// (place.json).
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/shared.hpp"
#include "io/files.hpp"
#include "io/outputs.hpp"
#include "options.hpp"
#include "quarn/host/host_flow.hpp"
#include "quarn/host/placement.hpp"
#include "quarn/host/tile_allocations.hpp"
#include "quarn/json/plan_documents.hpp"
#include "text_util.hpp"
#include "tile_range.hpp"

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
    std::string programs;
    bool no_runs = false;
  };
  auto* command = parent.add_subcommand(
      "place",
      "The common executable base for a code size, and data regions, template regions or a "
      "packing of static objects on tiles\n  example: quarn-inspect place in/graph.json --code-size 0x8000 "
      "--tile all --data-size 256 --out out/place");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("graph", arguments->graph, "FILE: graph.json")->required();
  command->add_option(
      "--runtime-end", arguments->runtime_end,
      "ADDRESS: first address past the runtime image (default 0x58000: no runtime; the demo's "
      "is 0x5a000)");
  command->add_option(
      "--code-size", arguments->code_size,
      "NUMBER: bytes of executable code to place on every tile; data regions stay clear of it");
  command->add_option("--tile", arguments->tile,
                      "A-B: logical tile, range of tiles (\"7\", \"0-63\") or \"all\" for --data-size and "
                      "--programs (default all with --programs); one tile for --objects");
  command->add_option("--data-size", arguments->data_size,
                      "NUMBER: bytes of a static data region on each tile");
  command->add_option("--alignment", arguments->alignment,
                      "NUMBER: alignment of the data region (default 8)");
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
    if (arguments->code_size.empty() && arguments->data_size.empty() && arguments->objects.empty() &&
        arguments->programs.empty()) {
      throw InputError("place: give --code-size, --data-size, --objects or --programs");
    }
    if (arguments->no_runs && arguments->programs.empty()) throw InputError("--no-runs: needs --programs");
    const auto runtime_end = parse_option<std::uint32_t>(arguments->runtime_end, "--runtime-end");
    const auto reserved = parse_ranges(arguments->reserve, "--reserve");
    const bool tile_work = !arguments->data_size.empty() || !arguments->objects.empty();
    if (tile_work && arguments->tile.empty())
      throw InputError("--tile: required with --data-size and --objects");
    check_output_folder(arguments->folder);
    const auto graph = read_json_file<ExecutableGraph>(arguments->graph);
    const std::uint16_t tile_count = graph.schedule.tile_count;
    TileRange tiles{.first = 0, .last = static_cast<std::uint16_t>(tile_count - 1)};
    if (!arguments->tile.empty() && arguments->tile != "all")
      tiles = parse_tile_range(arguments->tile, "--tile");
    if (tiles.last >= tile_count) {
      throw InputError("--tile: tile " + std::to_string(tiles.last) +
                       " is not below the graph's tile_count " + std::to_string(tile_count));
    }
    if (!arguments->objects.empty() && tiles.first != tiles.last)
      throw InputError("--tile: --objects packs the objects of one tile, got " + tile_range_text(tiles));

    PlaceDocument document;
    document.runtime_end = runtime_end;
    context.out << "runtime end: " << hex(runtime_end) << '\n';
    std::uint32_t code_size = 0;
    if (!arguments->code_size.empty()) {
      code_size = parse_option<std::uint32_t>(arguments->code_size, "--code-size");
      document.executable = unwrap(quarn_host::place_executable(graph, runtime_end, code_size));
      context.out << "executable code of " << code_size << " bytes: common base "
                  << hex(document.executable->base) << '\n';
    }
    std::optional<std::uint32_t> data_size;
    const auto alignment = parse_option<std::uint32_t>(arguments->alignment, "--alignment");
    if (!arguments->data_size.empty())
      data_size = parse_option<std::uint32_t>(arguments->data_size, "--data-size");

    if (!arguments->programs.empty()) {
      // The host flow's own placement: per tile the requested data region,
      // then the template region, each clear of the code image and of what
      // was placed before it.
      const auto programs = read_json_file<ProgramsDocument>(arguments->programs);
      check_tile_inputs(&graph, programs, arguments->programs);
      if (!reserved.empty()) throw InputError("--reserve: not with --programs");
      quarn_host::HostOptions options{.runtime_end = runtime_end,
                                      .code_size = code_size,
                                      .compaction = !arguments->no_runs,
                                      .static_data = {},
                                      .granularity = std::nullopt,
                                      .profile_output_offset = 0,
                                      .boundary_samples = true,
                                      .work = quarn_inspect::tile_work(context)};
      if (data_size) {
        for (std::uint32_t tile = tiles.first; tile <= tiles.last; ++tile)
          options.static_data.push_back(
              {.tile = static_cast<std::uint16_t>(tile), .size = *data_size, .alignment = alignment});
      }
      const auto plan = unwrap(quarn_host::plan_host(graph, programs.tiles, options));
      // The regions as the demo writes them (quarn_json::plan_documents), of
      // the tiles in the range.
      std::uint64_t regions = 0, bytes = 0;
      for (const auto& region : quarn_json::plan_documents(plan, options).place.data_regions) {
        if (!tiles.contains(region.tile)) continue;
        document.data_regions.push_back(region);
        ++regions;
        bytes += region.size;
      }
      context.out << "data regions on " << tile_range_text(tiles) << " of " << tile_count << ": " << regions
                  << " regions, " << bytes << " bytes\n";
    } else if (data_size) {
      const auto allocations = unwrap(quarn_host::index_tile_allocations(graph));
      auto kept_free = reserved;
      if (document.executable) kept_free.push_back(quarn_host::executable_range(*document.executable));
      for (std::uint32_t tile = tiles.first; tile <= tiles.last; ++tile) {
        const auto region = unwrap(quarn_host::place_data_region(
            allocations, static_cast<std::uint16_t>(tile), runtime_end, *data_size, alignment, kept_free));
        document.data_regions.push_back(region);
        if (tiles.first == tiles.last)
          context.out << "static data of " << *data_size << " bytes (alignment " << alignment << ") on tile "
                      << tile << ": " << hex(region.base) << ".."
                      << hex(std::uint64_t{region.base} + *data_size) << '\n';
      }
      if (tiles.first != tiles.last)
        context.out << "static data of " << *data_size << " bytes (alignment " << alignment << ") on "
                    << tile_range_text(tiles) << "\n";
    }
    if (!arguments->objects.empty()) {
      const std::uint16_t tile = tiles.first;
      const auto allocations = unwrap(quarn_host::index_tile_allocations(graph));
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
    CommandOutputs outputs(arguments->folder);
    outputs.document("place.json", document);
    outputs.commit(context.out);
  };
}

}  // namespace quarn_inspect
