// The alignment of two sequences of keys, as a diff: which elements of the
// earlier and later sequence are the same element, and which are in one only.
//
// Keys are compared as whole texts. The result runs through both sequences in
// order: every index of `before` and of `after` appears exactly once, a pair
// holding both sides where the elements are matched (equal keys) and one side
// where the element is in one sequence only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarn_inspect {

// A matched pair of indices into `before` and `after`, or one side empty.
using AlignedPair = std::pair<std::optional<std::size_t>, std::optional<std::size_t>>;

// A longest common subsequence is matched; among equally long ones, elements
// in one sequence only come as late as possible, those of `before` ahead of
// those of `after`. The common prefix and suffix are matched first; when what
// lies between holds more than 2^24 pairs of elements it is matched by
// position instead (the remainder of the longer one left unmatched).
std::vector<AlignedPair> align_sequences(const std::vector<std::string>& before,
                                         const std::vector<std::string>& after);

}  // namespace quarn_inspect
