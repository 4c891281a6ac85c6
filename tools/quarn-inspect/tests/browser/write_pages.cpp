// Writes the tool's HTML pages for the sample graph of a given number of
// tiles into a folder, for the browser test: memory.html (the whole tile),
// compare.html (two runs of the sample), timeline.html with the report it
// shows (report.json, a simulated profile of the sample) and index.html
// (linking the pages), and the demo's outputs in demo/ (its memory.html with
// placed static data, template records, run tables and the phase table, and
// its index.html).
//
//   quarn_inspect_pages FOLDER TILES
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/demo.hpp"
#include "commands/sample.hpp"
#include "compare/phase_keys.hpp"
#include "compare/run_comparison.hpp"
#include "quarn/host/host_flow.hpp"
#include "quarn/host/result_buffer.hpp"
#include "quarn/json/text.hpp"
#include "quarn/runtime/allocator_memory_profile.hpp"
#include "quarn/runtime/executable_placement.hpp"
#include "quarn/sample/sample_graph.hpp"
#include "quarn/sample/sample_inputs.hpp"
#include "views/compare_page.hpp"
#include "views/index_page.hpp"
#include "views/memory_map.hpp"
#include "views/memory_tiles.hpp"
#include "views/timeline_page.hpp"

namespace {

using namespace quarn_inspect;

// Turns a failed result into an exception, so that main reports it in the same way as a failed
// write.
quarn_package::memory_profile::MemoryProfile memory_of(const quarn_runtime::ExecutableGraph& graph) {
  auto profile = quarn_runtime::allocator_memory_profile(graph);
  if (!profile) throw std::runtime_error(profile.error().message());
  return std::move(*profile);
}

// A file that cannot be opened leaves the stream in a failed state, so the one check after the
// insertion covers that case too. Binary mode keeps line ends as they are in `text`.
void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// Builds the pages in order of dependence: the memory page from the first sample, the comparison
// from that sample and a larger one, the timeline from a simulated run, then the index, which
// needs the finished files. Returns 2 for a wrong number of arguments, 1 when a step throws and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quarn_inspect_pages FOLDER TILES\n";
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    // Must come before the first write, because an output stream does not create missing folders.
    std::filesystem::create_directories(folder);
    quarn_sample::SampleOptions options;
    options.tiles = static_cast<std::uint16_t>(std::stoul(argv[2]));
    options.layers = 2;
    const auto sample = quarn_sample::make_sample_graph(options);
    const auto profile = memory_of(sample.graph);

    // Used again for the host plan below, together with the code size 0x8000, so that the memory
    // page and the simulated run assume the same placement.
    const std::uint32_t runtime_end = 0x5A000;
    const auto code_base = quarn_runtime::executable_region_base(sample.graph, runtime_end, 0x8000);
    StaticContents contents;
    contents.runtime_end = runtime_end;
    // Finding no base for the code is not an error here: the ranges are then made without one.
    contents.common =
        common_static_ranges(runtime_end, code_base ? std::optional(*code_base) : std::nullopt, 0x8000);
    const auto stats = memory_stats(profile, sample.graph.schedule.phases.size(), 2, &contents);
    const std::string summary = memory_summary(profile, stats, 3);
    write(folder / "memory.html",
          memory_map_html(profile, stats,
                          MemoryMapOptions{.title = "Tile memory of the sample graph",
                                           .source = std::to_string(options.tiles) + " tiles",
                                           .detail_tiles = 4,
                                           .phase_table_html = {},
                                           .tiles_html = memory_tiles_html(profile, stats, nullptr)}));

    // The same options with one more layer give the second run. The value is set back to 2 before
    // the timeline, which has to show the first sample again.
    options.layers = 3;
    const auto larger = quarn_sample::make_sample_graph(options);
    // Both records leave the report empty, so the comparison rests on the phases and the memory,
    // with no times. The phase keys come from each graph's own schedule, which lets phases be
    // matched although their numbers differ.
    RunRecords before{.folder = "two layers",
                      .report = {},
                      .memory = profile,
                      .phase_count = sample.graph.schedule.phases.size(),
                      .phases = schedule_phase_keys(sample.graph)};
    RunRecords after{.folder = "three layers",
                     .report = {},
                     .memory = memory_of(larger.graph),
                     .phase_count = larger.graph.schedule.phases.size(),
                     .phases = schedule_phase_keys(larger.graph)};
    write(folder / "compare.html", compare_html(compare_runs(before, after), 10));

    // The timeline of a simulated profile of the sample, and its report.
    options.layers = 2;
    const auto inputs = quarn_sample::make_sample_inputs(options);
    quarn_host::HostOptions host;
    host.runtime_end = runtime_end;
    host.code_size = 0x8000;
    host.granularity = quarn_runtime::ProfileGranularity::Phase;
    // Each step needs the one before: the plan holds the layout, the simulation fills a buffer for
    // that plan, and the decoder reads the buffer by the same layout. A failure at any of them
    // ends the program through the handler below.
    auto plan = quarn_host::plan_host(inputs.graph, inputs.tiles, host);
    if (!plan) throw std::runtime_error(plan.error().message());
    const auto simulated = quarn_host::simulate_result_buffer(*plan, inputs.tiles);
    if (!simulated) throw std::runtime_error(simulated.error().message());
    const auto& buffer = *simulated;
    auto report = quarn_host::decode_result_buffer(plan->layout, buffer, quarn_host::DecodeOptions{});
    if (!report) throw std::runtime_error(report.error().message());
    // Written from the same report object as the timeline page, so a test can hold the page
    // against the file.
    write(folder / "report.json", quarn_json::write_document(*report));
    write(folder / "timeline.html",
          timeline_html(*report, TimelinePageOptions{.title = "Timeline of the sample",
                                                     .source = "simulated profile",
                                                     .simulated = true,
                                                     .extra_html = {}}));

    std::vector<IndexEntry> entries;
    // The sizes are read from disk, so the three pages must already be written and closed;
    // file_size throws if one is missing.
    for (const char* name : {"memory.html", "compare.html", "timeline.html"})
      entries.push_back({.file = name, .bytes = std::filesystem::file_size(folder / name)});
    // The summary text is that of the first, two-layer sample.
    write(folder / "index.html", index_page_html("Pages of the sample graph", summary, entries));

    DemoOptions demo;
    demo.sample = quarn_sample::SampleOptions{.tiles = options.tiles, .layers = 2, .seed = 1};
    demo.folder = (folder / "demo").string();
    std::ostringstream printed;
    // What the demo prints is collected in a string and dropped, while its errors still reach the
    // standard error stream.
    run_demo(demo, CommandContext{printed, std::cerr, false, 2});
  } catch (const std::exception& error) {
    std::cerr << "quarn_inspect_pages: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
