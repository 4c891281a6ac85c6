// Writing a record's document text straight from the record, without building
// a JSON value first.
//
// `append_document` walks the same `JsonFields<T>::visit` descriptions as
// `write_json` and appends the text that `format_json(write_json(value),
// inline_depth)` gives, byte for byte: the same key order, indentation, line
// breaks (objects of plain values that fit in 100 characters on one line,
// arrays of plain values on one line, values `inline_depth` levels deep or
// more on one line), escaping and number forms. Memory is the text alone, so
// large documents (a whole chip's graph) cost a fraction of the value tree.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/json/codec.hpp"

namespace quarn_json {

// An `inline_depth` that writes no value on one line for its depth alone.
inline constexpr std::size_t ALL_LEVELS = std::numeric_limits<std::size_t>::max();

// Appends `text` as a JSON string: quoted, with the quote, backslash and
// control characters escaped, and invalid UTF-8 replaced, exactly as
// `format_json` writes it.
void append_json_string(std::string_view text, std::string& out);

namespace json_writer_detail {

// Literal pieces are appended as string views: appending a `const char*`
// measures it with strlen on every call, which showed in writing large
// documents.
using namespace std::string_view_literals;

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class K, class V>
struct IsVector<std::map<K, V>> : std::false_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<std::map<K, V>> : std::true_type {};

template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class T>
constexpr bool is_string_like =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> || std::is_same_v<T, const char*>;

template <class T>
constexpr bool is_array_type = IsVector<T>::value || std::is_same_v<T, quarn_compiler::ExchangeRow>;

template <class T>
constexpr bool is_object_type = JsonRecord<T> || JsonClosedSet<T> || IsMap<T>::value || IsPair<T>::value;

// The alternative of a closed set written with its "kind" first.
template <class Alternative>
struct Tagged {
  const Alternative& alternative;
};

template <class T>
struct IsTagged : std::false_type {};
template <class A>
struct IsTagged<Tagged<A>> : std::true_type {};

// Calls `f(name, member)` for every member of an object value, in the order
// `write_json` inserts them.
template <class T, class F>
void for_each_member(const T& value, F&& f);

template <class F>
struct FieldForward {
  F& f;
  template <class M>
  void operator()(const char* name, const M& member) {
    f(std::string_view(name), member);
  }
};

template <class T, class F>
void for_each_member(const T& value, F&& f) {
  if constexpr (IsTagged<T>::value) {
    using A = std::remove_cvref_t<decltype(value.alternative)>;
    static_assert(json_detail::field_list_complete<A>, "JsonFields<T>::visit must name every member of T");
    f(std::string_view("kind"), JsonFields<A>::kind);
    FieldForward<F> forward{f};
    JsonFields<A>::visit(forward, value.alternative);
  } else if constexpr (JsonRecord<T>) {
    static_assert(json_detail::field_list_complete<T>, "JsonFields<T>::visit must name every member of T");
    FieldForward<F> forward{f};
    JsonFields<T>::visit(forward, value);
  } else if constexpr (IsMap<T>::value) {
    for (const auto& [key, member] : value) {
      if constexpr (std::is_same_v<typename T::key_type, std::string>) {
        f(std::string_view(key), member);
      } else {
        const std::string text = std::to_string(key);
        f(std::string_view(text), member);
      }
    }
  } else {
    static_assert(IsPair<T>::value);
    using A = typename T::first_type;
    using B = typename T::second_type;
    f(std::string_view(JsonPairNames<A, B>::first), value.first);
    f(std::string_view(JsonPairNames<A, B>::second), value.second);
  }
}

template <class T, class F>
void for_each_element(const T& value, F&& f) {
  if constexpr (std::is_same_v<T, quarn_compiler::ExchangeRow>) {
    if (value) {
      for (std::uint32_t word : *value) f(word);
    }
  } else {
    for (const auto& element : value) f(element);
  }
}

enum class Shape : std::uint8_t { Plain, Object, Array };

// Whether a value is written as an object, an array or a plain value (an
// optional takes the shape of what it holds, or is null).
template <class T>
Shape shape_of(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? shape_of(*value) : Shape::Plain;
  } else if constexpr (is_array_type<T>) {
    return Shape::Array;
  } else if constexpr (is_object_type<T> || IsTagged<T>::value) {
    return Shape::Object;
  } else {
    return Shape::Plain;
  }
}

template <class T>
void append_plain(const T& value, std::string& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true"sv : "false"sv;
  } else if constexpr (std::is_integral_v<T>) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
  } else if constexpr (is_string_like<T>) {
    append_json_string(std::string_view(value), out);
  } else if constexpr (std::is_same_v<T, quarn_compiler::TensorId> ||
                       std::is_same_v<T, quarn_compiler::OpId>) {
    append_plain(value.index, out);
  } else if constexpr (JsonEnumType<T>) {
    for (const auto& [alternative, name] : JsonEnum<T>::values) {
      if (alternative == value) {
        append_json_string(name, out);
        return;
      }
    }
    append_plain(static_cast<std::uint64_t>(value), out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

template <class T, class F>
void with_value(const T& value, F&& f) {
  // Closed sets are written as their alternative, tagged with its kind.
  if constexpr (JsonClosedSet<T>) {
    std::visit(
        [&f](const auto& alternative) { f(Tagged<std::remove_cvref_t<decltype(alternative)>>{alternative}); },
        value.value);
  } else {
    f(value);
  }
}

template <class T>
void append_compact(const T& value, std::string& out);

template <class T>
void append_compact_resolved(const T& value, std::string& out) {
  if constexpr (IsOptional<T>::value) {
    if (value)
      append_compact(*value, out);
    else
      out += "null"sv;
  } else if constexpr (is_array_type<T>) {
    out += '[';
    bool first = true;
    for_each_element(value, [&](const auto& element) {
      if (!first) out += ", "sv;
      first = false;
      append_compact(element, out);
    });
    out += ']';
  } else if constexpr (is_object_type<T> || IsTagged<T>::value) {
    out += '{';
    bool first = true;
    for_each_member(value, [&](std::string_view name, const auto& member) {
      if (!first) out += ", "sv;
      first = false;
      append_json_string(name, out);
      out += ": "sv;
      append_compact(member, out);
    });
    out += '}';
  } else {
    append_plain(value, out);
  }
}

template <class T>
void append_compact(const T& value, std::string& out) {
  with_value(value, [&out](const auto& resolved) { append_compact_resolved(resolved, out); });
}

// Objects of plain values that fit on a short line stay on one line.
inline constexpr std::size_t SHORT_LINE = 100;

// Where the text of a long document goes in pieces: once `out` holds `limit`
// bytes, between two members or elements of a multi-line container (never
// inside a line that may still be taken back), `flush(out)` gets the text so
// far and `out` starts again empty.
struct Spill {
  std::size_t limit = 0;
  const std::function<void(std::string_view)>* flush = nullptr;
};

inline void spill(const Spill& spill, std::string& out) {
  if (spill.flush != nullptr && out.size() >= spill.limit) {
    (*spill.flush)(out);
    out.clear();
  }
}

template <class T>
void append_pretty(const T& value, std::size_t depth, std::size_t inline_depth, const Spill& spill_to,
                   std::string& out);

template <class T>
void append_pretty_resolved(const T& value, std::size_t depth, std::size_t inline_depth,
                            const Spill& spill_to, std::string& out) {
  if constexpr (IsOptional<T>::value) {
    if (value)
      append_pretty(*value, depth, inline_depth, spill_to, out);
    else
      out += "null"sv;
  } else if constexpr (is_array_type<T> || is_object_type<T> || IsTagged<T>::value) {
    constexpr bool object = !is_array_type<T>;
    std::size_t count = 0;
    bool all_plain = true;
    if constexpr (object) {
      for_each_member(value, [&](std::string_view, const auto& member) {
        ++count;
        with_value(member, [&](const auto& resolved) {
          all_plain = all_plain && shape_of(resolved) == Shape::Plain;
        });
      });
    } else {
      for_each_element(value, [&](const auto& element) {
        ++count;
        with_value(element, [&](const auto& resolved) {
          all_plain = all_plain && shape_of(resolved) == Shape::Plain;
        });
      });
    }
    if (count == 0 || depth >= inline_depth || (!object && all_plain)) {
      append_compact_resolved(value, out);
      return;
    }
    if (all_plain) {
      const std::size_t mark = out.size();
      append_compact_resolved(value, out);
      if (out.size() - mark <= SHORT_LINE) return;
      out.resize(mark);
    }
    const std::size_t indent = 2 * (depth + 1);
    out += object ? "{\n"sv : "[\n"sv;
    bool first = true;
    if constexpr (object) {
      for_each_member(value, [&](std::string_view name, const auto& member) {
        if (!first) out += ",\n"sv;
        first = false;
        spill(spill_to, out);
        out.append(indent, ' ');
        append_json_string(name, out);
        out += ": "sv;
        append_pretty(member, depth + 1, inline_depth, spill_to, out);
      });
    } else {
      for_each_element(value, [&](const auto& element) {
        if (!first) out += ",\n"sv;
        first = false;
        spill(spill_to, out);
        out.append(indent, ' ');
        append_pretty(element, depth + 1, inline_depth, spill_to, out);
      });
    }
    out += '\n';
    out.append(2 * depth, ' ');
    out += object ? '}' : ']';
  } else {
    append_plain(value, out);
  }
}

template <class T>
void append_pretty(const T& value, std::size_t depth, std::size_t inline_depth, const Spill& spill_to,
                   std::string& out) {
  with_value(value, [&](const auto& resolved) {
    append_pretty_resolved(resolved, depth, inline_depth, spill_to, out);
  });
}

}  // namespace json_writer_detail

// Appends the document text of `value` (with its final line break) to `out`,
// which the caller owns; nothing before its old end changes. Never fails.
template <class T>
void append_document(const T& value, std::string& out, std::size_t inline_depth = ALL_LEVELS) {
  json_writer_detail::append_pretty(value, 0, inline_depth, json_writer_detail::Spill{}, out);
  out += '\n';
}

// Writes the document text of `value` in pieces of about `piece_size` bytes
// through `write`, so that the whole text never needs to be in memory. The
// pieces joined are the text of `append_document`. Each piece is valid only
// during its call of `write`; an exception `write` throws ends the writing
// and passes on to the caller.
template <class T>
void write_document_pieces(const T& value, const std::function<void(std::string_view)>& write,
                           std::size_t inline_depth = ALL_LEVELS,
                           std::size_t piece_size = std::size_t{1} << 20) {
  std::string out;
  out.reserve(piece_size + piece_size / 4);
  json_writer_detail::append_pretty(value, 0, inline_depth, json_writer_detail::Spill{piece_size, &write},
                                    out);
  out += '\n';
  write(out);
}

// The document text of `value`, as `format_json(write_json(value))` writes it.
// Never fails.
template <class T>
std::string document_text(const T& value, std::size_t inline_depth = ALL_LEVELS) {
  std::string out;
  append_document(value, out, inline_depth);
  return out;
}

}  // namespace quarn_json
