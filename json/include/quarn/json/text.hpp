// The text form of JSON documents: parsing a document, and writing one.
//
// Writing is deterministic and diff-friendly: objects are indented two spaces
// with one member per line, arrays of plain values (numbers, strings, booleans,
// null) and objects of plain values that fit in 100 characters stay on one
// line, and values nested `inline_depth` levels deep or more are written on
// one line (a trace writes one event per line this way). Strings with invalid
// UTF-8 have the bad bytes replaced, never rejected.
//
// Reading returns errors as values, each one line: a syntax error is
// "parse error at line L, column C: <reason>", a value that breaks a rule of
// the form is "<json path>: <problem>" (see codec.hpp). Callers that read a
// file put its name in front. Text of the document that a message quotes (a
// member name, the token the parser stopped at) is cut after
// `quarn_support::QUOTE_LIMIT` (200) bytes and the cut marked
// ("...[cut, 52428800 bytes]").
//
// Reading takes time and memory linear in the text and uses no recursion:
// arrays and objects may nest `MAX_JSON_DEPTH` levels deep (the document's
// outermost value is level 1); a deeper one is the error "<path>: nesting
// deeper than 512 levels". Records never nest more than a few levels, so the
// limit only stops documents made to exhaust the stack of whatever walks them.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <istream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/json/codec.hpp"
#include "quarn/json/writer.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_json {

// The deepest nesting of arrays and objects `parse_json` accepts.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// The document text of `json` in the form above, with its final line break.
// Never fails (invalid UTF-8 in strings is replaced).
std::string format_json(const Json& json, std::size_t inline_depth = ALL_LEVELS);

// The JSON value of a whole document text, a new value that refers to nothing
// in `text`. Fails with "parse error at line L, column C: <reason>" for text
// that is not one JSON document.
[[nodiscard]] quarn_runtime::Result<Json> parse_json(std::string_view text);

// A record of type T from a whole document text, a new value that refers to
// nothing in `text`. Fails with the errors of `parse_json`, then those of
// `from_json` ("<json path>: <problem>").
template <class T>
[[nodiscard]] quarn_runtime::Result<T> read_document(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return std::unexpected(std::move(json.error()));
  return from_json<T>(*json);
}

// What a reader leaves out of a document it parses: each pattern names values
// by their path from the root object, as member names joined by '.', where a
// name followed by "[]" stands for every element of the array it holds
// ("tiles[].samples[].step.metadata"). The value a pattern names is read (its
// syntax and nesting are checked as everywhere) but kept empty: a string as
// "", an array as [] and an object as {}; a number, boolean or null stays as
// it is. A last part of the form "name[N:]" instead keeps only the first N
// elements of that array and drops the others. A reader that needs a few
// members of a large document builds only those: the others cost their
// parsing, not their values. Duplicate member names inside a value left out
// are not reported. Patterns are written by the program, not read from input:
// one outside this form throws `InternalError`.
struct JsonPrune {
  std::vector<std::string> patterns{};
};

// `parse_json` of a document read from `in` in pieces as it is parsed (the
// text is never held whole), leaving out what `prune` names. Errors of the
// stream itself are the stream's (an exception its buffer throws passes
// through).
[[nodiscard]] quarn_runtime::Result<Json> parse_json(std::istream& in, const JsonPrune& prune = {});

// Takes each element of a streamed array with its index; a message stops the
// parse with that error.
using ElementHandler = std::function<std::optional<std::string>(std::size_t, Json&&)>;

// `parse_json` that hands each element of the root object's member `member`
// (when that is an array) to `element` as soon as it is read, instead of
// keeping it: the value returned holds that member as an empty array. So a
// document of many large elements is never held whole as a JSON value. Fails
// as `parse_json` does, or with the message `element` returns.
[[nodiscard]] quarn_runtime::Result<Json> parse_json_streaming(std::string_view text, std::string_view member,
                                                               const ElementHandler& element);
// The same, reading the document from `in` in pieces, leaving out what
// `prune` names (see `JsonPrune`).
[[nodiscard]] quarn_runtime::Result<Json> parse_json_streaming(std::istream& in, std::string_view member,
                                                               const ElementHandler& element,
                                                               const JsonPrune& prune = {});

// A record whose `tiles` is a vector.
template <class T>
concept TiledRecord = requires(T record) {
  typename decltype(T::tiles)::value_type;
  requires std::same_as<decltype(T::tiles), std::vector<typename decltype(T::tiles)::value_type>>;
};

namespace json_detail {
// `read_document_by_tiles` over `parse(element handler)`, which streams the
// root member "tiles" of its document through that handler.
template <TiledRecord T, class Parse>
[[nodiscard]] quarn_runtime::Result<T> read_tiles_with(const Parse& parse) {
  using Tile = typename decltype(T::tiles)::value_type;
  std::vector<Tile> tiles;
  const JsonPath root;
  const JsonPath list = root.field("tiles");
  // The first broken tile is reported once the whole text has parsed, so
  // that a syntax error anywhere comes first, as from `read_document`.
  std::optional<std::string> broken;
  const ElementHandler handler = [&](std::size_t index, Json&& element) -> std::optional<std::string> {
    if (broken) return std::nullopt;
    Tile tile{};
    try {
      read_json(element, list.index(index), tile);
    } catch (const JsonInputError& error) {
      broken = error.what();
      return std::nullopt;
    }
    tiles.push_back(std::move(tile));
    return std::nullopt;
  };
  auto json = parse(handler);
  if (!json) return std::unexpected(std::move(json.error()));
  if (broken) return quarn_runtime::fail(*broken);
  auto value = from_json<T>(*json);
  if (value) value->tiles = std::move(tiles);
  return value;
}
}  // namespace json_detail

// `read_document` for a record with a `tiles` vector (a whole-chip report,
// layout or profile is thousands of tiles): each tile's record is made as soon
// as its part of the text is parsed, so the document is never held whole as a
// JSON value. The same record as `read_document` and the same messages, except
// that of several broken values a broken tile is reported before a broken
// member of the record itself (a syntax error still comes first).
template <TiledRecord T>
[[nodiscard]] quarn_runtime::Result<T> read_document_by_tiles(std::string_view text) {
  return json_detail::read_tiles_with<T>(
      [&](const ElementHandler& handler) { return parse_json_streaming(text, "tiles", handler); });
}

// The same, reading the document from `in` in pieces (neither its text nor its
// JSON value is ever held whole). Values `prune` names are read as empty
// values (see `JsonPrune`): the record then holds their members' defaults.
template <TiledRecord T>
[[nodiscard]] quarn_runtime::Result<T> read_document_by_tiles(std::istream& in, const JsonPrune& prune = {}) {
  return json_detail::read_tiles_with<T>(
      [&](const ElementHandler& handler) { return parse_json_streaming(in, "tiles", handler, prune); });
}

// The text of a record as a document: `format_json(write_json(value))`,
// written straight from the record (writer.hpp). Never fails.
template <class T>
std::string write_document(const T& value, std::size_t inline_depth = ALL_LEVELS) {
  return document_text(value, inline_depth);
}

}  // namespace quarn_json
