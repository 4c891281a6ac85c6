// The document writer: the text written straight from a record is the text of
// its JSON value, byte for byte, at every inline depth.
#include "quarn/json/writer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/json/documents.hpp"
#include "quarn/json/text.hpp"
#include "sample_records.hpp"

namespace quarn_json {
namespace {

using namespace quarn_compiler;

// Depth 0 keeps the whole document on one line, ALL_LEVELS spreads all levels, and the values
// between move the switch through the nesting of the samples.
constexpr std::size_t DEPTHS[] = {0, 1, 2, 3, 4, ALL_LEVELS};

// One side writes text straight from the record, the other builds a JSON value and formats that. A
// field added to one route but not the other, or in another order, shows up as a difference. The
// depth is part of the failure message because the loop hides which pass failed.
template <class T>
void expect_same_text(const T& value) {
  for (std::size_t depth : DEPTHS) {
    EXPECT_EQ(write_document(value, depth), format_json(write_json(value), depth))
        << "inline depth " << depth;
  }
}

// Strings that need escaping: quotes, backslashes, control characters, UTF-8
// and invalid UTF-8.
const std::vector<std::string> AWKWARD = {"",
                                          "plain",
                                          "say \"hi\" \\ there",
                                          std::string("tab\tnew\nline\x01\x1f\x7f\0", 16),
                                          "caf\xc3\xa9 \xe2\x82\xac",
                                          "bad \xff\xfe utf-8 \xc3",
                                          std::string(120, 'x')};

TEST(JsonWriter, GraphOfEveryShapeMatchesTheValueText) {
  quarn_runtime::ExecutableGraph graph = test_records::sample_graph();
  // Sharding 9 has no name in the enumeration. The two routes have to agree even on such a value,
  // and on an empty list of tiles.
  graph.schedule.layouts.push_back(
      Layout{.tensor = TensorId{6}, .tiles = {}, .sharding = static_cast<Sharding>(9), .alignment = 0});
  KernelCommand command = test_records::gemm_command();
  command.arguments.push_back(0xFFFFFFFF);
  command.metadata.clear();
  // Each string is paired with its mirror image in the list, so all seven serve once as a name and
  // once as a value: the empty name gets the 120 x's, and the middle one, at index 3, is paired
  // with itself.
  for (std::size_t i = 0; i < AWKWARD.size(); ++i)
    command.metadata[AWKWARD[i]] = AWKWARD[AWKWARD.size() - 1 - i];
  // The default command adds empty strings and lists next to the crowded one.
  graph.schedule.phases[1] = Phase::Compute{.op = OpId{2}, .commands = {command, KernelCommand{}}};
  graph.initial_buffers.push_back(quarn_runtime::InitialBuffer{.tile = 2, .address = 0, .words = {}});
  graph.host_inputs.clear();
  for (const auto& name : AWKWARD) {
    graph.host_inputs.push_back(
        quarn_package::Binding{.name = name,
                               .dtype = "f32",
                               .shape = {16, 16},
                               .slices = {quarn_package::RegionSlice{
                                   .tile = 2, .tile_address = 0x60000, .file_offset = 0, .size = 1024}}});
  }
  expect_same_text(graph);
  // A list as the root, not a record, so the levels are counted from an array.
  expect_same_text(graph.schedule.phases);
  // The string with control characters is built with an explicit length of 16, which keeps its
  // final zero byte; without the length it would end before that byte.
  expect_same_text(AWKWARD);
}

TEST(JsonWriter, ProgramsPlacesAndMemoryMatchTheValueText) {
  ProgramsDocument programs = test_records::sample_programs();
  auto& steps = programs.tiles[0].program.steps;
  steps[0] = LoweredTileStep::Exchange{.phase = 0, .epoch = 0, .row = test_records::row({0x40C00000, 7})};
  // The direct writer must not follow this null pointer; it has to give the same empty list as the
  // JSON value does.
  steps[1] = LoweredTileStep::Exchange{.phase = 0, .epoch = 1, .row = nullptr};
  expect_same_text(programs);
  expect_same_text(ProgramsDocument{});

  PlaceDocument place{.runtime_end = 0x4C000,
                      .executable = quarn_host::ExecutablePlacement{.code_size = 4096, .base = 0x4C000},
                      .data_regions = {quarn_host::DataRegionPlacement{
                          .tile = 3, .size = 64, .alignment = 8, .base = 0x4D000}},
                      .packing = std::nullopt};
  // The same record is compared three times: without packing, with packing, and then without an
  // executable, so both optional fields are written present and absent.
  expect_same_text(place);
  place.packing = quarn_host::PackingPlacement{.tile = 2,
                                               .objects = {{.start = 0x10, .end = 0x20}},
                                               .allow_interleaved = true,
                                               .relocations = {{0x10, 0x30}, {0x20, 0x40}},
                                               .ranges = {}};
  expect_same_text(place);
  place.executable.reset();
  expect_same_text(place);

  quarn_package::memory_profile::MemoryProfile memory{
      .memory_base = 0x4C000, .memory_size = 0x9C000, .tiles = {}};
  memory.tiles.push_back({.logical_tile = 0, .physical_tile = 4, .regions = {}});
  for (const auto& name : AWKWARD) {
    memory.tiles.back().regions.push_back({.address = 0x50000,
                                           .size = 64,
                                           .category = "tensor",
                                           .name = name,
                                           .tensor = 1,
                                           .live_from = 0,
                                           .live_until = 3});
  }
  // The last region loses its tensor while the others keep theirs, so one list holds both a number
  // and a null.
  memory.tiles.back().regions.back().tensor.reset();
  expect_same_text(memory);
}

// Both writers format keys, texts and integers themselves: every scalar and
// key comes out as the JSON library dumps it.
TEST(JsonText, ScalarsAndKeysAsTheLibraryDumpsThem) {
  // The arguments ask the library for compact text, no escaping of non-ASCII characters, and
  // replacement of invalid UTF-8. The default handler would throw on the broken strings in
  // AWKWARD.
  const auto dumped = [](const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  // before + middle + after (appended in turn: GCC 12 warns falsely about
  // the temporaries of chained operator+).
  const auto around = [](std::string_view before, const std::string& middle, std::string_view after) {
    std::string text(before);
    text += middle;
    text += after;
    return text;
  };
  // The integers reach both ends of the signed range and the top of the unsigned one, which does
  // not fit a signed 64-bit type. The floating-point values check that 0.0 is not shortened to 0
  // and that exponents are spelled as the library does.
  std::vector<Json> scalars = {Json(nullptr),
                               Json(true),
                               Json(false),
                               Json(0),
                               Json(-1),
                               Json(std::numeric_limits<std::int64_t>::min()),
                               Json(std::numeric_limits<std::int64_t>::max()),
                               Json(std::numeric_limits<std::uint64_t>::max()),
                               Json(0.0),
                               Json(1.5),
                               Json(-2.0e-300),
                               Json(1.0e21)};
  for (const auto& text : AWKWARD) scalars.emplace_back(text);
  for (const auto& scalar : scalars) {
    EXPECT_EQ(format_json(scalar, 0), around("", dumped(scalar), "\n"));
    // A list that holds a single scalar stays on one line even when all levels are spread.
    EXPECT_EQ(format_json(Json::array({scalar}), ALL_LEVELS), around("[", dumped(scalar), "]\n"));
  }
  for (const auto& key : AWKWARD) {
    Json object = Json::object();
    object[key] = 1;
    EXPECT_EQ(format_json(object, 0), around("{", dumped(Json(key)), ": 1}\n")) << key;
    // The awkward key is expected first although some, such as the one starting with "tab", sort
    // after "second": members keep the order in which they were added.
    object["second"] = Json::array({1, 2});
    EXPECT_EQ(format_json(object, ALL_LEVELS),
              around("{\n  ", dumped(Json(key)), ": 1,\n  \"second\": [1, 2]\n}\n"))
        << key;
  }
}

}  // namespace
}  // namespace quarn_json
