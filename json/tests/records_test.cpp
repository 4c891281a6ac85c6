// The JSON form of records: writing then reading gives the record back, and
// bad documents are rejected with the path of the offending value.
#include "quarn/json/records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quarn/json/documents.hpp"
#include "quarn/json/text.hpp"
#include "sample_records.hpp"

namespace quarn_json {
namespace {

using namespace quarn_compiler;
using quarn_runtime::ExecutableGraph;
using test_records::gemm_command;
using test_records::row;
using test_records::sample_graph;
using test_records::sample_programs;

// The value goes through text, so parsing is tested along with the field readers. A failed read is
// reported with its message and then gives a default T, which makes the caller's comparison fail
// too unless the value was itself a default one. EXPECT is used because ASSERT needs a function
// that returns void.
template <class T>
T round_trip(const T& value) {
  auto read = read_document<T>(write_document(value));
  EXPECT_TRUE(read) << read.error().message();
  return read.value_or(T{});
}

TEST(JsonRecords, GraphRoundTrip) {
  const ExecutableGraph graph = sample_graph();
  EXPECT_EQ(round_trip(graph), graph);
}

TEST(JsonRecords, ProgramsRoundTrip) {
  const ProgramsDocument programs = sample_programs();
  EXPECT_EQ(round_trip(programs), programs);
}

// The text [] cannot tell a null row from an empty one. The sample programs hold a non-null empty
// row that must also survive a round trip, so comparing steps has to look at the words behind the
// pointer and treat null and empty alike.
TEST(JsonRecords, NullRowIsWrittenAsEmptyRow) {
  const LoweredTileStep step = LoweredTileStep::Exchange{.phase = 4, .epoch = 0, .row = nullptr};
  const Json json = write_json(step);
  EXPECT_EQ(json.dump(), R"({"kind":"Exchange","phase":4,"epoch":0,"row":[]})");
  EXPECT_EQ(from_json<LoweredTileStep>(json), step);
}

TEST(JsonRecords, ProfileRecordsRoundTrip) {
  quarn_package::ProfileStep step{.local_index = 3,
                                  .phase = 1,
                                  .epoch = 0,
                                  .operation = "layer 3 GeLU",
                                  .kind = quarn_package::ProfileStepKind::Synchronization,
                                  .kernel = "",
                                  .metadata = {{"active", "true"}, {"active", "false"}}};
  // The end cycle is the largest 32-bit value and has to come back exactly, not as a negative or
  // rounded number.
  quarn_package::ProfileReport report{
      .clock_hz = 1500000000,
      .tiles = {quarn_package::TileProfile{
          .physical_tile = 64, .samples = {{.step = step, .start_cycle = 11, .end_cycle = 0xFFFFFFFF}}}}};
  EXPECT_EQ(round_trip(report), report);

  // The largest 64-bit value has no exact double, so this fails if an integer passes through
  // floating point on the way. The two regions cover an optional tensor that is set and one that
  // is not.
  quarn_package::memory_profile::MemoryProfile memory{
      .memory_base = 0x4C000,
      .memory_size = 0x9C000,
      .tiles = {{.logical_tile = 1,
                 .physical_tile = 2,
                 .regions = {{.address = 0x60000,
                              .size = 4,
                              .category = "home",
                              .name = "left",
                              .tensor = 3,
                              .live_from = 0,
                              .live_until = std::numeric_limits<std::uint64_t>::max()},
                             {.address = 0x60004,
                              .size = 4,
                              .category = "exchange_staging",
                              .name = "x",
                              .tensor = std::nullopt,
                              .live_from = 1,
                              .live_until = 2}}}}};
  EXPECT_EQ(round_trip(memory), memory);
}

TEST(JsonRecords, FieldsInDeclarationOrderAndClosedSetsByKind) {
  // Allocation 1 is the staging one, at 0x61000, which is 397312 in decimal. The outer "kind" is
  // the field of the allocation; the inner one is the tag that names the alternative, followed by
  // that alternative's own fields.
  const Json json = write_json(sample_graph().schedule.allocations[1]);
  EXPECT_EQ(json.dump(), R"({"tensor":3,"tile":1,"address":397312,"size":256,"live_from":0,"live_until":1,)"
                         R"("kind":{"kind":"ExchangeStaging","phase":0}})");
  // Integer keys become decimal strings but keep their numeric order: sorted as text, "10" would
  // come before "2".
  EXPECT_EQ(write_json(sample_graph().schedule.peak_sram).dump(), R"({"0":0,"2":70000,"10":4294967295})");
  EXPECT_EQ(write_json(Sharding::Columns).dump(), R"("Columns")");
}

// One way to spoil a valid document and the whole message it must give. The name becomes part of
// the test's name, so it has to be unique and made of letters and digits. The edit is a plain
// function pointer, so its lambda cannot capture anything.
struct BadDocument {
  const char* name;
  // Applied to the written sample graph before reading it back.
  void (*edit)(Json&);
  const char* message;
};

class BadGraphDocument : public ::testing::TestWithParam<BadDocument> {};

// The edit works on the JSON value and the reader is called on it directly, so no parse error can
// get in the way. The unedited graph reads back without error, as GraphRoundTrip checks, so the
// edit alone causes the message.
TEST_P(BadGraphDocument, NamesThePathAndTheProblem) {
  Json json = write_json(sample_graph());
  GetParam().edit(json);
  const auto read = from_json<ExecutableGraph>(json);
  // This must stop the test, because the next line needs an error to read.
  ASSERT_FALSE(read) << "accepted";
  EXPECT_EQ(read.error().message(), GetParam().message);
}

// A path joins members with dots and elements with [i]; a name with a blank is quoted in brackets,
// as in metadata["output block"]. A wrong type and a value out of range give the same message, so
// "256", 4294967296, -1, 1.5 and true are all refused as integers without conversion. A missing
// field is named by the path it would have had. Unknown fields are errors, so a misspelling such
// as sise is not silently dropped. A key must be spelled as plain decimal: "01" is refused, which
// keeps two names from meaning one tile.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadGraphDocument,
    ::testing::Values(
        BadDocument{"RootNotObject", [](Json& j) { j = Json::array(); }, "expected an object"},
        BadDocument{"U32AsString", [](Json& j) { j["schedule"]["allocations"][1]["size"] = "256"; },
                    "schedule.allocations[1].size: expected an unsigned 32-bit integer"},
        BadDocument{"U32TooLarge", [](Json& j) { j["schedule"]["allocations"][1]["size"] = 4294967296u; },
                    "schedule.allocations[1].size: expected an unsigned 32-bit integer"},
        BadDocument{"U16TooLarge", [](Json& j) { j["schedule"]["tile_count"] = 70000; },
                    "schedule.tile_count: expected an unsigned 16-bit integer"},
        BadDocument{
            "U8TooLarge",
            [](Json& j) {
              // One above the largest 8-bit value, 255; a reader that narrowed it without a check
              // would store 0.
              j["schedule"]["phases"][1]["commands"][0]["specialization"]["worker_count"] = 256;
            },
            "schedule.phases[1].commands[0].specialization.worker_count: expected an unsigned 8-bit integer"},
        BadDocument{"Negative", [](Json& j) { j["schedule"]["allocations"][0]["live_from"] = -1; },
                    "schedule.allocations[0].live_from: expected an unsigned 64-bit integer"},
        BadDocument{"Fraction", [](Json& j) { j["initial_buffers"][0]["words"][2] = 1.5; },
                    "initial_buffers[0].words[2]: expected an unsigned 32-bit integer"},
        BadDocument{"MissingField", [](Json& j) { j["host_inputs"][0]["slices"][0].erase("file_offset"); },
                    "host_inputs[0].slices[0].file_offset: missing field"},
        BadDocument{"UnknownField", [](Json& j) { j["schedule"]["allocations"][0]["sise"] = 1; },
                    "schedule.allocations[0].sise: unknown field"},
        BadDocument{"UnknownKind", [](Json& j) { j["schedule"]["phases"][0]["kind"] = "Transfer"; },
                    R"(schedule.phases[0].kind: expected one of "Exchange", "Compute")"},
        BadDocument{"MissingKind", [](Json& j) { j["schedule"]["allocations"][0]["kind"].erase("kind"); },
                    "schedule.allocations[0].kind.kind: missing field"},
        BadDocument{"FieldOfOtherAlternative",
                    [](Json& j) { j["schedule"]["allocations"][0]["kind"]["phase"] = 0; },
                    "schedule.allocations[0].kind.phase: unknown field"},
        BadDocument{
            "UnknownEnumValue", [](Json& j) { j["schedule"]["layouts"][0]["sharding"] = 1; },
            R"(schedule.layouts[0].sharding: expected one of "Replicated", "Rows", "Columns", "Heads")"},
        BadDocument{"IntegerKey", [](Json& j) { j["schedule"]["peak_sram"]["70000"] = 1; },
                    "schedule.peak_sram.70000: expected an unsigned 16-bit integer as the key"},
        BadDocument{"KeyWithLeadingZero", [](Json& j) { j["schedule"]["peak_sram"]["01"] = 1; },
                    "schedule.peak_sram.01: expected an unsigned 16-bit integer as the key"},
        BadDocument{
            "MetadataValueNotString",
            [](Json& j) { j["schedule"]["phases"][1]["commands"][0]["metadata"]["output block"] = 2; },
            R"(schedule.phases[1].commands[0].metadata["output block"]: expected a string)"},
        BadDocument{"ArrayExpected", [](Json& j) { j["outputs"] = Json::object(); },
                    "outputs: expected an array"},
        BadDocument{"BooleanForNumber",
                    [](Json& j) { j["schedule"]["phases"][0]["transfers"][0]["bytes"] = true; },
                    "schedule.phases[0].transfers[0].bytes: expected an unsigned 32-bit integer"}),
    [](const auto& info) { return std::string(info.param.name); });

// Step 0 is an exchange whose row holds one word. The shared pointer around the row and the choice
// of alternative add nothing to the path: it reads as the JSON does.
TEST(JsonRecords, BadProgramsNamePaths) {
  Json json = write_json(sample_programs());
  json["tiles"][0]["program"]["steps"][0]["row"][0] = -3;
  const auto read = from_json<ProgramsDocument>(json);
  ASSERT_FALSE(read) << "accepted";
  EXPECT_EQ(read.error().message(), "tiles[0].program.steps[0].row[0]: expected an unsigned 32-bit integer");
}

TEST(JsonRecords, OptionalIsNullWhenAbsent) {
  quarn_package::memory_profile::MemoryRegion region;
  region.tensor = std::nullopt;
  EXPECT_TRUE(write_json(region)["tensor"].is_null());
  Json json = write_json(region);
  // A value that is not null is read by the rule of the inner type, so a string of digits is
  // refused and the message speaks of the integer, not of an optional. The path gains no extra
  // level.
  json["tensor"] = "3";
  const auto read = from_json<quarn_package::memory_profile::MemoryRegion>(json);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "tensor: expected an unsigned 64-bit integer");
}

TEST(JsonText, ParseErrorsAreOneLineWithThePosition) {
  const auto truncated = read_document<ExecutableGraph>("{\n  \"schedule\":\n");
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().message(),
            "parse error at line 3, column 1: syntax error while parsing value - unexpected end of input; "
            "expected '[', '{', or a literal");
  // Text after a complete value is an error too: "{}" is valid by itself, and the stray x is the
  // fourth character.
  const auto trailing = parse_json("{} x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message().find('\n'), std::string::npos);
  // rfind with position 0 tests for a prefix. The rest of the message is left open here, while the
  // check above pins a whole one.
  EXPECT_EQ(trailing.error().message().rfind("parse error at line 1, column 4: ", 0), 0u);
}

// The document holds each case of the layout: a list of scalars that stays on one line, an empty
// list, an object inside a list, and a string of 100 characters, which shows that a long value is
// neither wrapped nor cut.
TEST(JsonText, PrettyObjectsFlatScalarArrays) {
  const std::string long_text(100, 'x');
  const Json json =
      Json::parse(R"({"a": [1, 2, 3], "b": {"c": "x", "d": []}, "e": [{"f": null}], "g": {"h": ")" +
                  long_text + R"("}})");
  // Two blanks per level is the default.
  const std::string expected =
      "{\n"
      "  \"a\": [1, 2, 3],\n"
      "  \"b\": {\n"
      "    \"c\": \"x\",\n"
      "    \"d\": []\n"
      "  },\n"
      "  \"e\": [\n"
      "    {\"f\": null}\n"
      "  ],\n"
      "  \"g\": {\n"
      "    \"h\": \"" +
      long_text +
      "\"\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(format_json(json), expected);
  // The second argument is the number of levels spread over lines, and 2 is the default. The root
  // is level 0 and the values of b, e and g are level 1, so these are spread, while {"f": null} at
  // level 2 stays on one line.
  EXPECT_EQ(format_json(json, 2), expected);
  // The byte 0xff is not valid UTF-8. It comes out as the replacement character U+FFFD, the bytes
  // ef bf bd, where the JSON library's default would be to throw.
  EXPECT_EQ(format_json(Json("\xff")), "\"\xef\xbf\xbd\"\n");
}

}  // namespace
}  // namespace quarn_json
