// Parsing a document text: what the parser would take silently or report
// without a place is rejected with the JSON path of the value.
#include <gtest/gtest.h>

#include <string>

#include "quarn/json/text.hpp"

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

}  // namespace
}  // namespace quarn_json
