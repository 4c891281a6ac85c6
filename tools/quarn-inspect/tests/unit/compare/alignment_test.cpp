// Alignments of key sequences: a longest common subsequence, the elements of
// one sequence only where they are.
#include "compare/alignment.hpp"

#include <gtest/gtest.h>

namespace quarn_inspect {
namespace {

using Pairs = std::vector<AlignedPair>;

TEST(CompareAlignment, AlignsSequencesAsADiff) {
  const auto none = std::optional<std::size_t>{};
  const struct {
    std::vector<std::string> before, after;
    Pairs expected;
  } cases[] = {
      {{"a", "b"}, {"a", "b"}, {{0, 0}, {1, 1}}},
      {{}, {"a"}, {{none, 0}}},
      {{"a"}, {}, {{0, none}}},
      // A layer added in the middle: the end still meets the end.
      {{"a", "b", "f"}, {"a", "b", "c", "d", "f"}, {{0, 0}, {1, 1}, {none, 2}, {none, 3}, {2, 4}}},
      {{"a", "b", "c"}, {"a", "c"}, {{0, 0}, {1, none}, {2, 1}}},
      {{"a", "b", "c"}, {"a", "x", "c"}, {{0, 0}, {1, none}, {none, 1}, {2, 2}}},
      {{"x", "a", "b"}, {"a", "b", "y"}, {{0, none}, {1, 0}, {2, 1}, {none, 2}}},
  };
  for (const auto& test : cases) EXPECT_EQ(align_sequences(test.before, test.after), test.expected);
}

// Between a common prefix and suffix, more than 2^24 pairs of elements are
// matched by position, the rest of the longer sequence left unmatched.
TEST(CompareAlignment, MatchesALargeMiddleByPosition) {
  std::vector<std::string> before{"start"}, after{"start"};
  // Names built by appending: GCC 12 warns (-Wrestrict) about the inlined
  // copy of `"b" + std::string&&` in optimised builds.
  for (int i = 0; i < 4200; ++i) before.push_back(std::string("b").append(std::to_string(i)));
  for (int i = 0; i < 4100; ++i) after.push_back(std::string("a").append(std::to_string(i)));
  before.push_back("end");
  after.push_back("end");
  const Pairs pairs = align_sequences(before, after);
  ASSERT_EQ(pairs.size(), 4202u);
  EXPECT_EQ(pairs.front(), (AlignedPair{0, 0}));
  EXPECT_EQ(pairs[1], (AlignedPair{1, 1}));
  EXPECT_EQ(pairs[4100], (AlignedPair{4100, 4100}));
  EXPECT_EQ(pairs[4101], (AlignedPair{4101, std::nullopt}));
  EXPECT_EQ(pairs[4200], (AlignedPair{4200, std::nullopt}));
  EXPECT_EQ(pairs.back(), (AlignedPair{4201, 4101}));
}

}  // namespace
}  // namespace quarn_inspect
