// Parsing a document text: what the parser would take silently or report
// without a place is rejected with the JSON path of the value.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "quarn/json/records.hpp"
#include "quarn/json/text.hpp"
#include "quarn/support/text.hpp"

namespace quarn_json {
namespace {

std::string parse_message(const std::string& text) {
  const auto parsed = parse_json(text);
  return parsed ? std::string("(parsed)") : parsed.error().message();
}

struct ParseCase {
  const char* name;
  std::string text;
  const char* message;
};

class ParseJson : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseJson, NamesThePath) { EXPECT_EQ(parse_message(GetParam().text), GetParam().message); }

std::string large_object_repeating(const char* name) {
  std::string text = "{";
  for (int key = 0; key < 40; ++key)
    text += "\"k" + std::to_string(key) + "\": " + std::to_string(key) + ", ";
  return text + "\"" + name + "\": 0}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseJson,
    testing::Values(
        ParseCase{"DuplicateKey", R"({"a": 1, "a": 2})", "a: duplicate key"},
        ParseCase{"NestedDuplicateKey",
                  R"({"schedule": {"allocations": [{"tile": 1}, {"tile": 1, "size": 2, "tile": 2}]}})",
                  "schedule.allocations[1].tile: duplicate key"},
        ParseCase{"DuplicateKeyAfterAClosedMember", R"({"a": {"b": [1, {"c": 2}]}, "a": 3})",
                  "a: duplicate key"},
        ParseCase{"DuplicateKeyInALargeObject", large_object_repeating("k3"), "k3: duplicate key"},
        ParseCase{"DuplicateQuotedKey", R"({"metadata": {"x y": "1", "x y": "2"}})",
                  R"(metadata["x y"]: duplicate key)"},
        ParseCase{"NumberOverflowInAnArray", R"({"a": [1, 2, 1e400]})",
                  "a[2]: number overflow parsing '1e400'"},
        ParseCase{"NumberOverflowInOpenContainers", R"({"a": [{"b": [0, -1e309]}]})",
                  "a[0].b[1]: number overflow parsing '-1e309'"},
        ParseCase{"NumberOverflowAfterAClosedMember", R"({"x": {"y": 1}, "z": 1e400})",
                  "z: number overflow parsing '1e400'"},
        ParseCase{"NumberOverflowAtTheRoot", "1e400", "number overflow parsing '1e400'"},
        ParseCase{
            "SyntaxErrorKeepsLineAndColumn", R"({"a": )",
            "parse error at line 1, column 7: syntax error while parsing value - unexpected end of input; "
            "expected '[', '{', or a literal"},
        ParseCase{
            "TrailingContent", "{} {}",
            "parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; expected "
            "end of input"},
        ParseCase{"DistinctKeysInALargeObject", large_object_repeating("k40"), "(parsed)"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ParseJson, BuildsTheSameValueAsTheParser) {
  const std::string text =
      R"({"z": [1, -2, 3.5, "s", true, null, {}, []], "a": {"k": {"m": [[1], [2, {"n": 1e300}]]}}, "e": ""})";
  const auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(*parsed, Json::parse(text));
  EXPECT_EQ(parsed->dump(), Json::parse(text).dump());  // member order kept
}

// `{"a": [[...]], "b": 1, "c": 2}` with `depth` arrays nested under "a".
std::string nested_arrays(std::size_t depth) {
  return R"({"a": )" + std::string(depth, '[') + std::string(depth, ']') + R"(, "b": 1, "c": 2})";
}

// The path of the innermost array of `nested_arrays` at `depth` levels.
std::string nested_path(std::size_t depth) {
  std::string path = "a";
  for (std::size_t level = 1; level < depth; ++level) path += "[0]";
  return path;
}

TEST(ParseJson, NestingIsBoundedAndNeverRecursesOrCopies) {
  // The object itself is level 1, so "a" may hold MAX_JSON_DEPTH - 1 arrays;
  // members added after a deep value move it rather than copy it.
  const auto deepest = parse_json(nested_arrays(MAX_JSON_DEPTH - 1));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().message();
  EXPECT_EQ((*deepest)["c"], 2);
  const Json* inner = &(*deepest)["a"];
  for (std::size_t level = 1; level < MAX_JSON_DEPTH - 1; ++level) inner = &inner->front();
  EXPECT_TRUE(inner->is_array() && inner->empty());

  for (const std::size_t depth : {MAX_JSON_DEPTH, std::size_t{100000}}) {
    const auto parsed = parse_json(nested_arrays(depth));
    ASSERT_FALSE(parsed.has_value());
    const std::string& message = parsed.error().message();
    EXPECT_EQ(message,
              quarn_support::quoted_cut(nested_path(MAX_JSON_DEPTH)) + ": nesting deeper than 512 levels");
    EXPECT_LT(message.size(), 300u);
  }
  // A deep document read as a record stops at the same place.
  EXPECT_EQ(read_document<quarn_runtime::ExecutableGraph>(nested_arrays(100000)).error().message(),
            parse_message(nested_arrays(100000)));
}

TEST(ParseJson, QuotesAtMostTheLimitOfAnyInputText) {
  const std::string huge(1 << 20, 'K');
  const std::string cut = huge.substr(0, 200) + "...[cut, 1048576 bytes]";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"{\"" + huge + "\": 1, \"" + huge + "\": 2}", "[\"" + cut + "\"]: duplicate key"},
      {"{\"a\": [1" + std::string(1 << 20, '0') + "e400]}",
       "a[0]: number overflow parsing '1" + std::string(199, '0') + "...[cut, 1048581 bytes]'"},
      // The parser shows the line break it stopped at as "<U+000A>".
      {"{\"a\": \"" + huge + "\n\"}",
       "parse error at line 2, column 0: syntax error while parsing value - invalid string: control "
       "character "
       "U+000A (LF) must be escaped to \\u000A or \\n; last read: '\"" +
           huge.substr(0, 199) + "...[cut, 1048585 bytes]'"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_message(c.text), c.message);
  // A member name the records do not know is named, cut, by the reader.
  std::string graph = write_document(quarn_runtime::ExecutableGraph{});
  graph.insert(graph.rfind('}'), ", \"" + huge + "\": 1");
  EXPECT_EQ(read_document<quarn_runtime::ExecutableGraph>(graph).error().message(),
            "[\"" + cut + "\"]: unknown field");
}

}  // namespace
}  // namespace quarn_json

namespace quarn_json {
namespace {

// Reading a record tile by tile gives what reading it whole gives: the same
// record, and the same first message for each kind of fault, with the paths
// of the tiles handed over counted as if they were kept.
TEST(ReadByTiles, SameRecordsAndMessagesAsAWholeRead) {
  const std::string report = R"({"clock_hz": 1000, "tiles": [)"
                             R"({"physical_tile": 3, "samples": []}, {"physical_tile": 5, "samples": []}]})";
  const auto whole = read_document<quarn_package::ProfileReport>(report);
  const auto tiled = read_document_by_tiles<quarn_package::ProfileReport>(report);
  ASSERT_TRUE(whole && tiled) << (whole ? tiled.error().message() : whole.error().message());
  EXPECT_EQ(*whole, *tiled);
  ASSERT_EQ(tiled->tiles.size(), 2u);
  EXPECT_EQ(tiled->tiles[1].physical_tile, 5u);

  for (
      const std::string text : {
          // a broken second tile
          R"({"clock_hz": 1, "tiles": [{"physical_tile": 3, "samples": []}, {"physical_tile": -1, "samples": []}]})",
          // a duplicate key inside the second tile
          R"({"clock_hz": 1, "tiles": [{"physical_tile": 3, "samples": []}, {"samples": [], "samples": []}]})",
          // a broken tile before a syntax error: the syntax error comes first
          R"({"clock_hz": 1, "tiles": [7, )",
          // a scalar tile, and a broken member of the record itself
          R"({"clock_hz": "fast", "tiles": []})",
          R"({"tiles": [1]})",
      }) {
    const auto whole_error = read_document<quarn_package::ProfileReport>(text);
    const auto tiled_error = read_document_by_tiles<quarn_package::ProfileReport>(text);
    ASSERT_FALSE(whole_error) << text;
    ASSERT_FALSE(tiled_error) << text;
    if (std::string(text) == R"({"tiles": [1]})") {
      // Two faults: the tile is reported before the missing clock.
      EXPECT_EQ(tiled_error.error().message(), "tiles[0]: expected an object");
    } else {
      EXPECT_EQ(tiled_error.error().message(), whole_error.error().message()) << text;
    }
  }
}

}  // namespace
}  // namespace quarn_json

namespace quarn_json {
namespace {

quarn_runtime::Result<Json> parse_stream(const std::string& text, const JsonPrune& prune = {}) {
  std::istringstream in(text);
  return parse_json(in, prune);
}

std::string stream_message(const std::string& text, const JsonPrune& prune = {}) {
  const auto parsed = parse_stream(text, prune);
  return parsed ? std::string("(parsed)") : parsed.error().message();
}

// A document read from a stream is the document read from its text, and so
// are its messages (the parse cases above, and the depth limit).
TEST(ParseStream, SameValuesAndMessagesAsTheText) {
  const std::string text =
      R"({"z": [1, -2, 3.5, "s", true, null, {}, []], "a": {"k": {"m": [[1], [2, {"n": 1e300}]]}}, "e": ""})";
  const auto parsed = parse_stream(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->dump(), Json::parse(text).dump());
  for (const std::string& broken :
       {std::string(R"({"a": 1, "a": 2})"), std::string(R"({"a": [{"b": [0, -1e309]}]})"),
        std::string(R"({"a": )"), std::string("{} {}"), nested_arrays(100000)}) {
    EXPECT_EQ(stream_message(broken), parse_message(broken)) << broken.substr(0, 40);
  }
}

// What a prune names is read but kept empty (or, after "[N:]", dropped); the
// rest of the document is as without it, paths count dropped elements, and a
// value left out is still bounded in depth and checked for syntax.
TEST(ParseStream, PruneKeepsNamedValuesEmpty) {
  const std::string text = R"({"s": {"name": "long text", "list": [1, 2], "obj": {"x": [3]}, "n": 7},
      "rows": [{"keep": 1, "drop": {"deep": [[1]]}}, {"keep": 2, "drop": "x"}],
      "firsts": [{"a": 1}, {"a": 2}, {"a": 3}], "other": [1]})";
  const JsonPrune prune{{"s.name", "s.list", "s.obj", "s.n", "rows[].drop", "firsts[1:]", "absent.member"}};
  const auto parsed = parse_stream(text, prune);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->dump(), Json::parse(R"({"s": {"name": "", "list": [], "obj": {}, "n": 7},
      "rows": [{"keep": 1, "drop": {}}, {"keep": 2, "drop": ""}], "firsts": [{"a": 1}], "other": [1]})")
                                .dump());

  // A fault after dropped elements names its real position; one inside a
  // value left out is still a syntax or depth fault.
  EXPECT_EQ(stream_message(R"({"firsts": [{"a": 1}, {"a": 2}, {"a": 1, "a": 2}], "x": 1e400})",
                           JsonPrune{{"firsts[2:]"}}),
            "x: number overflow parsing '1e400'");
  EXPECT_EQ(stream_message(R"({"firsts": [1, 2, 3], "b": [0, 1e400]})", JsonPrune{{"firsts[1:]"}}),
            "b[1]: number overflow parsing '1e400'");
  EXPECT_EQ(stream_message(R"({"keep": [1, 2, {"a": 1e400}]})", JsonPrune{{"other[1:]"}}),
            "keep[2].a: number overflow parsing '1e400'");
  EXPECT_EQ(stream_message(R"({"s": {"name": [1, }})", JsonPrune{{"s.name"}}),
            parse_message(R"({"s": {"name": [1, }})"));
  EXPECT_EQ(stream_message(nested_arrays(100000), JsonPrune{{"a"}}),
            quarn_support::quoted_cut("a") + ": nesting deeper than 512 levels");

  for (const char* bad : {"", "a..b", "a[", "a[x:]", "a[1:].b", "a[]]", "[].a"}) {
    EXPECT_THROW(static_cast<void>(parse_stream("{}", JsonPrune{{bad}})), quarn_runtime::InternalError)
        << bad;
  }
}

// A tiled record read from a stream with its samples' texts left out is the
// record read whole, with those texts empty.
TEST(ParseStream, TiledRecordWithPrunedMembers) {
  const std::string report = R"({"clock_hz": 1000, "tiles": [{"physical_tile": 3, "samples": [
      {"step": {"local_index": 0, "phase": 1, "epoch": 0, "operation": "op", "kind": "Compute",
                "kernel": "k", "metadata": [{"name": "a", "value": "b"}]},
       "start_cycle": 1, "end_cycle": 2}]}]})";
  auto expected = read_document<quarn_package::ProfileReport>(report);
  ASSERT_TRUE(expected.has_value()) << expected.error().message();
  expected->tiles[0].samples[0].step.kernel.clear();
  expected->tiles[0].samples[0].step.metadata.clear();
  std::istringstream in(report);
  const auto pruned = read_document_by_tiles<quarn_package::ProfileReport>(
      in, JsonPrune{{"tiles[].samples[].step.kernel", "tiles[].samples[].step.metadata"}});
  ASSERT_TRUE(pruned.has_value()) << pruned.error().message();
  EXPECT_EQ(*pruned, *expected);
}

}  // namespace
}  // namespace quarn_json
