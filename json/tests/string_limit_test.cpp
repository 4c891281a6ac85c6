// The limit string_bytes on every string of a record's JSON form: values and
// member names, each reported at its JSON path.
#include "quarn/json/string_limit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quarn/json/documents.hpp"
#include "sample_records.hpp"

namespace quarn_json {
namespace {

TEST(StringLimit, NamesTheFirstStringOverTheLimitByItsPath) {
  const auto programs = test_records::sample_programs();
  // The limit is inclusive: a string of exactly 19 bytes passes at 19, and the first case below
  // fails the same string at 18.
  EXPECT_TRUE(check_string_bytes(test_records::sample_graph(), 19));  // "gemm_f16_accumulate"
  EXPECT_TRUE(check_string_bytes(programs, 19));

  struct Case {
    std::string label;
    std::string metadata_name;
    std::uint64_t limit;
    std::string message;
  };
  // Each limit is one less than the length of the string that should fail. In the second case the
  // operation name fits within 39 bytes, so the check goes on to the metadata value. In the third
  // the member name itself is too long, and it is reported at the path of the object that holds
  // it.
  const Case cases[] = {
      {"layer 3", "label", 18,
       "schedule.phases[1].commands[0].specialization.operation: a string of 19 bytes is longer than the "
       "limit string_bytes 18"},
      {std::string(40, 'L'), "label", 39,
       "schedule.phases[1].commands[0].metadata.label: a string of 40 bytes is longer than the limit "
       "string_bytes 39"},
      {"x", std::string(30, 'n'), 29,
       "schedule.phases[1].commands[0].metadata: a string of 30 bytes is longer than the limit "
       "string_bytes 29"},
  };
  for (const auto& c : cases) {
    auto graph = test_records::sample_graph();
    // A fresh graph is made for each case, and this reference edits it in place.
    auto& command = std::get<quarn_compiler::Phase::Compute>(graph.schedule.phases[1].value).commands[0];
    command.metadata = {{c.metadata_name, c.label}};
    const auto checked = check_string_bytes(graph, c.limit);
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error().message(), c.message);
  }
  // Field names such as "program" and the kind "Exchange" of step 0 are also longer than 4 bytes
  // but are not reported, so the limit covers strings taken from the record's data, not the fixed
  // names of the format.
  const auto checked = check_string_bytes(programs, 4);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            "tiles[0].program.steps[2].command.specialization.operation: a string of 19 bytes is longer than "
            "the limit string_bytes 4");
}

}  // namespace
}  // namespace quarn_json
