#include "quarn/json/text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quarn/json/writer.hpp"
#include "quarn/support/text.hpp"

namespace quarn_json {

namespace {

using namespace std::string_view_literals;

bool is_container(const Json& json) { return json.is_object() || json.is_array(); }

// A scalar as the JSON library dumps it. Texts, integers and booleans, most of
// what a document holds, are written as the record writer writes them,
// without a temporary string per value; floating-point numbers keep the
// library's shortest round-trip form.
void append_scalar(const Json& json, std::string& out) {
  using json_writer_detail::append_plain;
  switch (json.type()) {
    case Json::value_t::string:
      append_plain(json.get_ref<const std::string&>(), out);
      return;
    case Json::value_t::number_unsigned:
      append_plain(json.get<std::uint64_t>(), out);
      return;
    case Json::value_t::number_integer:
      append_plain(json.get<std::int64_t>(), out);
      return;
    case Json::value_t::boolean:
      append_plain(json.get<bool>(), out);
      return;
    case Json::value_t::null:
      out += "null"sv;
      return;
    default:
      out += json.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

void append_compact(const Json& json, std::string& out) {
  if (json.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : json.items()) {
      if (!first) out += ", "sv;
      first = false;
      append_json_string(key, out);
      out += ": "sv;
      append_compact(value, out);
    }
    out += '}';
  } else if (json.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& value : json) {
      if (!first) out += ", "sv;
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
  out += json.is_object() ? "{\n"sv : "[\n"sv;
  bool first = true;
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      if (!first) out += ",\n"sv;
      first = false;
      out += indent;
      append_json_string(key, out);
      out += ": "sv;
      append_pretty(value, depth + 1, inline_depth, out);
    }
  } else {
    for (const auto& value : json) {
      if (!first) out += ",\n"sv;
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
// one line. The parser ends some messages with the text it read
// ("...; last read: '<text>'", "number overflow parsing '<text>'"), which may
// be megabytes long: that text is cut after `QUOTE_LIMIT` bytes.
std::string parse_reason(const std::string& what) {
  std::string_view text = what;
  if (!text.empty() && text[0] == '[') {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  std::string out;
  std::size_t quoted = std::string_view::npos;
  for (const std::string_view marker : {std::string_view("last read: '"), std::string_view("parsing '")}) {
    if (const auto at = text.find(marker); at != std::string_view::npos) {
      quoted = at + marker.size();
      break;
    }
  }
  const auto close = text.rfind('\'');
  if (quoted != std::string_view::npos && close != std::string_view::npos && close >= quoted) {
    out.append(text.substr(0, quoted));
    out.append(quarn_support::quoted_cut(text.substr(quoted, close - quoted)));
    out.append(text.substr(close));
  } else {
    out.append(text);
  }
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// The patterns of a `JsonPrune` as a tree of member names: the node of a
// value says which of its members or elements are left out.
struct PruneNode {
  std::vector<std::pair<std::string, std::unique_ptr<PruneNode>>> members;
  std::unique_ptr<PruneNode> element;  // every element of an array
  bool hollow = false;                 // the value is kept empty
  std::size_t keep_elements = std::numeric_limits<std::size_t>::max();

  PruneNode* member(std::string_view name) const {
    for (const auto& [member_name, node] : members) {
      if (member_name == name) return node.get();
    }
    return nullptr;
  }
};

std::unique_ptr<PruneNode> prune_tree(const JsonPrune& prune) {
  if (prune.patterns.empty()) return nullptr;
  auto root = std::make_unique<PruneNode>();
  for (const std::string& pattern : prune.patterns) {
    const auto bad = [&pattern] {
      return quarn_runtime::InternalError("JSON prune pattern \"" + pattern +
                                          "\" is not of the form a.b[].c");
    };
    PruneNode* node = root.get();
    std::string_view rest = pattern;
    while (true) {
      const auto dot = rest.find('.');
      std::string_view part = rest.substr(0, dot);
      const bool last = dot == std::string_view::npos;
      // "name", "name[]" or, last, "name[N:]".
      std::optional<std::size_t> keep;
      bool elements = false;
      if (const auto open = part.find('['); open != std::string_view::npos) {
        const std::string_view suffix = part.substr(open);
        part = part.substr(0, open);
        if (suffix == "[]") {
          elements = true;
        } else if (last && suffix.size() > 3 && suffix.ends_with(":]")) {
          std::size_t count = 0;
          for (const char c : suffix.substr(1, suffix.size() - 3)) {
            if (c < '0' || c > '9' || count > 1'000'000'000) throw bad();
            count = count * 10 + static_cast<std::size_t>(c - '0');
          }
          keep = count;
        } else {
          throw bad();
        }
      }
      if (part.empty() || part.find(']') != std::string_view::npos) throw bad();
      PruneNode* child = node->member(part);
      if (child == nullptr) {
        node->members.emplace_back(std::string(part), std::make_unique<PruneNode>());
        child = node->members.back().second.get();
      }
      node = child;
      if (keep) {
        node->keep_elements = std::min(node->keep_elements, *keep);
        break;
      }
      if (elements) {
        if (!node->element) node->element = std::make_unique<PruneNode>();
        node = node->element.get();
      }
      if (last) {
        node->hollow = true;
        break;
      }
      rest.remove_prefix(dot + 1);
    }
  }
  return root;
}

// Builds the value of a document from the parser's events, keeping track of
// where in the document it is, so that what the parser itself would let pass
// or report without a place is reported with the JSON path of the value:
// - a member name that repeats in its object: "<path of the member>:
//   duplicate key" (taken literally, one of the two values would be dropped
//   without a word);
// - a number too large for a double ("1e400"): "<path>: number overflow
//   parsing '1e400'".
// - a container nested deeper than `MAX_JSON_DEPTH`: "<path>: nesting
//   deeper than 512 levels" (the path cut as every quoted value is).
// Syntax errors keep the parser's "parse error at line L, column C: ..."
// message. Members are appended in document order; an object's names are
// compared one by one while it is small and through a hash set once it is
// large, so no document makes the check quadratic.
//
// Nothing here recurses over the document, and no value is copied: an open
// object collects its members in a vector of its own (whose elements move
// when it grows; the object's own members, with their `const` names, would be
// copied, and a deep value with them) and takes them over when it closes.
class DocumentBuilder {
 public:
  // Leaves out what `prune` names (null: nothing).
  explicit DocumentBuilder(Json& root, const PruneNode* prune = nullptr) : root_(root), prune_(prune) {}
  // Hands each element of the root object's member `member` (an array) to
  // `element` once read, instead of keeping it.
  DocumentBuilder(Json& root, std::string_view member, const ElementHandler& element,
                  const PruneNode* prune = nullptr)
      : root_(root), prune_(prune), member_(member), element_(&element) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) { return add(Json(value)); }
  bool string(Json::string_t& value) {
    if (skipping_ == 0 && rule_of_next().hollow) value.clear();
    return add(Json(std::move(value)));
  }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    if (skipping_ > 0) return true;
    Frame& frame = frames_.back();
    const auto& members = frame.members;
    bool repeated = false;
    if (frame.names) {
      repeated = !frame.names->insert(name).second;
    } else if (members.size() < SMALL_OBJECT) {
      repeated = std::any_of(members.begin(), members.end(),
                             [&name](const auto& member) { return member.first == name; });
    } else {
      frame.names = std::make_unique<std::unordered_set<std::string>>();
      for (const auto& member : members) frame.names->insert(member.first);
      repeated = !frame.names->insert(name).second;
    }
    if (repeated) {
      error_ = located(path(&name), "duplicate key");
      return false;
    }
    frame.key = std::move(name);
    frame.has_key = true;
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) {
    const std::string reason = parse_reason(error.what());
    // Syntax errors carry their line and column; other errors (a number out
    // of range) are placed by their path.
    error_ = dynamic_cast<const nlohmann::detail::parse_error*>(&error) != nullptr
                 ? reason
                 : located(path(nullptr), reason);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t SMALL_OBJECT = 16;

  // An open object or array, and for an object its members so far, the name
  // of the member being read (`has_key`) and, once it is large, the set of
  // its names.
  struct Frame {
    Json* value = nullptr;
    std::vector<std::pair<std::string, Json>> members;
    std::string key;
    bool has_key = false;
    std::unique_ptr<std::unordered_set<std::string>> names;
    bool streamed = false;             // an array whose elements are handed over
    std::size_t handed = 0;            // elements of it handed over so far
    std::size_t dropped = 0;           // elements of it left out
    const PruneNode* prune = nullptr;  // what of its members or elements is left out
  };

  // What is left out of the value about to be read at the current position:
  // whether it is dropped, kept empty, and the rule for what it holds.
  struct Rule {
    bool drop = false;
    bool hollow = false;
    const PruneNode* node = nullptr;
  };
  Rule rule_of_next() const {
    if (frames_.empty()) return Rule{false, false, prune_};
    const Frame& frame = frames_.back();
    if (frame.prune == nullptr) return {};
    const PruneNode* node = nullptr;
    if (frame.value->is_array()) {
      if (frame.value->size() + frame.handed + frame.dropped >= frame.prune->keep_elements) return Rule{true};
      node = frame.prune->element.get();
    } else if (frame.has_key) {
      node = frame.prune->member(frame.key);
    }
    return node == nullptr ? Rule{} : Rule{false, node->hollow, node};
  }

  // Places a value at the current position: the root, the next element of
  // the open array, or the member named by the last key of the open object.
  Json* place(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.value->is_array()) {
      frame.value->push_back(std::move(value));
      return &frame.value->back();
    }
    // The name was checked against the others in `key`.
    frame.members.emplace_back(std::move(frame.key), std::move(value));
    frame.has_key = false;
    return &frame.members.back().second;
  }

  bool add(Json value) {
    if (skipping_ > 0) return true;
    if (frames_.empty() || frames_.back().prune != nullptr) {
      if (rule_of_next().drop) {
        ++frames_.back().dropped;
        return true;
      }
    }
    place(std::move(value));
    return hand_over();
  }

  // Gives the element just completed in a streamed array to the handler and
  // drops it from the array.
  bool hand_over() {
    if (frames_.empty() || !frames_.back().streamed) return true;
    Frame& frame = frames_.back();
    auto& elements = frame.value->get_ref<Json::array_t&>();
    Json element = std::move(elements.back());
    elements.pop_back();
    if (auto problem = (*element_)(frame.handed++, std::move(element))) {
      error_ = std::move(*problem);
      return false;
    }
    return true;
  }

  // A container stays where it was placed while it is open: nothing is added
  // to its parent until it closes.
  bool open(Json value) {
    if (frames_.size() + skipping_ >= MAX_JSON_DEPTH) {
      error_ = located(quarn_support::quoted_cut(path(nullptr)),
                       "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
      return false;
    }
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    const Rule rule = rule_of_next();
    if (rule.drop || rule.hollow) {
      // Read to its end without keeping anything; a kept-empty container is
      // placed now and handed over when it closes.
      if (rule.drop) {
        ++frames_.back().dropped;
      } else {
        place(std::move(value));
      }
      skipping_ = 1;
      skipped_hollow_ = rule.hollow;
      return true;
    }
    // The streamed array: the named member of the root object.
    const bool streamed = element_ != nullptr && value.is_array() && frames_.size() == 1 &&
                          frames_[0].value->is_object() && frames_[0].has_key && frames_[0].key == member_;
    Json* placed = place(std::move(value));
    frames_.emplace_back();
    frames_.back().value = placed;
    frames_.back().streamed = streamed;
    frames_.back().prune = rule.node;
    return true;
  }

  // An object takes over its members, moved into room reserved for all of
  // them, so that none is copied.
  bool close() {
    if (skipping_ > 0) {
      if (--skipping_ > 0 || !skipped_hollow_) return true;
      return hand_over();
    }
    Frame& frame = frames_.back();
    if (frame.value->is_object()) {
      // The name was checked against the others in `key`: append without the
      // map's own search.
      auto& members = static_cast<Json::object_t::Container&>(frame.value->get_ref<Json::object_t&>());
      members.reserve(frame.members.size());
      for (auto& [name, value] : frame.members) members.emplace_back(std::move(name), std::move(value));
    }
    frames_.pop_back();
    return hand_over();
  }

  // The path of the value being read: through every open container, the
  // member named by its last key or its element being read; `name`, when
  // given, is a member name of the innermost object just read. Inside a
  // value being left out, the path of that value.
  std::string path(const std::string* name) const {
    std::vector<JsonPath> paths;
    paths.reserve(frames_.size() + 2);
    paths.emplace_back();
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const Frame& frame = frames_[i];
      // A value being left out counts as open inside the innermost frame: it
      // is that frame's last member or element, and the path ends at it.
      const bool inner_open = i + 1 < frames_.size() || skipping_ > 0;
      if (frame.value->is_array()) {
        const std::size_t size = frame.value->size() + frame.handed + frame.dropped;
        paths.push_back(paths.back().index(inner_open ? size - 1 : size));
      } else if (inner_open) {
        paths.push_back(paths.back().field(frame.members.back().first));
      } else if (frame.has_key) {
        paths.push_back(paths.back().field(frame.key));
      }
    }
    if (name != nullptr) paths.push_back(paths.back().field(*name));
    return paths.back().str();
  }

  static std::string located(const std::string& path, const std::string& problem) {
    return path.empty() ? problem : path + ": " + problem;
  }

  Json& root_;
  const PruneNode* prune_ = nullptr;
  std::string_view member_;
  const ElementHandler* element_ = nullptr;
  std::vector<Frame> frames_;
  // Containers open inside a value being left out (0: none), and whether
  // that value is kept empty (rather than dropped).
  std::size_t skipping_ = 0;
  bool skipped_hollow_ = false;
  std::string error_;
};

}  // namespace

quarn_runtime::Result<Json> parse_json(std::string_view text) {
  Json root;
  DocumentBuilder builder(root);
  if (!Json::sax_parse(text, &builder)) return quarn_runtime::fail(builder.error());
  return root;
}

quarn_runtime::Result<Json> parse_json_streaming(std::string_view text, std::string_view member,
                                                 const ElementHandler& element) {
  Json root;
  DocumentBuilder builder(root, member, element);
  if (!Json::sax_parse(text, &builder)) return quarn_runtime::fail(builder.error());
  return root;
}

quarn_runtime::Result<Json> parse_json(std::istream& in, const JsonPrune& prune) {
  const auto tree = prune_tree(prune);
  Json root;
  DocumentBuilder builder(root, tree.get());
  if (!Json::sax_parse(in, &builder)) return quarn_runtime::fail(builder.error());
  return root;
}

quarn_runtime::Result<Json> parse_json_streaming(std::istream& in, std::string_view member,
                                                 const ElementHandler& element, const JsonPrune& prune) {
  const auto tree = prune_tree(prune);
  Json root;
  DocumentBuilder builder(root, member, element, tree.get());
  if (!Json::sax_parse(in, &builder)) return quarn_runtime::fail(builder.error());
  return root;
}

std::string format_json(const Json& json, std::size_t inline_depth) {
  std::string out;
  append_pretty(json, 0, inline_depth, out);
  out += '\n';
  return out;
}

}  // namespace quarn_json
