/*
 * Turns a chain of path steps into readable text, builds input errors from it, and converts
 * exchange rows to and from JSON arrays. A path is rendered only when its text is asked for, which
 * the error constructor does at once, so the error keeps its own copy. The shape checks throw that
 * error and otherwise hand back the value they were given.
 */
#include "quarn/json/codec.hpp"

#include <memory>

#include "quarn/support/text.hpp"

namespace quarn_json {

namespace {

bool plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) return false;
  }
  return true;
}

}  // namespace

// Recurses to the parent first, so steps come out from the root down: field `tiles`, index 3,
// field `name` gives `tiles[3].name`.
void JsonPath::append_to(std::string& out) const {
  if (parent_ != nullptr) parent_->append_to(out);
  switch (kind_) {
    case Kind::Root:
      break;
    case Kind::Field:
      // An empty name or one with a dot or non-ASCII byte goes to the quoted form, so it can't be
      // mistaken for several steps.
      if (plain_identifier(name_) && name_.size() <= quarn_support::QUOTE_LIMIT) {
        if (!out.empty()) out += '.';
        out += name_;
      } else {
        // Quoted member name, cut after QUOTE_LIMIT bytes; the quote and
        // backslash are escaped, control characters shown as \u escapes so
        // the path stays on one line.
        out += "[\"";
        for (char c : quarn_support::quoted_cut(name_)) {
          // Where `char` is signed, bytes from 0x80 up are negative and would pass the control
          // character test below without this cast.
          const auto byte = static_cast<unsigned char>(c);
          if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
          } else if (byte < 0x20) {
            out += "\\u00";
            quarn_support::append_hex_byte(out, byte);
          } else {
            out += c;
          }
        }
        out += "\"]";
      }
      break;
    case Kind::Index:
      out += '[';
      out += std::to_string(index_);
      out += ']';
      break;
  }
}

std::string JsonPath::str() const {
  std::string out;
  append_to(out);
  return out;
}

JsonInputError::JsonInputError(const JsonPath& path, std::string problem)
    : path_(path.str()), problem_(std::move(problem)) {
  // Reads the members because `problem` has been moved from; an error at the root has no path, so
  // no ": " prefix.
  text_ = path_.empty() ? problem_ : path_ + ": " + problem_;
}

namespace json_detail {

const Json& require_object(const Json& json, const JsonPath& path) {
  if (!json.is_object()) throw JsonInputError(path, "expected an object");
  return json;
}

const Json& require_array(const Json& json, const JsonPath& path) {
  if (!json.is_array()) throw JsonInputError(path, "expected an array");
  return json;
}

}  // namespace json_detail

// A null row is written as `[]`, the same as a row without words.
Json write_json_special(const quarn_compiler::ExchangeRow& row) {
  Json array = Json::array();
  if (row) {
    for (std::uint32_t word : *row) array.push_back(word);
  }
  return array;
}

// `out` is assigned last, so it keeps its old row if reading the words throws; `[]` gives a
// non-null, empty row.
void read_json_special(const Json& json, const JsonPath& path, quarn_compiler::ExchangeRow& out) {
  std::vector<std::uint32_t> words;
  read_json_special(json, path, words);
  out = std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
}

}  // namespace quarn_json
