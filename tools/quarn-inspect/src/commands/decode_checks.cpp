/*
 * Looks for samples that run backwards in the decoded report, then compares the buffer's size with
 * the end of the layout's data. Findings are returned as text for the caller to print.
 */
#include "commands/decode_checks.hpp"

#include <algorithm>

namespace quarn_inspect {

std::vector<std::string> decode_warnings(const quarn_runtime::ProfileLayout& layout,
                                         const quarn_package::ProfileReport& report,
                                         std::uint64_t buffer_bytes, const std::string& source) {
  std::vector<std::string> warnings;
  std::uint64_t backwards = 0;
  std::uint64_t samples = 0;
  const quarn_package::CycleSample* first = nullptr;
  std::uint32_t first_tile = 0;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      ++samples;
      if (sample.end_cycle >= sample.start_cycle) continue;
      // The post-increment makes this true for the first such sample only. `first` points into
      // `report` and is read only when `backwards` is above 0, so it is not null there.
      if (backwards++ == 0) {
        first = &sample;
        first_tile = tile.physical_tile;
      }
    }
  }
  if (backwards > 0) {
    warnings.push_back(source + ": warning: " + std::to_string(backwards) + " of " + std::to_string(samples) +
                       " samples end before they start (first: physical tile " + std::to_string(first_tile) +
                       ", step " + std::to_string(first->step.local_index) + ", cycles " +
                       std::to_string(first->start_cycle) + ".." + std::to_string(first->end_cycle) +
                       "); they are read as a wrapped counter - is this the buffer of this layout?");
  }
  // The end of the last tile's timestamps, by the layout's encoding.
  std::uint64_t end = layout.output_offset;
  for (const auto& tile : layout.tiles) {
    const std::uint64_t steps = tile.steps.size();
    // Three steps take 4 * (3 + 1) = 16 bytes with boundary samples and 8 * 3 = 24 without.
    const std::uint64_t size = tile.boundary_samples ? 4 * (steps + 1) : 8 * steps;
    // Taking the maximum makes the order of the tiles irrelevant; without tiles the end stays at
    // `output_offset`.
    end = std::max(end, layout.output_offset + tile.file_offset + size);
  }
  // The test also keeps the unsigned subtraction below from wrapping.
  if (buffer_bytes > end) {
    warnings.push_back(source + ": warning: " + std::to_string(buffer_bytes) + " bytes, " +
                       std::to_string(buffer_bytes - end) + " more than the layout's " + std::to_string(end) +
                       " - is this the buffer of this layout?");
  }
  return warnings;
}

}  // namespace quarn_inspect
