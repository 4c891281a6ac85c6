/*
 * Computes the alignment in three parts: the equal start, the middle, and the equal end, appended
 * in that order so that the pairs run through both sequences. The middle is solved with a table of
 * common lengths filled from the back and then walked from the front.
 */
#include "compare/alignment.hpp"

#include <algorithm>
#include <cstdint>

namespace quarn_inspect {

std::vector<AlignedPair> align_sequences(const std::vector<std::string>& before,
                                         const std::vector<std::string>& after) {
  std::vector<AlignedPair> pairs;
  const std::size_t n = before.size(), m = after.size();
  std::size_t prefix = 0;
  while (prefix < n && prefix < m && before[prefix] == after[prefix]) ++prefix;
  // The bounds leave out what the prefix took, so no element is matched twice: for [a, a] and [a]
  // the prefix is 1, the suffix stays 0, and the second a is left unmatched.
  std::size_t suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix && before[n - 1 - suffix] == after[m - 1 - suffix])
    ++suffix;
  for (std::size_t i = 0; i < prefix; ++i) pairs.emplace_back(i, i);
  const std::size_t rows = n - prefix - suffix, columns = m - prefix - suffix;
  constexpr std::size_t MAX_CELLS = std::size_t{1} << 24;
  // Dividing instead of multiplying keeps the size test from overflowing; `columns > 0` is tested
  // first, so there is no division by zero.
  if (rows > 0 && columns > 0 && rows <= MAX_CELLS / columns) {
    // Longest common subsequence of the middle, from the back: common[i][j]
    // is that of before[prefix + i ..] and after[prefix + j ..].
    const std::size_t width = columns + 1;
    // One extra row and column of zeros stand for an empty remainder, so the recurrence needs no
    // special case at the ends.
    std::vector<std::uint32_t> common((rows + 1) * width, 0);
    for (std::size_t i = rows; i-- > 0;) {
      for (std::size_t j = columns; j-- > 0;) {
        common[i * width + j] = before[prefix + i] == after[prefix + j]
                                    ? common[(i + 1) * width + j + 1] + 1
                                    : std::max(common[(i + 1) * width + j], common[i * width + j + 1]);
      }
    }
    std::size_t i = 0, j = 0;
    // On a tie the element of `before` goes first: [x] against [y] gives x alone, then y alone.
    while (i < rows || j < columns) {
      if (i < rows && j < columns && before[prefix + i] == after[prefix + j]) {
        pairs.emplace_back(prefix + i++, prefix + j++);
      } else if (j == columns || (i < rows && common[(i + 1) * width + j] >= common[i * width + j + 1])) {
        pairs.emplace_back(prefix + i++, std::nullopt);
      } else {
        pairs.emplace_back(std::nullopt, prefix + j++);
      }
    }
  } else {
    // Also reached when one side of the middle is empty, and then each remaining element stands
    // alone. When both sides have elements they are paired by place, so the two keys of such a
    // pair may differ.
    for (std::size_t i = 0; i < std::max(rows, columns); ++i) {
      pairs.emplace_back(i < rows ? std::optional(prefix + i) : std::nullopt,
                         i < columns ? std::optional(prefix + i) : std::nullopt);
    }
  }
  for (std::size_t i = 0; i < suffix; ++i) pairs.emplace_back(n - suffix + i, m - suffix + i);
  return pairs;
}

}  // namespace quarn_inspect
