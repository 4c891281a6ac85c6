// Fuzz target: the JSON readers on arbitrary bytes.
//
// The input is up to three parts separated by NUL bytes: a document text, a
// second document text and a host result buffer. The first text is read as
// every input document the tools take (graph, programs, profile layout,
// report, memory profile); the second as programs. Whatever reads is written
// back and must read again to the same record; whatever fails must fail with
// one line. A graph and programs that read go through the verifier, and what
// verifies through the whole host flow (`plan_host`: placement, templates and
// runs, profile steps and layout; decoding the host result buffer; the memory
// of every tile), and the profile steps of every tile at every granularity
// with and without the profile index, which must agree. Graph and programs
// pass the input limits first (lowered, so that no input runs long), and
// programs that verify agree with their schedule: each tile's profile at
// `Step` granularity (from its steps) and at `Phase` granularity (from the
// schedule's commands) name the same kernel for every compute phase. Deep
// nesting ends in one error line. The first text read from a stream gives
// the value or message of the text read whole, and each document of tiles
// read tile by tile (from the text and from a stream) the record read whole,
// or an error whenever the whole read fails. Operations may return errors, but no input
// may crash, throw (verified input never reaches an `InternalError`) or hang.
#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "quarn/host/host_flow.hpp"
#include "quarn/host/input_limits.hpp"
#include "quarn/host/result_buffer.hpp"
#include "quarn/host/tile_memory.hpp"
#include "quarn/json/documents.hpp"
#include "quarn/json/text.hpp"
#include "quarn/runtime/profile_index.hpp"
#include "quarn/runtime/profile_steps.hpp"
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

// A document of tiles read tile by tile, from the text and from a stream,
// is the record read whole; when the whole read fails, so do both (their
// message may name another of several faults first).
template <class T>
void check_read_by_tiles(std::string_view text) {
  const auto whole = quarn_json::read_document<T>(text);
  std::istringstream in{std::string(text)};
  for (const auto& tiled :
       {quarn_json::read_document_by_tiles<T>(text), quarn_json::read_document_by_tiles<T>(in)}) {
    if (whole) {
      check(tiled.has_value() && *tiled == *whole, "a record read tile by tile is the record read whole");
    } else {
      check(!tiled.has_value(), "a record that fails whole fails tile by tile");
      check_error(tiled.error());
    }
  }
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

// The host flow on a verified graph and its programs, with two sets of
// options: profiled at step granularity with boundary samples, and at graph
// granularity with one sample pair per step and compaction off.
void run_host_flow(const quarn_runtime::ExecutableGraph& graph, const quarn_json::ProgramsDocument& programs,
                   std::span<const std::uint8_t> result_buffer) {
  using quarn_runtime::ProfileGranularity;
  quarn_host::HostOptions options;
  options.runtime_end = 0x5A000;
  options.code_size = 0x8000;
  if (!programs.tiles.empty()) options.static_data.push_back({programs.tiles[0].program.tile, 256, 8});
  options.granularity = ProfileGranularity::Step;

  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      options.granularity = ProfileGranularity::Graph;
      options.boundary_samples = false;
      options.compaction = false;
    }
    const auto plan = quarn_host::plan_host(graph, programs.tiles, options);
    if (!plan) {
      check_error(plan.error());
      return;
    }
    check(plan->tiles.size() == programs.tiles.size(), "one tile plan per tile input");
    const auto decoded =
        quarn_host::decode_result_buffer(plan->layout, result_buffer, {.clock_hz = 1000000000});
    check(decoded.has_value() == (quarn_host::result_buffer_size(plan->layout) <= result_buffer.size()),
          "a result buffer decodes when it holds the layout");
    const std::vector<std::uint8_t> simulated = quarn_host::simulate_result_buffer(plan->layout);
    check(quarn_host::decode_result_buffer(plan->layout, simulated, {.clock_hz = 1000000000}).has_value(),
          "a simulated result buffer decodes");
  }

  // A verified program agrees with its schedule: per compute phase, the
  // kernel of its first compute step at Step granularity is that of the
  // Phase granularity's step (Compute or Idle alike).
  for (const quarn_host::TileInput& tile : programs.tiles) {
    const auto kernels = [&](ProfileGranularity granularity) {
      std::map<std::uint32_t, std::pair<quarn_package::ProfileStepKind, std::string>> first;
      for (const auto& step : quarn_runtime::profile_steps(graph.schedule, tile.program, granularity).steps) {
        if (step.kind == quarn_package::ProfileStepKind::Compute ||
            step.kind == quarn_package::ProfileStepKind::Idle)
          first.try_emplace(step.phase, step.kind, step.kernel);
      }
      return first;
    };
    check(kernels(ProfileGranularity::Step) == kernels(ProfileGranularity::Phase),
          "profiles from the steps and from the schedule name the same kernels");
  }

  // Profile steps with the profile index are those without it.
  const quarn_runtime::ProfileIndex index(graph.schedule);
  for (const quarn_host::TileInput& tile : programs.tiles) {
    for (const ProfileGranularity granularity :
         {ProfileGranularity::Graph, ProfileGranularity::Phase, ProfileGranularity::Step}) {
      check(quarn_runtime::profile_steps(index, tile.program, granularity) ==
                quarn_runtime::profile_steps(graph.schedule, tile.program, granularity),
            "profile steps with and without the profile index agree");
    }
  }

  const auto memory = quarn_host::describe_tile_memory(graph);
  if (!memory) check_error(memory.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = split(input, 3);

  const auto first = quarn_json::parse_json(parts[0]);
  {
    std::istringstream in{std::string(parts[0])};
    const auto streamed = quarn_json::parse_json(in);
    check(first.has_value() == streamed.has_value() &&
              (first ? *first == *streamed : first.error().message() == streamed.error().message()),
          "a document read from a stream is the document read from its text");
  }
  check_read_by_tiles<quarn_runtime::ProfileLayout>(parts[0]);
  check_read_by_tiles<quarn_package::ProfileReport>(parts[0]);
  check_read_by_tiles<quarn_package::memory_profile::MemoryProfile>(parts[0]);
  check_read_by_tiles<quarn_json::ProgramsDocument>(parts[0]);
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
  // Limits below the tool's, so that whatever passes runs quickly.
  const quarn_host::InputLimits limits{
      .phase_tiles = 1 << 18, .string_bytes = 1 << 12, .text_bytes = 1 << 22};
  if (graph && programs && quarn_runtime::verify_executable_graph(*graph)) {
    for (const auto& bounded : {quarn_host::check_graph_limits(*graph, limits),
                                quarn_host::check_tile_input_limits(&*graph, programs->tiles, limits)}) {
      if (!bounded) {
        check_error(bounded.error());
        return 0;
      }
    }
    const std::span<const std::uint8_t> buffer =
        parts.size() > 2 ? std::span(reinterpret_cast<const std::uint8_t*>(parts[2].data()), parts[2].size())
                         : std::span<const std::uint8_t>();
    run_host_flow(*graph, *programs, buffer);
  }
  return 0;
}
