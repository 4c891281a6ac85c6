// The commands of quarn-inspect: sample, memory, place, templates, profile,
// decode and demo.
#include <CLI/CLI.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands/compare.hpp"
#include "commands/decode_checks.hpp"
#include "commands/demo.hpp"
#include "commands/shared.hpp"
#include "views/summaries.hpp"
#include "options.hpp"
#include "quarn/exchange/topology.hpp"
#include "quarn/host/placement.hpp"
#include "quarn/host/result_buffer.hpp"
#include "quarn/host/tile_allocations.hpp"
#include "quarn/host/tile_profiles.hpp"
#include "quarn/host/tile_templates.hpp"
#include "quarn/sample/sample_graph.hpp"
#include "views/static_contents.hpp"
#include "text_util.hpp"
#include "tile_range.hpp"

namespace quarn_inspect {

namespace {

using quarn_runtime::ExecutableGraph;
using quarn_runtime::ProfileGranularity;

ProfileGranularity parse_granularity(const std::string& text) {
  if (text == "graph") return ProfileGranularity::Graph;
  if (text == "phase") return ProfileGranularity::Phase;
  if (text == "step") return ProfileGranularity::Step;
  throw InputError("--granularity: expected graph, phase or step, got \"" + text + "\"");
}

// ---- sample -------------------------------------------------------------------

struct SampleArguments {
  std::string tiles;
  std::string layers;
  std::string seed;
};

// Empty arguments keep the sample's own defaults (1472 tiles, 8 layers, seed 1)
// unless `arguments` comes with other defaults.
void add_sample_options(CLI::App& command, SampleArguments& arguments) {
  const auto shown = [](const std::string& value, const char* fallback) {
    return " (default " + (value.empty() ? std::string(fallback) : value) + ")";
  };
  const std::string chip = std::to_string(quarn_exchange::Topology::carrow().tile_count());
  command.add_option("--tiles", arguments.tiles,
                     "NUMBER: logical tiles, 1.." + chip + shown(arguments.tiles, chip.c_str()));
  command.add_option("--layers", arguments.layers,
                     "NUMBER: transformer layers, at least 1" + shown(arguments.layers, "8"));
  command.add_option("--seed", arguments.seed, "NUMBER: seed of the sample" + shown(arguments.seed, "1"));
}

quarn_sample::SampleOptions sample_options(const SampleArguments& arguments) {
  quarn_sample::SampleOptions options;
  if (!arguments.tiles.empty()) {
    const auto chip = quarn_exchange::Topology::carrow().tile_count();
    const auto tiles = parse_option<std::uint64_t>(arguments.tiles, "--tiles");
    if (tiles < 1 || tiles > chip)
      throw InputError("--tiles: expected 1 .. " + std::to_string(chip) + " tiles, got " + arguments.tiles);
    options.tiles = static_cast<std::uint16_t>(tiles);
  }
  if (!arguments.layers.empty()) options.layers = parse_option<std::uint32_t>(arguments.layers, "--layers");
  if (!arguments.seed.empty()) options.seed = parse_option<std::uint64_t>(arguments.seed, "--seed");
  return options;
}

CommandAction define_sample(CLI::App& parent) {
  auto* command = parent.add_subcommand("sample",
                                        "Write the built-in sample graph (graph.json, programs.json)\n  "
                                        "example: quarn-inspect sample --tiles 16 --out in");
  auto arguments = std::make_shared<SampleArguments>();
  auto folder = std::make_shared<std::string>(".");
  add_sample_options(*command, *arguments);
  command->add_option("--out", *folder, "FOLDER: folder for graph.json and programs.json (default .)");
  return [arguments, folder](const CommandContext& context) {
    const auto options = sample_options(*arguments);
    const SampleInputs sample = make_sample_inputs(options);
    context.out << sample_description(options, sample) << '\n';
    CommandOutputs outputs(*folder);
    outputs.document("graph.json", sample.graph);
    outputs.document("programs.json", sample.programs);
    outputs.commit(context.out);
  };
}

// ---- memory -------------------------------------------------------------------

CommandAction define_memory(CLI::App& parent) {
  struct Arguments {
    std::string graph;
    std::string folder;
    std::string top = "10";
    std::string place;
    std::string templates;
    std::string tile_range;
  };
  auto* command = parent.add_subcommand(
      "memory",
      "Every tile's memory: a text summary, memory.json (the allocator memory profile) and the HTML map "
      "memory.html; with --place (and --templates) the whole tile and tile_memory.json\n"
      "  example: quarn-inspect memory out/demo/graph.json --place out/demo/place.json --templates "
      "out/demo/templates.json --out out/memory");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("graph", arguments->graph, "FILE: graph.json")->required();
  command->add_option("--out", arguments->folder, "FOLDER: where memory.json and memory.html go");
  command->add_option("--top", arguments->top, "NUMBER: fullest tiles to list (default 10)");
  command->add_option("--place", arguments->place, "FILE: place.json, for the code image and data regions");
  command->add_option("--templates", arguments->templates,
                      "FILE: templates.json, for template records and run tables (needs --place)");
  command->add_option("--tile-range", arguments->tile_range, "A-B: logical tiles to show (default all)");
  return [arguments](const CommandContext& context) {
    const auto top = parse_option<std::uint32_t>(arguments->top, "--top");
    std::optional<TileRange> range;
    if (!arguments->tile_range.empty()) range = parse_tile_range(arguments->tile_range, "--tile-range");
    if (!arguments->templates.empty() && arguments->place.empty())
      throw InputError("--templates: needs --place");
    check_output_folder(arguments->folder);
    const auto graph = read_json_file<ExecutableGraph>(arguments->graph);
    std::optional<StaticContents> contents;
    if (!arguments->place.empty()) {
      const auto place = read_json_file<PlaceDocument>(arguments->place);
      std::optional<TemplatesDocument> templates;
      if (!arguments->templates.empty()) templates = read_json_file<TemplatesDocument>(arguments->templates);
      contents = static_contents(place, templates ? &*templates : nullptr);
    }
    CommandOutputs outputs(arguments->folder);
    show_memory(graph,
                MemoryShow{.top = top,
                           .title = "Tile memory",
                           .source = arguments->graph,
                           .contents = contents ? &*contents : nullptr,
                           .phases = nullptr,
                           .range = range},
                context, outputs);
    outputs.commit(context.out);
  };
}

// ---- place --------------------------------------------------------------------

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

// ---- templates ----------------------------------------------------------------

CommandAction define_templates(CLI::App& parent) {
  struct Arguments {
    std::string programs;
    std::string folder;
    std::string cursor = "0";
    bool no_runs = false;
    bool all = false;
    std::string top = "10";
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
  command->add_flag("--no-runs", arguments->no_runs, "Switch compaction of exchange/compute runs off");
  command->add_flag("--all", arguments->all, "List every tile, not only those placing the most bytes");
  command->add_option("--top", arguments->top, "NUMBER: tiles to list without --all (default 10)");
  command->add_option("--out", arguments->folder, "FOLDER: folder for templates.json");
  return [arguments](const CommandContext& context) {
    const auto cursor = parse_option<std::uint32_t>(arguments->cursor, "--cursor");
    const auto top = parse_option<std::uint32_t>(arguments->top, "--top");
    const auto programs = read_json_file<ProgramsDocument>(arguments->programs);
    check_tile_inputs(nullptr, programs, arguments->programs);
    TemplatesDocument document;
    document.runs_enabled = !arguments->no_runs;
    document.tiles =
        unwrap(quarn_host::plan_templates(programs.tiles, cursor, document.runs_enabled, tile_work(context)));
    CommandOutputs outputs(arguments->folder);
    show_templates(document, top, arguments->all, context, outputs);
    outputs.commit(context.out);
  };
}

// ---- profile ------------------------------------------------------------------

CommandAction define_profile(CLI::App& parent) {
  struct Arguments {
    std::string graph;
    std::string programs;
    std::string folder;
    std::string granularity = "step";
    std::string output_offset = "0";
    bool pairs = false;
  };
  auto* command = parent.add_subcommand(
      "profile",
      "Every tile's profile steps (profile.json) and where their timestamps go (layout.json)\n"
      "  example: quarn-inspect profile in/graph.json in/programs.json --granularity phase --out "
      "out/profile");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("graph", arguments->graph, "FILE: graph.json")->required();
  command->add_option("programs", arguments->programs, "FILE: programs.json")->required();
  command->add_option("--granularity", arguments->granularity, "WORD: graph, phase or step (default step)");
  command->add_option("--output-offset", arguments->output_offset,
                      "NUMBER: byte of the host result buffer where the profile region begins (default 0)");
  command->add_flag("--pairs", arguments->pairs,
                    "A start and an end timestamp per step instead of shared boundary timestamps");
  command->add_option("--out", arguments->folder, "FOLDER: folder for profile.json and layout.json");
  return [arguments](const CommandContext& context) {
    const auto granularity = parse_granularity(arguments->granularity);
    const auto output_offset = parse_option<std::uint64_t>(arguments->output_offset, "--output-offset");
    const auto graph = read_json_file<ExecutableGraph>(arguments->graph);
    const auto programs = read_json_file<ProgramsDocument>(arguments->programs);
    check_tile_inputs(&graph, programs, arguments->programs);
    ProfileDocument profile;
    profile.granularity = granularity;
    profile.tiles = unwrap(
        quarn_host::build_profile_steps(graph.schedule, programs.tiles, granularity, tile_work(context)));
    const auto layout = quarn_host::profile_layout(profile.tiles, output_offset, !arguments->pairs);
    CommandOutputs outputs(arguments->folder);
    show_profile(profile, layout, context, outputs);
    outputs.commit(context.out);
  };
}

// ---- decode -------------------------------------------------------------------

CommandAction define_decode(CLI::App& parent) {
  struct Arguments {
    std::string layout;
    std::string buffer;
    std::string folder;
    std::string clock_hz = "1500000000";
    std::string top = "5";
  };
  auto* command = parent.add_subcommand(
      "decode",
      "Decode a host result buffer into a profile report (report.json) and a trace (trace.json)\n"
      "  example: quarn-inspect decode out/profile/layout.json result.bin --clock-hz 1500000000 --out "
      "out/run");
  auto arguments = std::make_shared<Arguments>();
  command->add_option("layout", arguments->layout, "FILE: layout.json")->required();
  command->add_option("buffer", arguments->buffer, "FILE: the host result buffer, raw bytes")->required();
  command->add_option("--clock-hz", arguments->clock_hz,
                      "NUMBER: device clock in hertz (default 1500000000)");
  command->add_option("--top", arguments->top, "NUMBER: longest samples to list (default 5)");
  command->add_option("--out", arguments->folder, "FOLDER: folder for report.json and trace.json");
  return [arguments](const CommandContext& context) {
    const auto clock_hz = parse_option<std::uint64_t>(arguments->clock_hz, "--clock-hz");
    if (clock_hz == 0) throw InputError("--clock-hz: expected a frequency above 0");
    const auto top = parse_option<std::uint32_t>(arguments->top, "--top");
    const auto layout = read_json_file<quarn_runtime::ProfileLayout>(arguments->layout);
    const auto buffer = read_binary_file(arguments->buffer);
    auto report = quarn_host::decode_result_buffer(layout, buffer, clock_hz);
    if (!report) throw InputError(arguments->buffer + ": " + report.error().message());
    for (const auto& warning : decode_warnings(layout, *report, buffer.size(), arguments->buffer))
      context.err << "quarn-inspect: " << warning << '\n';
    CommandOutputs outputs(arguments->folder);
    show_report(*report, false, top, arguments->buffer, context, outputs);
    outputs.commit(context.out);
  };
}

// ---- demo ---------------------------------------------------------------------

CommandAction define_demo(CLI::App& parent) {
  struct Arguments {
    SampleArguments sample;
    std::string folder = "out/demo";
    std::string granularity = "phase";
    std::string runtime_end = "0x5a000";
    std::string code_size = "0x8000";
    std::string clock_hz = "1500000000";
    std::string tile_range;
  };
  auto* command = parent.add_subcommand(
      "demo",
      "The whole host flow on the sample graph, into a folder of outputs with an index.html (default "
      "out/demo)\n  example: quarn-inspect demo --tiles 1472 --tile-range 0-63 --out out/chip");
  auto arguments = std::make_shared<Arguments>();
  // A part of the chip by default, so that the outputs stay a few tens of
  // megabytes; --tiles 1472 runs the whole chip (some hundreds).
  arguments->sample.tiles = "128";
  arguments->sample.layers = "2";
  add_sample_options(*command, arguments->sample);
  command->add_option("--out", arguments->folder, "FOLDER: folder for the outputs (default out/demo)");
  command->add_option("--granularity", arguments->granularity,
                      "WORD: profile granularity, graph, phase or step (default phase)");
  command->add_option("--runtime-end", arguments->runtime_end,
                      "ADDRESS: first address past the runtime image (default 0x5a000)");
  command->add_option("--code-size", arguments->code_size,
                      "NUMBER: bytes of executable code (default 0x8000)");
  command->add_option("--clock-hz", arguments->clock_hz,
                      "NUMBER: device clock in hertz (default 1500000000)");
  command->add_option("--tile-range", arguments->tile_range,
                      "A-B: logical tiles to draw and trace (default all)");
  return [arguments](const CommandContext& context) {
    DemoOptions options;
    if (!arguments->tile_range.empty())
      options.tile_range = parse_tile_range(arguments->tile_range, "--tile-range");
    options.sample = sample_options(arguments->sample);
    options.folder = arguments->folder;
    options.granularity = parse_granularity(arguments->granularity);
    options.runtime_end = parse_option<std::uint32_t>(arguments->runtime_end, "--runtime-end");
    options.code_size = parse_option<std::uint32_t>(arguments->code_size, "--code-size");
    options.clock_hz = parse_option<std::uint64_t>(arguments->clock_hz, "--clock-hz");
    if (options.clock_hz == 0) throw InputError("--clock-hz: expected a frequency above 0");
    run_demo(options, context);
  };
}

}  // namespace

std::vector<CommandDefinition> tool_commands() {
  return {{define_sample},  {define_memory}, {define_place}, {define_templates},
          {define_profile}, {define_decode}, {define_demo},  {define_compare}};
}

}  // namespace quarn_inspect
