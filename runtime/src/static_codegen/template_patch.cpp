/*
 * Lays out the record rows of a template's instances in 32-bit address space. One record area,
 * split into two halves, comes first, followed by one patch per row that holds the slots changed
 * since the row before. The layout step builds each patch, measures its storage and moves a single
 * cursor past it, so every address depends on the sizes placed earlier. Addresses that leave 32
 * bits come back as `DoesNotFit`, while rows of unequal length throw.
 */
#include "quarn/runtime/static_codegen/template_patch.hpp"

#include <limits>
#include <optional>

#include "quarn/runtime/address.hpp"

namespace quarn_runtime::static_codegen {

namespace {

// Slots are keyed by 16-bit numbers, so the highest is 65535 and a record holds at most 65536
// words.
constexpr std::uint64_t MAX_RECORD_WORDS = std::uint64_t{std::numeric_limits<std::uint16_t>::max()} + 1;
constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr const char* INTEGER_CONVERSION = "out of range integral type conversion attempted";
constexpr const char* RECORD_ADDRESS_OVERFLOW = "static template record address overflow";
constexpr const char* PATCH_SIZE_OVERFLOW = "static template patch size overflow";
constexpr const char* PATCH_ADDRESS_OVERFLOW = "static template patch address overflow";

// Rounds up from the remainder instead of adding divisor - 1 first, which could wrap for large
// values.
std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

// `cursor` + `bytes` when the sum stays in 32 bits.
std::optional<std::uint32_t> advance(std::uint32_t cursor, std::uint64_t bytes) {
  const std::uint64_t end = std::uint64_t{cursor} + bytes;
  if (end > U32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(end);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const StaticTemplatePatchValue& value) {
  if (const auto* delta = std::get_if<StaticTemplatePatchValue::Delta>(&value.value)) {
    return out << "Delta(" << delta->delta << ")";
  }
  return out << "Word(" << std::get<StaticTemplatePatchValue::Word>(value.value).word << ")";
}

// A non-empty patch takes two words per started group of 32 slots, one word per pair of deltas and
// one per full word. For 40 slots, 3 deltas and 1 full word that is 2 * 2 + 2 + 1 = 7.
std::uint64_t template_patch_storage_words(std::uint64_t record_words, const StaticTemplatePatch& patch) {
  if (patch.empty()) return 0;
  std::uint64_t narrow = 0;
  std::uint64_t wide = 0;
  for (const auto& [slot, change] : patch) {
    if (std::holds_alternative<StaticTemplatePatchValue::Delta>(change.value)) {
      ++narrow;
    } else {
      ++wide;
    }
  }
  return 2 * ceil_div(record_words, 32) + ceil_div(narrow, 2) + wide;
}

StaticTemplatePatch template_patch(const std::vector<StaticTemplateRecordWord>& previous,
                                   const std::vector<StaticTemplateRecordWord>& next) {
  if (previous.size() != next.size()) throw InternalError("template records differ in length");
  if (previous.size() > MAX_RECORD_WORDS) throw InternalError("template record exceeds 65536 slots");
  StaticTemplatePatch patch;
  for (std::size_t slot = 0; slot < previous.size(); ++slot) {
    if (previous[slot] == next[slot]) continue;
    const auto* old_value = std::get_if<StaticTemplateRecordWord::Value>(&previous[slot].value);
    const auto* new_value = std::get_if<StaticTemplateRecordWord::Value>(&next[slot].value);
    if (old_value != nullptr && new_value != nullptr) {
      // Widened to signed 64 bits, because the difference of two unsigned 32-bit values can be
      // negative or exceed 32 signed bits. 100 to 90 becomes Delta(-10); 0 to 40000 passes 32767
      // and falls through to a full word, as does a change involving a symbol.
      const std::int64_t delta = std::int64_t{new_value->value} - std::int64_t{old_value->value};
      if (delta >= std::numeric_limits<std::int16_t>::min() &&
          delta <= std::numeric_limits<std::int16_t>::max()) {
        patch.emplace_back(static_cast<std::uint16_t>(slot),
                           StaticTemplatePatchValue::Delta{static_cast<std::int16_t>(delta)});
        continue;
      }
    }
    patch.emplace_back(static_cast<std::uint16_t>(slot), StaticTemplatePatchValue::Word{next[slot]});
  }
  return patch;
}

Result<TemplateRecordLayout> layout_template_records(
    const std::vector<std::vector<StaticTemplateRecordWord>>& rows, std::uint32_t cursor) {
  const std::uint64_t record_words = rows.empty() ? 0 : rows.front().size();
  for (const auto& row : rows) {
    if (row.size() != record_words) throw InternalError("template records differ in length");
  }
  if (record_words > MAX_RECORD_WORDS) return fail(ErrorKind::DoesNotFit, INTEGER_CONVERSION);

  TemplateRecordLayout layout;
  // The first half takes the odd word: 5 words split into 3 and 2. The largest record gives 32768,
  // which still fits in 16 bits.
  layout.record_split = static_cast<std::uint16_t>(ceil_div(record_words, 2));

  auto aligned = checked_align_up(cursor, 4);
  if (!aligned) return fail(ErrorKind::DoesNotFit, RECORD_ADDRESS_OVERFLOW);
  layout.primary_address = *aligned;
  auto end = advance(*aligned, 4 * std::uint64_t{layout.record_split});
  if (!end) return fail(ErrorKind::DoesNotFit, RECORD_ADDRESS_OVERFLOW);

  aligned = checked_align_up(*end, 4);
  if (!aligned) return fail(ErrorKind::DoesNotFit, RECORD_ADDRESS_OVERFLOW);
  layout.secondary_address = *aligned;
  end = advance(*aligned, 4 * (record_words - layout.record_split));
  if (!end) return fail(ErrorKind::DoesNotFit, RECORD_ADDRESS_OVERFLOW);
  cursor = *end;

  layout.patches.reserve(rows.size());
  layout.patch_addresses.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Row 0 has no predecessor, so its patch is empty and takes no storage; the patch address of
    // row 1 is then the same as that of row 0.
    StaticTemplatePatch patch = i == 0 ? StaticTemplatePatch{} : template_patch(rows[i - 1], rows[i]);
    aligned = checked_align_up(cursor, 4);
    if (!aligned) return fail(ErrorKind::DoesNotFit, PATCH_ADDRESS_OVERFLOW);
    layout.patch_addresses.push_back(*aligned);
    const std::uint64_t words = template_patch_storage_words(record_words, patch);
    if (words > U32_MAX) return fail(ErrorKind::DoesNotFit, INTEGER_CONVERSION);
    const std::uint64_t size = 4 * words;
    if (size > U32_MAX) return fail(ErrorKind::DoesNotFit, PATCH_SIZE_OVERFLOW);
    end = advance(*aligned, size);
    if (!end) return fail(ErrorKind::DoesNotFit, PATCH_ADDRESS_OVERFLOW);
    cursor = *end;
    layout.patches.push_back(std::move(patch));
  }
  // The first address after the last patch, or after the record area when there are no rows.
  layout.cursor = cursor;
  return layout;
}

}  // namespace quarn_runtime::static_codegen
