/*
 * Checks how consecutive template records are stored as one full record followed by patches. The
 * layout aligns the cursor to 4 bytes, places the first record in two parts, and then places one
 * patch per instance, the first always empty. A patch lists the slots that differ from the
 * previous record in rising order, each as a small signed delta or as a whole replacement word.
 * Its size in words decides where the next patch starts and where the final cursor ends. Address
 * and slot overflows come back as errors, while rows of unequal length throw InternalError.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

#include "quarn/runtime/static_codegen/template_patch.hpp"

namespace {

using quarn_runtime::InternalError;
using quarn_runtime::static_codegen::layout_template_records;
using quarn_runtime::static_codegen::StaticTemplatePatch;
using quarn_runtime::static_codegen::StaticTemplatePatchValue;
using quarn_runtime::static_codegen::StaticTemplateRecordWord;
using quarn_runtime::static_codegen::template_patch;
using quarn_runtime::static_codegen::template_patch_storage_words;
using quarn_runtime::static_codegen::TemplateRecordLayout;
using Word = StaticTemplateRecordWord;
using Row = std::vector<Word>;
using Delta = StaticTemplatePatchValue::Delta;
using Whole = StaticTemplatePatchValue::Word;

Word value(std::uint32_t v) { return Word::Value{v}; }
Word symbol(const char* name) { return Word::Symbol{name}; }

// Applies `patch` to `record` the way the device does: a delta adds to the
// numeric word (modulo 2^32), a whole word replaces it.
Row apply(Row record, const StaticTemplatePatch& patch) {
  for (const auto& [slot, change] : patch) {
    auto& word = record.at(slot);
    if (const auto* delta = std::get_if<Delta>(&change.value)) {
      auto& numeric = std::get<Word::Value>(word.value);
      // Casting the signed delta to u32 first makes negative steps work by wrap-around: -1 becomes
      // 0xFFFFFFFF, and 5 plus that is 4.
      numeric.value = static_cast<std::uint32_t>(numeric.value + static_cast<std::uint32_t>(delta->delta));
    } else {
      word = std::get<Whole>(change.value).word;
    }
  }
  return record;
}

// A full example with odd length. The cursor 0x53002 is rounded up to 0x53004, three words reach
// 0x53010 and the other two reach 0x53018. Patch 0 is empty, so patch 1 starts at the same
// address, and its 6 words end at 0x53030.
TEST(TemplateRecordLayout, EncoderLayerRecords) {
  const std::vector<Row> rows = {
      {value(0x78001238), value(0x52000), value(1), symbol("quarn_stack_gemm_f16_accumulate"),
       value(0x54000)},
      {value(0), value(0x52020), value(0), symbol("quarn_stack_add_f16"), value(0x5C000)},
  };
  const auto layout = layout_template_records(rows, 0x53002);
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  const StaticTemplatePatch patch_1 = {
      {0, Whole{value(0)}},       {1, Delta{32}}, {2, Delta{-1}}, {3, Whole{symbol("quarn_stack_add_f16")}},
      {4, Whole{value(0x5C000)}},
  };
  EXPECT_EQ(*layout, (TemplateRecordLayout{
                         .record_split = 3,
                         .primary_address = 0x53004,
                         .secondary_address = 0x53010,
                         .patches = {{}, patch_1},
                         .patch_addresses = {0x53018, 0x53018},
                         .cursor = 0x53030,
                     }));
  // Two header words for up to 32 slots, one word for the pair of deltas and three whole words.
  EXPECT_EQ(template_patch_storage_words(5, patch_1), 6u);
}

// Builds a chain of random records and checks that patches carry each one into the next. The fixed
// seed makes a failure repeatable with the same standard library.
TEST(TemplatePatch, ApplyingEveryPatchToThePreviousRecordGivesTheNext) {
  std::mt19937 random(20240611);
  // The bound is included, so pick(5) yields six values and the default branch below covers two of
  // them.
  const auto pick = [&](std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound)(random);
  };
  const char* symbols[] = {"quarn_stack_add_f16", "quarn_stack_gemm_f16_accumulate", "quarn_stack_relu_f16"};
  std::vector<Row> rows(40, Row(37));
  // Row 0 must be numeric and filled first, because each later row is derived from the one before
  // it.
  for (auto& word : rows[0]) word = value(pick(0xFFFFFFFF));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    for (std::size_t slot = 0; slot < rows[i].size(); ++slot) {
      const Word& previous = rows[i - 1][slot];
      const auto* numeric = std::get_if<Word::Value>(&previous.value);
      switch (pick(5)) {
        case 0:  // unchanged
          rows[i][slot] = previous;
          break;
        case 1:  // a small step either way, wrapping at the ends of the u32 range
          // The step runs from -32768 to 32767, exactly the delta range. When it wraps past an end
          // of the u32 range, the patch needs a whole word instead. A symbol has no number to step
          // from, so it is kept.
          rows[i][slot] = numeric ? value(numeric->value + pick(65535) - 32768u) : previous;
          break;
        case 2:  // just across the delta limits
          // Steps of +32768 or -32769 are each one past the limit, so they must not be stored as
          // deltas.
          rows[i][slot] = numeric ? value(numeric->value + (pick(1) ? 32768u : 0u - 32769u)) : previous;
          break;
        case 3:
          rows[i][slot] = symbol(symbols[pick(2)]);
          break;
        default:
          rows[i][slot] = value(pick(0xFFFFFFFF));
          break;
      }
    }
  }

  const auto layout = layout_template_records(rows, 0x60000);
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  ASSERT_EQ(layout->patches.size(), rows.size());
  // The first record is stored in full and has no predecessor to differ from.
  EXPECT_TRUE(layout->patches[0].empty());
  std::size_t deltas = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& patch = layout->patches[i];
    EXPECT_EQ(apply(rows[i - 1], patch), rows[i]) << "patch " << i;
    for (std::size_t e = 0; e < patch.size(); ++e) {
      const auto slot = patch[e].first;
      // Applying the patch would also succeed with needless entries, so this checks separately
      // that each listed slot really changed.
      EXPECT_NE(rows[i - 1][slot], rows[i][slot]) << "patch " << i << " lists unchanged slot " << slot;
      if (e > 0) {
        EXPECT_LT(patch[e - 1].first, slot) << "patch " << i;
      }
      deltas += std::holds_alternative<Delta>(patch[e].second.value) ? 1 : 0;
    }
  }
  // Guards against a patch builder that writes only whole words, which would pass the round trip
  // above.
  EXPECT_GT(deltas, 0u);
}

struct DeltaCase {
  std::uint32_t previous;
  std::uint32_t next;
  StaticTemplatePatchValue change;
};

// Deltas cover -32768 to 32767. Each case changes a one-word record, so the expected patch has a
// single entry at slot 0. From 0 to 0xFFFFFFFF the step would be -1 modulo 2^32, but the true
// difference is 4294967295 and needs a whole word.
TEST(TemplatePatch, DeltasAtTheLimitsAndWithoutWrapAround) {
  const std::vector<DeltaCase> cases = {
      {0x1000, 0x1000 + 32767, Delta{32767}},
      {0x10000, 0x10000 - 32768, Delta{-32768}},
      {0x1000, 0x1000 + 32768, Whole{value(0x1000 + 32768)}},
      {0x10000, 0x10000 - 32769, Whole{value(0x10000 - 32769)}},
      {5, 4, Delta{-1}},
      // The difference is taken in 64 bits: no delta across the u32 ends.
      {0, 0xFFFFFFFF, Whole{value(0xFFFFFFFF)}},
      {0xFFFFFFFF, 0, Whole{value(0)}},
      {0xFFFFFFF0, 0xFFFFFFFF, Delta{15}},
  };
  for (const auto& c : cases) {
    const StaticTemplatePatch expected = {{0, c.change}};
    EXPECT_EQ(template_patch({value(c.previous)}, {value(c.next)}), expected)
        << c.previous << " -> " << c.next;
  }
}

// A delta needs a number on both sides. Slot 0 turns from number to symbol, slot 1 from symbol to
// number and slot 3 from one symbol to another, so all three are replaced whole. Slots 2 and 4 are
// equal and do not appear.
TEST(TemplatePatch, SymbolsChangeAsWholeWords) {
  const Row previous = {value(1), symbol("quarn_stack_a"), symbol("quarn_stack_b"), symbol("quarn_stack_c"),
                        value(9)};
  const Row next = {symbol("quarn_stack_a"), value(2), symbol("quarn_stack_b"), symbol("quarn_stack_d"),
                    value(9)};
  const StaticTemplatePatch expected = {
      {0, Whole{symbol("quarn_stack_a")}},
      {1, Whole{value(2)}},
      {3, Whole{symbol("quarn_stack_d")}},
  };
  EXPECT_EQ(template_patch(previous, next), expected);
  EXPECT_TRUE(template_patch(previous, previous).empty());
}

// A patch that is not empty takes two header words per started group of 32 slots, one word per
// started pair of deltas and one per whole word. For 65 slots and one delta that is 6 + 1 = 7. An
// empty patch takes nothing, not even a header.
TEST(TemplatePatchStorage, WordCounts) {
  const StaticTemplatePatch one_delta = {{0, Delta{1}}};
  const StaticTemplatePatch three_deltas = {{0, Delta{1}}, {1, Delta{2}}, {4, Delta{3}}};
  const StaticTemplatePatch one_word = {{32, Whole{value(1)}}};
  const StaticTemplatePatch mixed = {
      {0, Delta{1}}, {1, Whole{value(7)}}, {2, Delta{3}}, {3, Whole{symbol("s")}}};
  struct Case {
    std::uint64_t record_words;
    // Refers to the patches declared in this test, so they must outlive the table.
    const StaticTemplatePatch& patch;
    std::uint64_t words;
  };
  const StaticTemplatePatch empty;
  const Case cases[] = {
      {5, one_delta, 3},  {5, three_deltas, 4},     {33, one_word, 5}, {32, one_word, 3},
      {64, one_delta, 5}, {65, one_delta, 7},       {5, mixed, 5},     {0, empty, 0},
      {1000, empty, 0},   {65536, one_delta, 4097},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(template_patch_storage_words(c.record_words, c.patch), c.words)
        << c.record_words << " record words, " << c.patch.size() << " entries";
  }
}

// Rows of `length` words that alternate between two values in every slot.
std::vector<Row> alternating_rows(std::size_t instances, std::size_t length) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < instances; ++i)
    rows.emplace_back(length, value(static_cast<std::uint32_t>(i % 2)));
  return rows;
}

// The primary part gets the extra word of an odd record: 5 splits into 3 and 2, 1 into 1 and 0.
// The second part follows directly, and since patch 0 is empty, its address marks the end of the
// record.
TEST(TemplateRecordLayout, SplitsOddAndEvenRecords) {
  struct Case {
    std::size_t words;
    std::uint16_t split;
  };
  for (const auto& c : {Case{5, 3}, Case{4, 2}, Case{1, 1}, Case{2, 1}, Case{0, 0}}) {
    const auto layout = layout_template_records(alternating_rows(3, c.words), 0x60001);
    ASSERT_TRUE(layout.has_value()) << layout.error().message();
    EXPECT_EQ(layout->record_split, c.split) << c.words << " words";
    EXPECT_EQ(layout->primary_address, 0x60004u);
    EXPECT_EQ(layout->secondary_address, 0x60004u + 4u * c.split);
    EXPECT_EQ(layout->patch_addresses.front(), 0x60004u + 4u * c.words);
  }
}

// With no words to store, every address equals the aligned cursor, but there is still one patch
// entry per row.
TEST(TemplateRecordLayout, EmptyRecordsGiveOnlyEmptyPatchesAtTheAlignedCursor) {
  const auto layout = layout_template_records(std::vector<Row>(3), 0x53002);
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  EXPECT_EQ(*layout, (TemplateRecordLayout{
                         .record_split = 0,
                         .primary_address = 0x53004,
                         .secondary_address = 0x53004,
                         .patches = {{}, {}, {}},
                         .patch_addresses = {0x53004, 0x53004, 0x53004},
                         .cursor = 0x53004,
                     }));
}

// An instance equal to its predecessor keeps its entry in both lists, so patch index and instance
// index stay the same.
TEST(TemplateRecordLayout, IdenticalNeighboursGiveAnEmptyPatchAtTheNextPatchAddress) {
  const std::vector<Row> rows = {{value(1), value(2)}, {value(1), value(2)}, {value(1), value(3)}};
  const auto layout = layout_template_records(rows, 0x60000);
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  EXPECT_TRUE(layout->patches[1].empty());
  // Records end at 0x60008; patches 0 and 1 take no space, patch 2 takes 2 + 1 words.
  EXPECT_EQ(layout->patch_addresses, (std::vector<std::uint32_t>{0x60008, 0x60008, 0x60008}));
  EXPECT_EQ(layout->cursor, 0x60014u);
}

TEST(TemplateRecordLayout, PatchesFollowEachOtherAtWordBoundaries) {
  // 40 slots: headers of 2 x 2 words; patch 1 has three deltas (2 words),
  // patch 2 one whole word.
  std::vector<Row> rows(3, Row(40, value(100)));
  rows[1][0] = value(101);
  rows[1][1] = value(102);
  rows[1][39] = value(99);
  // Copying row 1 first leaves slot 20 as the only difference, so patch 2 does not repeat the
  // three earlier changes.
  rows[2] = rows[1];
  rows[2][20] = symbol("quarn_stack_add_f16");
  const auto layout = layout_template_records(rows, 0x70000);
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  // The record takes 40 words, or 0xA0 bytes. Patch 1 takes 4 + 2 words and moves the address on
  // by 0x18, and patch 2 takes 4 + 1 words and moves the cursor on by 0x14.
  EXPECT_EQ(layout->patch_addresses, (std::vector<std::uint32_t>{0x700A0, 0x700A0, 0x700B8}));
  EXPECT_EQ(layout->cursor, 0x700CCu);
}

struct OverflowCase {
  const char* name;
  std::uint32_t cursor;
  std::vector<Row> rows;
  std::string message;
};

class TemplateRecordLayoutOverflow : public testing::TestWithParam<OverflowCase> {};

// The message shows which stage ran out of room, the record or a patch.
TEST_P(TemplateRecordLayoutOverflow, Fails) {
  const auto layout = layout_template_records(GetParam().rows, GetParam().cursor);
  ASSERT_FALSE(layout.has_value());
  EXPECT_EQ(layout.error().message(), GetParam().message);
}

const std::string kRecordOverflow = "static template record address overflow";
const std::string kPatchOverflow = "static template patch address overflow";

// An end address of exactly 2^32 already counts as overflow, since it does not fit in 32 bits:
// 0xFFFFFFF8 plus a primary part of two words fails. The last case needs slot 65536, one more than
// a 16-bit slot number can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateRecordLayoutOverflow,
    testing::Values(
        // The primary part ends at 0xFFFFFFFC; the secondary part would not fit.
        OverflowCase{"SecondaryPart", 0xFFFFFFF0, alternating_rows(2, 5), kRecordOverflow},
        OverflowCase{"PrimaryPartEndsAtTwoToThe32", 0xFFFFFFF8, alternating_rows(2, 4), kRecordOverflow},
        // A cursor above 0xFFFFFFFC cannot be aligned, even for empty records.
        OverflowCase{"UnalignableCursor", 0xFFFFFFFD, std::vector<Row>(2), kRecordOverflow},
        OverflowCase{"UnalignableCursorTop", 0xFFFFFFFF, alternating_rows(2, 1), kRecordOverflow},
        // Records end at 0xFFFFFFF8; patch 1 needs 3 words.
        OverflowCase{"Patch", 0xFFFFFFF4, alternating_rows(2, 1), kPatchOverflow},
        OverflowCase{"TooManySlots", 0x60000, alternating_rows(2, 65537),
                     "out of range integral type conversion attempted"}),
    [](const testing::TestParamInfo<OverflowCase>& info) { return info.param.name; });

// The accepted side of the same limits. The rows are equal, so no patch adds to the two record
// words and the cursor stops at 0xFFFFFFF8. 0xFFFFFFFC is already aligned and remains usable as
// long as nothing has to be stored there.
TEST(TemplateRecordLayout, FitsRightUpToTheTopOfTheAddressSpace) {
  const auto layout = layout_template_records(std::vector<Row>(2, Row{value(1), value(2)}), 0xFFFFFFF0);
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  EXPECT_EQ(layout->secondary_address, 0xFFFFFFF4u);
  EXPECT_EQ(layout->cursor, 0xFFFFFFF8u);
  const auto aligned = layout_template_records(std::vector<Row>(2), 0xFFFFFFFC);
  ASSERT_TRUE(aligned.has_value()) << aligned.error().message();
  EXPECT_EQ(aligned->cursor, 0xFFFFFFFCu);
}

// 65536 words use slots 0 to 65535, the whole 16-bit range. The patch needs 2 x 2048 = 4096 header
// words, and its 65536 deltas pack into 32768 words.
TEST(TemplateRecordLayout, MaximalRecordIsAccepted) {
  const auto layout = layout_template_records(alternating_rows(2, 65536), 0x1000);
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  EXPECT_EQ(layout->record_split, 32768);
  EXPECT_EQ(layout->patches[1].size(), 65536u);
  EXPECT_EQ(layout->cursor, 0x1000u + 4u * (65536u + 4096u + 32768u));
}

// The cursor is aligned even when there is nothing to place.
TEST(TemplateRecordLayout, NoRowsNoPatches) {
  const auto layout = layout_template_records({}, 0x53001);
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  EXPECT_TRUE(layout->patches.empty());
  EXPECT_TRUE(layout->patch_addresses.empty());
  EXPECT_EQ(layout->cursor, 0x53004u);
}

// The length rule holds both for the layout as a whole and for a direct call to template_patch.
// Breaking it throws instead of returning an error result.
TEST(TemplateRecordLayout, RowsOfDifferentLengthsAreACallerBug) {
  EXPECT_THROW((void)layout_template_records({{value(1)}, {}}, 0x1000), InternalError);
  EXPECT_THROW((void)template_patch({value(1)}, {}), InternalError);
}

// Covers both kinds of change; the whole word prints its inner value inside its own brackets.
TEST(StaticTemplatePatchValue, DebugRendering) {
  std::ostringstream out;
  out << StaticTemplatePatchValue{Delta{-1}} << " " << StaticTemplatePatchValue{Whole{value(0)}};
  EXPECT_EQ(out.str(), "Delta(-1) Word(Value(0))");
}

}  // namespace
