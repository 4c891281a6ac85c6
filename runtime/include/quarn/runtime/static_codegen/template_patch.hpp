// Template patches and the record layout of one static template.
//
// All instances of a template read their record from one record area. It
// starts out holding record 0; before instance i (i >= 1) runs, patch i turns
// record i - 1 into record i. A patch lists, in ascending slot order, only the
// slots whose word changes, each as a signed 16-bit `Delta` to a numeric word
// (when both words are `Value`s and their difference, taken in 64 bits, fits)
// or as the whole new `Word`. Patch 0 is always empty.
//
// The record area is split in two parts placed one after the other: the
// primary part holds slots 0 .. record_split - 1 with record_split =
// ceil(record_words / 2), the secondary part the rest. Then come the patches of
// instances 0, 1, ..., each at a multiple of 4.
//
// Cursor rule: the cursor is aligned up to a multiple of 4 before anything is
// placed; every placed size is a whole number of words, so only that first
// alignment can move it. A cursor above 0xFFFFFFFC cannot be aligned within 32
// bits and fails with "static template record address overflow", the message
// of the stage that aligns it.
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/runtime/error.hpp"
#include "quarn/runtime/static_codegen/template_records.hpp"

namespace quarn_runtime::static_codegen {

namespace static_template_patch_value {
// new value = old value + delta (a narrow entry, two per stored word).
struct Delta {
  std::int16_t delta = 0;
  bool operator==(const Delta&) const = default;
};
// The slot's new word, stored whole (a wide entry).
struct Word {
  StaticTemplateRecordWord word;
  bool operator==(const Word&) const = default;
};
}  // namespace static_template_patch_value

struct StaticTemplatePatchValue {
  using Delta = static_template_patch_value::Delta;
  using Word = static_template_patch_value::Word;
  std::variant<Delta, Word> value;

  StaticTemplatePatchValue() = default;
  StaticTemplatePatchValue(Delta alternative) : value(alternative) {}
  StaticTemplatePatchValue(Word alternative) : value(std::move(alternative)) {}
  bool operator==(const StaticTemplatePatchValue&) const = default;
};

// "Delta(-1)", "Word(Value(0))".
std::ostream& operator<<(std::ostream& out, const StaticTemplatePatchValue& value);

// (slot, change) pairs in ascending slot order, each slot at most once.
using StaticTemplatePatch = std::vector<std::pair<std::uint16_t, StaticTemplatePatchValue>>;

// Words a patch occupies in tile memory: 0 for an empty patch; otherwise two
// header words per started group of 32 record slots, plus one word per two
// deltas (rounded up), plus one word per whole word. Never fails.
std::uint64_t template_patch_storage_words(std::uint64_t record_words, const StaticTemplatePatch& patch);

// The patch that turns `previous` into `next` (rows of equal length, at most
// 65536 words; otherwise `InternalError`).
StaticTemplatePatch template_patch(const std::vector<StaticTemplateRecordWord>& previous,
                                   const std::vector<StaticTemplateRecordWord>& next);

// Where one template's records and patches go.
struct TemplateRecordLayout {
  std::uint16_t record_split = 0;
  std::uint32_t primary_address = 0;
  std::uint32_t secondary_address = 0;
  std::vector<StaticTemplatePatch> patches;    // one per instance; the first is empty
  std::vector<std::uint32_t> patch_addresses;  // one per instance
  std::uint32_t cursor = 0;                    // the end of the last patch
  bool operator==(const TemplateRecordLayout&) const = default;
};

// Derives the patches of `rows` (one record per instance, all of equal length)
// and lays records and patches out from `cursor`.
//
// Errors, in the order checked, all of kind `DoesNotFit`:
// - "out of range integral type conversion attempted": the rows are longer
//   than 65536 words (slots are 16-bit; checked before anything is placed), or
//   a patch's word count does not fit in 32 bits;
// - "static template record address overflow": the cursor cannot be aligned,
//   or a record part would end beyond the 32-bit address range;
// - "static template patch size overflow": 4 x a patch's word count does not
//   fit in 32 bits;
// - "static template patch address overflow": a patch would end beyond the
//   32-bit address range.
// With at most 65536 record words a patch takes at most 69632 words, so the
// two patch size errors guard only against a change of these limits.
// Rows of different lengths are a caller bug and throw `InternalError`.
[[nodiscard]] Result<TemplateRecordLayout> layout_template_records(
    const std::vector<std::vector<StaticTemplateRecordWord>>& rows, std::uint32_t cursor);

}  // namespace quarn_runtime::static_codegen
