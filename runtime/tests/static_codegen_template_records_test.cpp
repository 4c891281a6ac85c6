/*
 * Checks how a table turns columns, one number or symbol per instance, into short references: a
 * constant, a shared word, a record slot, or a slot plus an offset. Results depend on what earlier
 * calls stored, so the tests feed `values`, `words`, `share` and `push_column` in a fixed order
 * and then read the table's lists and maps. Slots and shared indices end at 65535; a call that
 * needs more returns an error and leaves the table as it was, while a column of the wrong length
 * throws.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "quarn/runtime/static_codegen/template_records.hpp"

namespace {

using quarn_runtime::InternalError;
using quarn_runtime::static_codegen::StaticTemplateRecordWord;
using quarn_runtime::static_codegen::TemplateRecords;
using quarn_runtime::static_codegen::TemplateValue;
using Word = StaticTemplateRecordWord;
using Column = std::vector<std::uint32_t>;

// Expected when a new slot or shared index no longer fits 16 bits, as with the 65537th.
constexpr const char* kIntegerConversion = "out of range integral type conversion attempted";

Word value(std::uint32_t v) { return Word::Value{v}; }
Word symbol(const char* name) { return Word::Symbol{name}; }

template <typename T>
std::string render(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// A sequence of `values` calls on one fresh table and the value each returns.
struct ValuesCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold just
  // letters, digits or underscores.
  const char* name;
  // The length of each column in `calls`, and the number that an offset's instruction count must
  // stay below.
  std::uint64_t instances;
  // Order matters: a call sees the columns left by the calls before it, so {6, 10} is an offset
  // because {5, 9} came first.
  std::vector<std::pair<Column, TemplateValue>> calls;
};

class TemplateRecordsValues : public testing::TestWithParam<ValuesCase> {};

TEST_P(TemplateRecordsValues, ReturnsEachValueInTurn) {
  TemplateRecords records(GetParam().instances);
  for (const auto& [column, expected] : GetParam().calls) {
    auto result = records.values(column);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, expected) << "column starting " << column.front();
  }
}

// Gives `count` consecutive words, so counting(1, 27) is 1 to 27. Two results of equal length
// differ by the same amount in each place, which is what the offset form needs.
std::vector<std::uint32_t> counting(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> column;
  for (std::uint32_t i = 0; i < count; ++i) column.push_back(first + i);
  return column;
}

// An offset refers to the latest column recorded for the same shape, that is, the same differences
// from the first word. It must fit a signed 32-bit number and take fewer add-immediates than there
// are instances. In OffsetAtOneInstructionLimitAndMostRecentColumn {1, 70001} is slot 0 plus 1 but
// also slot 1 minus 32767, and the newer slot 1 wins. In OffsetOutsideI32 a wrapped difference
// would be -16, one instruction, so Record{1} shows that the difference is taken at full width.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateRecordsValues,
    testing::Values(
        // offset 131072 needs 5 add-immediates, not fewer than 2 instances
        ValuesCase{"AffineTooCostlyForTwoInstances",
                   2,
                   {{{1, 2}, TemplateValue::Record{0}}, {{0x20001, 0x20002}, TemplateValue::Record{1}}}},
        // 5 < 27
        ValuesCase{"AffineCheaperForTwentySevenInstances",
                   27,
                   {{counting(1, 27), TemplateValue::Record{0}},
                    {counting(0x20001, 27), TemplateValue::RecordOffset{0, 131072}}}},
        ValuesCase{"SmallPositiveOffset",
                   2,
                   {{{5, 9}, TemplateValue::Record{0}}, {{6, 10}, TemplateValue::RecordOffset{0, 1}}}},
        ValuesCase{"NegativeOffset",
                   2,
                   {{{100, 200}, TemplateValue::Record{0}}, {{99, 199}, TemplateValue::RecordOffset{0, -1}}}},
        // 32767 is one instruction; 32768 is two, not fewer than 2 instances;
        // the new column then becomes the reference for its shape.
        ValuesCase{"OffsetAtOneInstructionLimitAndMostRecentColumn",
                   2,
                   {{{0, 70000}, TemplateValue::Record{0}},
                    {{32767, 102767}, TemplateValue::RecordOffset{0, 32767}},
                    {{32768, 102768}, TemplateValue::Record{1}},
                    {{32769, 102769}, TemplateValue::RecordOffset{1, 1}},
                    {{1, 70001}, TemplateValue::RecordOffset{1, -32767}}}},
        ValuesCase{"NegativeOffsetAtOneInstructionLimit",
                   2,
                   {{{40000, 40001}, TemplateValue::Record{0}},
                    {{7232, 7233}, TemplateValue::RecordOffset{0, -32768}},
                    {{7231, 7232}, TemplateValue::Record{1}}}},
        // 4294967280 does not fit i32
        ValuesCase{
            "OffsetOutsideI32",
            2,
            {{{0, 1}, TemplateValue::Record{0}}, {{0xFFFFFFF0, 0xFFFFFFF1}, TemplateValue::Record{1}}}},
        ValuesCase{
            "OffsetOutsideI32Downwards",
            2,
            {{{0xFFFFFFF0, 0xFFFFFFF1}, TemplateValue::Record{0}}, {{0, 1}, TemplateValue::Record{1}}}},
        ValuesCase{"UniformColumns",
                   3,
                   {{{0xFFFFF, 0xFFFFF, 0xFFFFF}, TemplateValue::Constant{0xFFFFF}},
                    {{0, 0, 0}, TemplateValue::Constant{0}},
                    {{0x100000, 0x100000, 0x100000}, TemplateValue::Shared{0}},
                    {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, TemplateValue::Shared{1}},
                    {{0x100000, 0x100000, 0x100000}, TemplateValue::Shared{0}}}},
        // Only neighbours are compared for uniformity, but all must agree.
        ValuesCase{"NearlyUniformColumnIsRecorded",
                   3,
                   {{{7, 7, 8}, TemplateValue::Record{0}}, {{8, 7, 7}, TemplateValue::Record{1}}}}),
    [](const testing::TestParamInfo<ValuesCase>& info) { return info.param.name; });

TEST(TemplateRecords, InternsColumnsOffsetsAndSharedWords) {
  TemplateRecords records(3);
  EXPECT_EQ(records.values({10, 20, 30}), TemplateValue::Record{0});
  // The same words give slot 0 again; the one-word rows below show that nothing was added.
  EXPECT_EQ(records.values({10, 20, 30}), TemplateValue::Record{0});
  EXPECT_EQ(records.values({11, 21, 31}), (TemplateValue::RecordOffset{0, 1}));
  EXPECT_EQ(records.values({0x3F800000, 0x3F800000, 0x3F800000}), TemplateValue::Shared{0});
  // One row per instance, with the slot as the index into each row: slot 0 reads 10, 20 and 30
  // down the three rows.
  EXPECT_EQ(records.rows, (std::vector<std::vector<Word>>{{value(10)}, {value(20)}, {value(30)}}));
  EXPECT_EQ(records.shared, std::vector<Word>{value(0x3F800000)});
  EXPECT_EQ(records.shared_values.at(value(0x3F800000)), 0);
  EXPECT_EQ(records.columns.at({value(10), value(20), value(30)}), 0);
  // The key is the column less its first word, so {10, 20, 30} gives {0, 10, 20}; the value holds
  // the slot and that first word. The base is still 10 after {11, 21, 31}, because a column
  // answered by an offset does not become the reference.
  EXPECT_EQ(records.affine_columns.at({0, 10, 20}), (std::pair<std::uint16_t, std::uint32_t>{0, 10}));
}

TEST(TemplateRecords, ConstantLeavesTableUnchanged) {
  TemplateRecords records(3);
  const TemplateRecords before = records;
  // 0xFFFFF still becomes a constant, while UniformColumns shows 0x100000 going to the shared
  // list. A constant is carried in the result itself, so nothing has to be stored.
  EXPECT_EQ(records.values({0xFFFFF, 0xFFFFF, 0xFFFFF}), TemplateValue::Constant{0xFFFFF});
  EXPECT_EQ(records, before);
}

// The three calls must look in the same index. 0x200000 is above the constant range, so `values`
// shares it as well and they all get index 0.
TEST(TemplateRecords, SharedWordIsStoredOnceWhicheverCallAsksForIt) {
  TemplateRecords records(2);
  EXPECT_EQ(records.values({0x200000, 0x200000}), TemplateValue::Shared{0});
  EXPECT_EQ(records.words({value(0x200000), value(0x200000)}), TemplateValue::Shared{0});
  EXPECT_EQ(records.share(value(0x200000)), TemplateValue::Shared{0});
  EXPECT_EQ(records.words({symbol("quarn_stack_add_f16"), symbol("quarn_stack_add_f16")}),
            TemplateValue::Shared{1});
  EXPECT_EQ(records.share(symbol("quarn_stack_add_f16")), TemplateValue::Shared{1});
  EXPECT_EQ(records.shared, (std::vector<Word>{value(0x200000), symbol("quarn_stack_add_f16")}));
  // Five calls, but two distinct words and so two entries.
  EXPECT_EQ(records.shared_values.size(), 2u);
}

TEST(TemplateRecords, WordsMakeSharedValuesRecordsAndNoConstants) {
  TemplateRecords records(2);
  EXPECT_EQ(records.words({symbol("quarn_stack_gemm_f16_accumulate"), symbol("quarn_stack_add_f16")}),
            TemplateValue::Record{0});
  EXPECT_EQ(records.words({symbol("quarn_stack_gemm_f16_accumulate"), symbol("quarn_stack_add_f16")}),
            TemplateValue::Record{0});
  EXPECT_EQ(records.words({symbol("quarn_stack_add_f16"), symbol("quarn_stack_add_f16")}),
            TemplateValue::Shared{0});
  // A small uniform numeric word is still shared: `words` makes no constants.
  EXPECT_EQ(records.words({value(1), value(1)}), TemplateValue::Shared{1});
  // A column may mix symbols and numbers; these two words differ, so they take a slot.
  EXPECT_EQ(records.words({symbol("quarn_stack_add_f16"), value(0)}), TemplateValue::Record{1});
  // The columns recorded by `words` leave no shape behind, so a later `values` cannot answer with
  // an offset to them.
  EXPECT_TRUE(records.affine_columns.empty());
}

TEST(TemplateRecords, WordsAndValuesShareInternedColumns) {
  TemplateRecords records(2);
  EXPECT_EQ(records.values({1, 0}), TemplateValue::Record{0});
  // A number given as a word equals the same number given to `values`, so slot 0 is found.
  EXPECT_EQ(records.words({value(1), value(0)}), TemplateValue::Record{0});
  EXPECT_EQ(records.words({value(7), value(9)}), TemplateValue::Record{1});
  // Found by its exact words, which leaves no shape entry either; otherwise the next column, one
  // higher in each place, would be slot 1 plus 1.
  EXPECT_EQ(records.values({7, 9}), TemplateValue::Record{1});
  // The column made by `words` left no affine entry, so its shape is new here.
  EXPECT_EQ(records.values({8, 10}), TemplateValue::Record{2});
  // Five calls made three slots, so each row holds three words.
  EXPECT_EQ(records.rows[0].size(), 3u);
}

TEST(TemplateRecords, PushColumnAppendsWithoutInterning) {
  TemplateRecords records(2);
  EXPECT_EQ(records.push_column({value(1), value(2)}), 0);
  // The same column gets a second slot, as `push_column` does not reuse the first.
  EXPECT_EQ(records.push_column({value(1), value(2)}), 1);
  EXPECT_TRUE(records.columns.empty());
  // Neither pushed copy is known to `values`, which therefore takes a third slot.
  EXPECT_EQ(records.values({1, 2}), TemplateValue::Record{2});
  EXPECT_EQ(records.rows,
            (std::vector<std::vector<Word>>{{value(1), value(1), value(1)}, {value(2), value(2), value(2)}}));
}

// Counts the add-immediates that reach an offset when one can add -32768 to 32767. The range is
// lopsided, so 65535 takes 3 (two of 32767 and one of 1) while -65536 takes 2. The largest offset
// is 65538 times 32767 plus 1, hence 65539 steps, and the smallest is exactly 65536 times -32768.
TEST(TemplateRecords, AddImmediateSteps) {
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  const std::vector<std::pair<std::int32_t, std::uint64_t>> cases = {
      {0, 0},  {1, 1},      {32767, 1},  {32768, 2},  {65534, 2},  {65535, 3},   {131072, 5},
      {-1, 1}, {-32768, 1}, {-32769, 2}, {-65536, 2}, {-65537, 3}, {max, 65539}, {min, 65536},
  };
  for (const auto& [offset, steps] : cases) {
    EXPECT_EQ(TemplateRecords::add_immediate_steps(offset), steps) << "offset " << offset;
  }
}

// Fills a 2-instance table to its 65536 slots.
class FullTemplateRecords : public testing::Test {
 protected:
  // Slots 0 to 65534 come from `push_column`, which interns nothing, so the table knows just the
  // last column by its words and shape. That one, {5, 9} in slot 65535, is the reference for both
  // tests.
  void SetUp() override {
    for (std::uint32_t slot = 0; slot < 65535; ++slot) {
      ASSERT_TRUE(records.push_column({value(slot), value(slot + 1)}).has_value());
    }
    ASSERT_EQ(records.values({5, 9}), TemplateValue::Record{65535});
  }
  // With two instances an offset may cost one instruction at most. gtest builds a new fixture for
  // each test, so neither sees the other's changes.
  TemplateRecords records{2};
};

// A failed call must not leave a half-made entry behind, so the table is compared with its copy
// after each of the four failures.
TEST_F(FullTemplateRecords, NewColumnsFailAndLeaveTableUnchanged) {
  const TemplateRecords before = records;
  const auto push = records.push_column({value(1), value(2)});
  ASSERT_FALSE(push.has_value());
  EXPECT_EQ(push.error().message(), kIntegerConversion);
  EXPECT_EQ(records, before);

  // New shape.
  auto result = records.values({1, 1000});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), kIntegerConversion);
  EXPECT_EQ(records, before);

  // Known shape, but the offset is too costly: still a new column.
  result = records.values({0x20005, 0x20009});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), kIntegerConversion);
  EXPECT_EQ(records, before);

  // Two different symbols need a slot; two equal ones would still succeed, as ReuseStillSucceeds
  // shows.
  result = records.words({symbol("quarn_stack_a"), symbol("quarn_stack_b")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), kIntegerConversion);
  EXPECT_EQ(records, before);
}

TEST_F(FullTemplateRecords, ReuseStillSucceeds) {
  // None of these calls needs a free slot: the column is known, then reached by an offset, then a
  // constant, and the last goes to the shared list, which has a limit of its own.
  EXPECT_EQ(records.values({5, 9}), TemplateValue::Record{65535});
  EXPECT_EQ(records.values({6, 10}), (TemplateValue::RecordOffset{65535, 1}));
  EXPECT_EQ(records.values({3, 3}), TemplateValue::Constant{3});
  EXPECT_EQ(records.words({symbol("quarn_stack_a"), symbol("quarn_stack_a")}), TemplateValue::Shared{0});
}

TEST(TemplateRecords, SharedListHoldsAtMost65536Words) {
  TemplateRecords records(2);
  // `share` stores small numbers too, since it makes no constants, so the words 0 to 65535 take up
  // all 65536 indices.
  for (std::uint32_t i = 0; i < 65536; ++i) ASSERT_TRUE(records.share(value(i)).has_value());
  // Already stored, so a full list still answers.
  EXPECT_EQ(records.share(value(65535)), TemplateValue::Shared{65535});
  const TemplateRecords before = records;
  // Uniform and too large for a constant, so it would need the new index 65536.
  const auto result = records.values({0x7FFFFFFF, 0x7FFFFFFF});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), kIntegerConversion);
  EXPECT_EQ(records, before);
}

// A bad length is thrown, unlike a full table, which comes back as an error in the result.
TEST(TemplateRecords, ColumnOfWrongLengthIsACallerBug) {
  TemplateRecords records(2);
  EXPECT_THROW((void)records.values({1, 2, 3}), InternalError);
  EXPECT_THROW((void)records.values({}), InternalError);
  EXPECT_THROW((void)records.words({value(1)}), InternalError);
  EXPECT_THROW((void)records.push_column({value(1)}), InternalError);
}

TEST(TemplateRecords, TableWithoutInstancesHasNoRows) {
  TemplateRecords records(0);
  EXPECT_TRUE(records.rows.empty());
  // The empty column has the right length for zero instances and still gets a slot number.
  EXPECT_EQ(records.push_column({}), 0);
}

TEST(StaticTemplateRecordWord, EqualityAndHashCoverVariantAndPayload) {
  const std::hash<Word> hash;
  EXPECT_EQ(value(5), value(5));
  EXPECT_NE(value(5), value(6));
  EXPECT_EQ(hash(value(5)), hash(value(5)));
  EXPECT_EQ(symbol("quarn_stack_add_f16"), symbol("quarn_stack_add_f16"));
  EXPECT_EQ(hash(symbol("quarn_stack_add_f16")), hash(symbol("quarn_stack_add_f16")));
  EXPECT_NE(symbol("quarn_stack_add_f16"), symbol("quarn_stack_add_f32"));

  // A number and a symbol with the same digits, such as value(1) and symbol("1"), stay apart, and
  // the second value(0) is dropped, so six entries leave five.
  const std::unordered_set<Word> words = {value(0), value(1), symbol(""), symbol("0"), symbol("1"), value(0)};
  EXPECT_EQ(words.size(), 5u);
  EXPECT_EQ(words.count(symbol("1")), 1u);
}

// A map would still be correct if the two hashes were equal, but a hash blind to order would make
// all reorderings of a column collide.
TEST(TemplateRecords, ColumnHashFollowsOrder) {
  const quarn_runtime::static_codegen::RecordWordColumnHash hash;
  const std::vector<Word> forward = {value(1), value(2)};
  const std::vector<Word> backward = {value(2), value(1)};
  EXPECT_EQ(hash(forward), hash(std::vector<Word>{value(1), value(2)}));
  EXPECT_NE(hash(forward), hash(backward));
}

TEST(TemplateRecords, DebugRenderings) {
  EXPECT_EQ(render(TemplateValue{TemplateValue::Constant{16}}), "Constant(16)");
  EXPECT_EQ(render(TemplateValue{TemplateValue::Record{3}}), "Record(3)");
  EXPECT_EQ(render(TemplateValue{TemplateValue::RecordOffset{0, -1}}),
            "RecordOffset { slot: 0, offset: -1 }");
  EXPECT_EQ(render(TemplateValue{TemplateValue::Shared{2}}), "Shared(2)");
  EXPECT_EQ(render(value(4096)), "Value(4096)");
  EXPECT_EQ(render(symbol("quarn_stack_add_f16")), "Symbol(quarn_stack_add_f16)");
  // A default-made reference is the constant 0 and a default-made word the number 0.
  EXPECT_EQ(TemplateValue{}, TemplateValue::Constant{0});
  EXPECT_EQ(Word{}, value(0));
}

}  // namespace
