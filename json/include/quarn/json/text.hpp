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

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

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

// The text of a record as a document: `format_json(write_json(value))`,
// written straight from the record (writer.hpp). Never fails.
template <class T>
std::string write_document(const T& value, std::size_t inline_depth = ALL_LEVELS) {
  return document_text(value, inline_depth);
}

}  // namespace quarn_json
