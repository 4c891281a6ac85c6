// Template operand values and the per-template record table.
//
// A static template runs one shared step sequence once per instance. Where the
// instances differ, a template operand reads its value from the instance's
// record (a short list of words rewritten between instances) or from the
// template's shared word list. `TemplateRecords` collects those records column
// by column while a template is planned: every operand hands over one value per
// instance and gets back the `TemplateValue` the template step stores.
//
// Invariants of a `TemplateRecords` that callers rely on:
// - every row has the same length; a word's position in a row is its slot, and
//   slots run densely from 0 (at most 65536 of them);
// - for every entry of `columns`, row i holds word i of that column at the
//   entry's slot, so an identical column is stored once;
// - every slot named in `affine_columns` holds a column of `Value` words, and
//   the entry for a shape is the most recent column of that shape;
// - `shared_values` maps exactly the words of `shared` to their positions (no
//   word is stored twice; at most 65536 words);
// - a call that fails leaves the table unchanged.
//
// Contract: `words` and `values` take one entry per instance (never an empty
// list) and `push_column` one word per instance; a list of another length is
// a caller bug and throws `InternalError`. A table of 0 instances has no rows,
// so its record length is 0 and `push_column` of an empty list returns slot 0.
//
// Cost: each call is linear in the number of instances; a column is found by
// hashing it as a whole list (variant and payload of every word, or every
// `i64` of an affine shape), never by searching earlier columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/runtime/error.hpp"

namespace quarn_runtime::static_codegen {

namespace template_value {
// The payload itself, for every instance; always below `TEMPLATE_CONSTANT_LIMIT`.
struct Constant {
  std::uint32_t value = 0;
  bool operator==(const Constant&) const = default;
};
// Word `slot` of the instance's record.
struct Record {
  std::uint16_t slot = 0;
  bool operator==(const Record&) const = default;
};
// Word `slot` of the instance's record plus `offset`, added by the template code
// with `TemplateRecords::add_immediate_steps(offset)` add-immediate instructions.
struct RecordOffset {
  std::uint16_t slot = 0;
  std::int32_t offset = 0;
  bool operator==(const RecordOffset&) const = default;
};
// Word `index` of the template's shared word list.
struct Shared {
  std::uint16_t index = 0;
  bool operator==(const Shared&) const = default;
};
}  // namespace template_value

// Where one operand of a template step takes its value from.
struct TemplateValue {
  using Constant = template_value::Constant;
  using Record = template_value::Record;
  using RecordOffset = template_value::RecordOffset;
  using Shared = template_value::Shared;
  std::variant<Constant, Record, RecordOffset, Shared> value;

  TemplateValue() = default;
  TemplateValue(Constant alternative) : value(alternative) {}
  TemplateValue(Record alternative) : value(alternative) {}
  TemplateValue(RecordOffset alternative) : value(alternative) {}
  TemplateValue(Shared alternative) : value(alternative) {}
  bool operator==(const TemplateValue&) const = default;
};

// Uniform values at or above this limit (2^20) become shared words, not constants.
inline constexpr std::uint32_t TEMPLATE_CONSTANT_LIMIT = 0x100000;

// "Constant(16)", "Record(3)", "RecordOffset { slot: 0, offset: -1 }", "Shared(0)".
std::ostream& operator<<(std::ostream& out, const TemplateValue& value);

namespace static_template_record_word {
// A plain 32-bit word.
struct Value {
  std::uint32_t value = 0;
  bool operator==(const Value&) const = default;
};
// The address of the named code symbol, resolved by whoever links the tile image.
struct Symbol {
  std::string name;
  bool operator==(const Symbol&) const = default;
};
}  // namespace static_template_record_word

// One word of a record or of a template's shared list. Equal when variant and
// payload are equal; hashes over both (`std::hash` below).
struct StaticTemplateRecordWord {
  using Value = static_template_record_word::Value;
  using Symbol = static_template_record_word::Symbol;
  std::variant<Value, Symbol> value;

  StaticTemplateRecordWord() = default;
  StaticTemplateRecordWord(Value alternative) : value(alternative) {}
  StaticTemplateRecordWord(Symbol alternative) : value(std::move(alternative)) {}
  bool operator==(const StaticTemplateRecordWord&) const = default;
};

// "Value(4096)", "Symbol(quarn_stack_add_f16)".
std::ostream& operator<<(std::ostream& out, const StaticTemplateRecordWord& word);

}  // namespace quarn_runtime::static_codegen

template <>
struct std::hash<quarn_runtime::static_codegen::StaticTemplateRecordWord> {
  std::size_t operator()(const quarn_runtime::static_codegen::StaticTemplateRecordWord& word) const noexcept;
};

namespace quarn_runtime::static_codegen {

// Hashes a whole column of record words (variant and payload of each, in order).
struct RecordWordColumnHash {
  std::size_t operator()(const std::vector<StaticTemplateRecordWord>& column) const noexcept;
};

// Hashes a whole affine shape (every value minus the column's first value).
struct AffineShapeHash {
  std::size_t operator()(const std::vector<std::int64_t>& shape) const noexcept;
};

// The record table of one template being planned.
struct TemplateRecords {
  // One record per instance, in instance order; all of equal length.
  std::vector<std::vector<StaticTemplateRecordWord>> rows;
  // A whole column (one word per instance) to the slot that holds it.
  std::unordered_map<std::vector<StaticTemplateRecordWord>, std::uint16_t, RecordWordColumnHash> columns;
  // A numeric column's shape to (slot, first value) of the most recent column
  // with that shape.
  std::unordered_map<std::vector<std::int64_t>, std::pair<std::uint16_t, std::uint32_t>, AffineShapeHash>
      affine_columns;
  // The shared word list; a word's position is its `Shared` index.
  std::vector<StaticTemplateRecordWord> shared;
  // Interning table of `shared`: word to index.
  std::unordered_map<StaticTemplateRecordWord, std::uint16_t> shared_values;

  // An empty table with `instances` empty rows.
  explicit TemplateRecords(std::uint64_t instances);

  // Appends `words[i]` to row i and returns the new slot (the row length
  // before). Does not intern the column. Fails, changing nothing, with
  // "out of range integral type conversion attempted" (kind `DoesNotFit`)
  // when the rows already hold 65536 words.
  [[nodiscard]] Result<std::uint16_t> push_column(std::vector<StaticTemplateRecordWord> words);

  // `Shared(index)` of `word`, appending it to `shared` unless it is there.
  // Fails, changing nothing, with the integer-conversion message (kind
  // `DoesNotFit`) when a new index would not fit in 16 bits.
  [[nodiscard]] Result<TemplateValue> share(StaticTemplateRecordWord word);

  // A column of arbitrary words: a uniform column is shared (never a
  // constant), an interned column reuses its slot, anything else becomes a new
  // interned column. Never touches `affine_columns`.
  [[nodiscard]] Result<TemplateValue> words(std::vector<StaticTemplateRecordWord> words);

  // A numeric column: a uniform value becomes `Constant` below 2^20 and a
  // shared word otherwise; an interned column reuses its slot; a column that
  // equals the most recent column of its shape plus an `i32` offset reuses
  // that slot when the add-immediate instructions are strictly fewer than the
  // instances; anything else becomes a new column.
  [[nodiscard]] Result<TemplateValue> values(std::vector<std::uint32_t> values);

  // Add-immediate instructions (signed 16-bit immediates) needed to add
  // `offset`: ceil(offset / 32767) for offset >= 0, ceil(-offset / 32768) below.
  static std::uint64_t add_immediate_steps(std::int32_t offset);

  bool operator==(const TemplateRecords&) const = default;
};

}  // namespace quarn_runtime::static_codegen
