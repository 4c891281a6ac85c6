/*
 * Stores the words that differ between template instances as columns, one slot across all rows,
 * and hands back the cheapest reference it finds to each. Uniform columns become constants or
 * shared words and take no slot. Others are looked up among the stored columns, and numeric ones
 * may also be expressed as an earlier column plus an offset, before a new slot is added. The
 * lookup maps mirror `rows` and `shared`, so each new entry must be recorded in both.
 */
#include "quarn/runtime/static_codegen/template_records.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace quarn_runtime::static_codegen {

namespace {

constexpr std::uint64_t MAX_SLOTS = std::uint64_t{std::numeric_limits<std::uint16_t>::max()} + 1;
constexpr const char* INTEGER_CONVERSION = "out of range integral type conversion attempted";

// Mixes one 64-bit value into a running hash (a 64-bit finaliser applied to the
// sum, so equal lists in another order hash differently).
std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
  std::uint64_t x = hash ^ (value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2));
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

std::uint64_t hash_word(const StaticTemplateRecordWord& word) {
  if (const auto* value = std::get_if<StaticTemplateRecordWord::Value>(&word.value)) {
    // The seeds 0 and 1 keep the two kinds of word apart, so a number and a symbol whose name
    // hashes to that number are not mixed from the same input.
    return mix(0, value->value);
  }
  const auto& symbol = std::get<StaticTemplateRecordWord::Symbol>(word.value);
  return mix(1, static_cast<std::uint64_t>(std::hash<std::string>{}(symbol.name)));
}

[[noreturn]] void column_length_mismatch() {
  throw InternalError("template record column length does not match the instance count");
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const TemplateValue& value) {
  if (const auto* constant = std::get_if<TemplateValue::Constant>(&value.value)) {
    return out << "Constant(" << constant->value << ")";
  }
  if (const auto* record = std::get_if<TemplateValue::Record>(&value.value)) {
    return out << "Record(" << record->slot << ")";
  }
  if (const auto* offset = std::get_if<TemplateValue::RecordOffset>(&value.value)) {
    return out << "RecordOffset { slot: " << offset->slot << ", offset: " << offset->offset << " }";
  }
  return out << "Shared(" << std::get<TemplateValue::Shared>(value.value).index << ")";
}

std::ostream& operator<<(std::ostream& out, const StaticTemplateRecordWord& word) {
  if (const auto* value = std::get_if<StaticTemplateRecordWord::Value>(&word.value)) {
    return out << "Value(" << value->value << ")";
  }
  return out << "Symbol(" << std::get<StaticTemplateRecordWord::Symbol>(word.value).name << ")";
}

std::size_t RecordWordColumnHash::operator()(
    const std::vector<StaticTemplateRecordWord>& column) const noexcept {
  // Starting from the length makes the column size part of the hash as well as its contents.
  std::uint64_t hash = column.size();
  for (const auto& word : column) hash = mix(hash, hash_word(word));
  return static_cast<std::size_t>(hash);
}

std::size_t AffineShapeHash::operator()(const std::vector<std::int64_t>& shape) const noexcept {
  std::uint64_t hash = shape.size();
  for (std::int64_t value : shape) hash = mix(hash, static_cast<std::uint64_t>(value));
  return static_cast<std::size_t>(hash);
}

// Creates one empty row per instance; the row count then fixes the length that each column must
// have.
TemplateRecords::TemplateRecords(std::uint64_t instances) : rows(static_cast<std::size_t>(instances)) {}

Result<std::uint16_t> TemplateRecords::push_column(std::vector<StaticTemplateRecordWord> words) {
  if (words.size() != rows.size()) column_length_mismatch();
  // The rows grow together, so the width of the first is the next free slot. The limit is tested
  // before any push, so a refusal leaves the rows equally long.
  const std::uint64_t slot = rows.empty() ? 0 : rows.front().size();
  if (slot >= MAX_SLOTS) return fail(ErrorKind::DoesNotFit, INTEGER_CONVERSION);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].push_back(std::move(words[i]));
  return static_cast<std::uint16_t>(slot);
}

Result<TemplateValue> TemplateRecords::share(StaticTemplateRecordWord word) {
  // The lookup precedes the limit test, so a word already present can still be shared when the
  // table is full.
  if (auto found = shared_values.find(word); found != shared_values.end()) {
    return TemplateValue::Shared{found->second};
  }
  if (shared.size() >= MAX_SLOTS) return fail(ErrorKind::DoesNotFit, INTEGER_CONVERSION);
  const auto index = static_cast<std::uint16_t>(shared.size());
  shared.push_back(word);
  shared_values.emplace(std::move(word), index);
  return TemplateValue::Shared{index};
}

Result<TemplateValue> TemplateRecords::words(std::vector<StaticTemplateRecordWord> words) {
  if (words.empty() || words.size() != rows.size()) column_length_mismatch();
  // Finding no unequal neighbours means the whole column is one word. It is shared even when it is
  // a small number, whereas `values` turns such a number into a constant.
  if (std::adjacent_find(words.begin(), words.end(), std::not_equal_to<>{}) == words.end()) {
    return share(std::move(words.front()));
  }
  if (auto found = columns.find(words); found != columns.end()) return TemplateValue::Record{found->second};
  // Pushes a copy, because the original is moved into `columns` as the key below. The column is
  // not entered in `affine_columns`, so later numeric columns can match it exactly but not by
  // offset.
  auto slot = push_column(words);
  if (!slot) return std::unexpected(slot.error());
  columns.emplace(std::move(words), *slot);
  return TemplateValue::Record{*slot};
}

Result<TemplateValue> TemplateRecords::values(std::vector<std::uint32_t> values) {
  if (values.empty() || values.size() != rows.size()) column_length_mismatch();
  const std::uint32_t first = values.front();
  if (std::adjacent_find(values.begin(), values.end(), std::not_equal_to<>{}) == values.end()) {
    if (first < TEMPLATE_CONSTANT_LIMIT) return TemplateValue::Constant{first};
    return share(StaticTemplateRecordWord::Value{first});
  }

  std::vector<StaticTemplateRecordWord> column;
  column.reserve(values.size());
  for (std::uint32_t value : values) column.emplace_back(StaticTemplateRecordWord::Value{value});
  // An exact match is tried before an offset, since a plain record reference needs no addition.
  if (auto found = columns.find(column); found != columns.end()) return TemplateValue::Record{found->second};

  std::vector<std::int64_t> shape;
  shape.reserve(values.size());
  // Differences from the first value identify columns that vary alike. 10, 14, 18 and 110, 114,
  // 118 both give 0, 4, 8, so with three instances the second becomes the slot of the first plus
  // offset 100.
  for (std::uint32_t value : values) shape.push_back(std::int64_t{value} - std::int64_t{first});
  auto affine = affine_columns.find(shape);
  if (affine != affine_columns.end()) {
    const auto [slot, previous_first] = affine->second;
    const std::int64_t offset = std::int64_t{first} - std::int64_t{previous_first};
    if (offset >= std::numeric_limits<std::int32_t>::min() &&
        offset <= std::numeric_limits<std::int32_t>::max() &&
        add_immediate_steps(static_cast<std::int32_t>(offset)) < rows.size()) {
      return TemplateValue::RecordOffset{slot, static_cast<std::int32_t>(offset)};
    }
  }

  auto slot = push_column(column);
  if (!slot) return std::unexpected(slot.error());
  columns.emplace(std::move(column), *slot);
  if (affine != affine_columns.end()) {
    // Later columns of this shape are measured from the newest one; the older column can still be
    // found by exact match.
    affine->second = {*slot, first};
  } else {
    affine_columns.emplace(std::move(shape), std::pair{*slot, first});
  }
  return TemplateValue::Record{*slot};
}

std::uint64_t TemplateRecords::add_immediate_steps(std::int32_t offset) {
  // Divides rounding up by the reach of a signed 16-bit immediate, 32767 upwards and 32768
  // downwards: 32768 takes 2 steps, -32768 takes 1.
  if (offset >= 0) return (static_cast<std::uint64_t>(offset) + 0x7FFE) / 0x7FFF;
  // Widened before negation, because the lowest 32-bit value has no positive counterpart in 32
  // bits.
  const auto magnitude = static_cast<std::uint64_t>(-std::int64_t{offset});
  return (magnitude + 0x7FFF) / 0x8000;
}

}  // namespace quarn_runtime::static_codegen

std::size_t std::hash<quarn_runtime::static_codegen::StaticTemplateRecordWord>::operator()(
    const quarn_runtime::static_codegen::StaticTemplateRecordWord& word) const noexcept {
  return static_cast<std::size_t>(quarn_runtime::static_codegen::hash_word(word));
}
