// Fuzz target: the JSON readers on arbitrary bytes.
//
// The input is up to three parts separated by NUL bytes: a document text, a
// second document text and a host result buffer. The first text is read as
// every input document the tools take (graph, programs, profile layout,
// report, memory profile); the second as programs. Whatever reads is written
// back and must read again to the same record; whatever fails must fail with
// one line. A graph and programs that read go through the verifier, and what
// verifies through the whole host flow: code and data placement, templates
// and runs, profile steps at every granularity (with and without the profile
// index, which must agree), their layout, decoding the host result buffer,
// and the memory profile. Operations may return errors, but no input may
// crash, throw (verified input never reaches an `InternalError`) or hang.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "quarn/json/documents.hpp"
#include "quarn/json/text.hpp"
#include "quarn/runtime/allocator_memory_profile.hpp"
#include "quarn/runtime/executable_placement.hpp"
#include "quarn/runtime/profile_index.hpp"
#include "quarn/runtime/profile_layout.hpp"
#include "quarn/runtime/profile_steps.hpp"
#include "quarn/runtime/static_codegen/exchange_compute_runs.hpp"
#include "quarn/runtime/static_codegen/static_templates.hpp"
#include "quarn/runtime/static_data_placement.hpp"
#include "quarn/runtime/verify.hpp"

namespace {

using quarn_fuzz::check;

// The parts of the input between NUL bytes, at most `count`; the last part
// takes the rest.
std::vector<std::string_view> split(std::string_view input, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const std::size_t end = input.find('\0');
    if (end == std::string_view::npos) break;
    parts.push_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  parts.push_back(input);
  return parts;
}

void check_error(const quarn_runtime::Error& error) {
  check(!error.message().empty() && error.message().find('\n') == std::string::npos,
        "a reading error is one non-empty line");
}

// Reads a T from `json`; on success checks that writing and reading again
// gives the same record.
template <class T>
std::optional<T> read_and_round_trip(const quarn_json::Json& json) {
  auto value = quarn_json::from_json<T>(json);
  if (!value) {
    check_error(value.error());
    return std::nullopt;
  }
  const auto again = quarn_json::read_document<T>(quarn_json::write_document(*value));
  check(again.has_value() && *again == *value, "a record read, written and read again is unchanged");
  return std::move(*value);
}

constexpr std::uint32_t RUNTIME_END = 0x5A000;
constexpr std::uint32_t CODE_SIZE = 0x8000;

// The host flow on a verified graph and the verified tiles of `programs`.
void run_host_flow(const quarn_runtime::ExecutableGraph& graph, const quarn_json::ProgramsDocument& programs,
                   std::span<const std::uint8_t> result_buffer) {
  using namespace quarn_runtime;
  const quarn_compiler::Schedule& schedule = graph.schedule;

  const Result<std::uint32_t> code_base = executable_region_base(graph, RUNTIME_END, CODE_SIZE);
  std::vector<AddressRange> code;
  if (code_base) code.push_back({*code_base, *code_base + CODE_SIZE});

  const auto memory = allocator_memory_profile(graph);
  if (memory) check(memory->tiles.size() == schedule.tile_count, "one memory profile per tile");

  // Each tile's allocation ranges, gathered once (verified: tiles are below
  // the tile count and no range overflows).
  std::vector<std::vector<AddressRange>> allocations(schedule.tile_count);
  for (const quarn_compiler::Allocation& allocation : schedule.allocations) {
    allocations.at(allocation.tile).push_back({allocation.address, allocation.address + allocation.size});
  }

  const ProfileIndex index(schedule);
  ProfileLayout layout;
  std::uint64_t file_offset = 0;
  for (const quarn_json::TileInput& tile : programs.tiles) {
    if (!verify_lowered_program(schedule, tile.program)) continue;
    if (!verify_template_regions(tile.program, tile.template_regions)) continue;
    const std::vector<AddressRange>& tile_allocations = allocations.at(tile.program.tile);

    std::uint32_t cursor = 0;
    if (const auto data =
            data_region_base_for_tile(tile_allocations, tile.program.tile, RUNTIME_END, 256, 8, code)) {
      cursor = *data;
    }
    const auto templates = static_codegen::plan_static_templates(
        tile.program, tile.plan_addresses, tile.plan_patches, tile.template_regions, cursor);
    if (templates) check(templates->cursor >= cursor, "templates move the cursor forward");
    const auto runs = static_codegen::plan_exchange_compute_runs(
        tile.program, tile.plan_addresses, templates ? templates->cursor : cursor, true);
    if (runs && templates) check(runs->cursor >= templates->cursor, "runs move the cursor forward");

    const auto packed = pack_data_objects_for_tile(tile_allocations, tile.program.tile, RUNTIME_END,
                                                   {{0, 64}, {64, 72}}, false, code);
    if (packed) check(packed->relocations.size() == 2, "both objects packed");

    ProfileSteps step_profile;
    for (const ProfileGranularity granularity :
         {ProfileGranularity::Graph, ProfileGranularity::Phase, ProfileGranularity::Step}) {
      step_profile = profile_steps(index, tile.program, granularity);
      check(step_profile == profile_steps(schedule, tile.program, granularity),
            "profile steps with and without the profile index agree");
      check(step_profile.boundaries.size() == tile.program.steps.size(), "one boundary per lowered step");
    }
    const std::uint64_t steps = step_profile.steps.size();
    layout.tiles.push_back({tile.program.tile, file_offset, std::move(step_profile.steps), true});
    file_offset += 4 * (steps + 1);
  }
  const auto report = layout.decode(result_buffer, 1000000000);
  check(report.has_value() == (file_offset <= result_buffer.size()),
        "the report decodes when the buffer holds it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = split(input, 3);

  const auto first = quarn_json::parse_json(parts[0]);
  std::optional<quarn_runtime::ExecutableGraph> graph;
  if (first) {
    graph = read_and_round_trip<quarn_runtime::ExecutableGraph>(*first);
    read_and_round_trip<quarn_json::ProgramsDocument>(*first);
    read_and_round_trip<quarn_runtime::ProfileLayout>(*first);
    read_and_round_trip<quarn_package::ProfileReport>(*first);
    read_and_round_trip<quarn_package::memory_profile::MemoryProfile>(*first);
  } else {
    check_error(first.error());
  }

  std::optional<quarn_json::ProgramsDocument> programs;
  if (parts.size() > 1) {
    const auto second = quarn_json::read_document<quarn_json::ProgramsDocument>(parts[1]);
    if (second) {
      programs = *second;
    } else {
      check_error(second.error());
    }
  }
  if (graph && programs && quarn_runtime::verify_executable_graph(*graph)) {
    const std::span<const std::uint8_t> buffer =
        parts.size() > 2 ? std::span(reinterpret_cast<const std::uint8_t*>(parts[2].data()), parts[2].size())
                         : std::span<const std::uint8_t>();
    run_host_flow(*graph, *programs, buffer);
  }
  return 0;
}
