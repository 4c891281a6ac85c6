#include "quarn/json/text.hpp"

namespace quarn_json {

namespace {

bool is_container(const Json& json) { return json.is_object() || json.is_array(); }

void append_scalar(const Json& json, std::string& out) {
  out += json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_compact(const Json& json, std::string& out) {
  if (json.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : json.items()) {
      if (!first) out += ", ";
      first = false;
      append_scalar(Json(key), out);
      out += ": ";
      append_compact(value, out);
    }
    out += '}';
  } else if (json.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& value : json) {
      if (!first) out += ", ";
      first = false;
      append_compact(value, out);
    }
    out += ']';
  } else {
    append_scalar(json, out);
  }
}

// Objects of plain values that fit on a short line stay on one line.
constexpr std::size_t SHORT_LINE = 100;

bool all_plain(const Json& json) {
  for (const auto& value : json) {
    if (is_container(value)) return false;
  }
  return true;
}

void append_pretty(const Json& json, std::size_t depth, std::size_t inline_depth, std::string& out) {
  if (!is_container(json) || json.empty() || depth >= inline_depth || (json.is_array() && all_plain(json))) {
    append_compact(json, out);
    return;
  }
  if (all_plain(json)) {
    const std::size_t mark = out.size();
    append_compact(json, out);
    if (out.size() - mark <= SHORT_LINE) return;
    out.resize(mark);
  }
  const std::string indent(2 * (depth + 1), ' ');
  out += json.is_object() ? "{\n" : "[\n";
  bool first = true;
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      append_scalar(Json(key), out);
      out += ": ";
      append_pretty(value, depth + 1, inline_depth, out);
    }
  } else {
    for (const auto& value : json) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      append_pretty(value, depth + 1, inline_depth, out);
    }
  }
  out += '\n';
  out.append(2 * depth, ' ');
  out += json.is_object() ? '}' : ']';
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the tag
// means nothing to a reader. Line breaks are flattened so the message stays on
// one line.
std::string parse_reason(const std::string& what) {
  std::string text = what;
  if (!text.empty() && text[0] == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

quarn_runtime::Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& error) {
    return quarn_runtime::fail(parse_reason(error.what()));
  }
}

std::string format_json(const Json& json, std::size_t inline_depth) {
  std::string out;
  append_pretty(json, 0, inline_depth, out);
  out += '\n';
  return out;
}

}  // namespace quarn_json
