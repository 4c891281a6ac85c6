// A number too large for a double is an error value with one line, not an
// exception out of the parser.
#include <gtest/gtest.h>

#include <string>

#include "quarn/json/records.hpp"
#include "quarn/json/text.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace {

TEST(JsonNumberOverflow, IsAnErrorOfOneLine) {
  for (const std::string text : {"1e400", "[-1e309]", "{\"schedule\": 10e86324736}"}) {
    SCOPED_TRACE(text);
    const auto json = quarn_json::parse_json(text);
    ASSERT_FALSE(json.has_value());
    EXPECT_NE(json.error().message().find("number overflow parsing"), std::string::npos);
    EXPECT_EQ(json.error().message().find('\n'), std::string::npos);
    EXPECT_FALSE(quarn_json::read_document<quarn_runtime::ExecutableGraph>(text).has_value());
  }
}

}  // namespace
