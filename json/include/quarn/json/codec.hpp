// The JSON form of records (docs/json-format.md): the machinery that writes a
// record as JSON and reads it back.
//
// Every record type describes its fields once, in a `JsonFields<T>`
// specialisation whose `visit` names each field in declaration order. The same
// description drives writing and reading, so the two are exact inverses:
// reading what was written gives a record equal to the original.
//
// Reading is strict. A value of the wrong type, a number outside its field's
// range, a missing field or an unknown field is an error carrying the JSON
// path of the offending value ("schedule.allocations[3].size") and the problem
// ("expected an unsigned 32-bit integer"). Nothing is defaulted. `from_json`
// returns that error as a value ("path: problem"); the building blocks below
// it (`read_json` with a path, used by the field lists) throw
// `JsonInputError`, which `from_json` catches.
//
// The encodings:
// - unsigned and signed integers as JSON integers, range-checked on reading;
// - `bool` as a boolean, strings as strings;
// - lists as arrays; optionals as the value, or null when absent;
// - maps with string keys as objects; maps with integer keys as objects whose
//   keys are the decimal numbers, in ascending numeric order;
// - `TensorId` and `OpId` as their bare index;
// - closed sets without payload (`enum class`) as the alternative's name;
// - closed sets with payload as an object with "kind" (the alternative's name)
//   followed by the alternative's fields;
// - records as objects with their fields in declaration order.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/lowered_program.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_json {

// Objects keep their keys in insertion order, so records are written with
// their fields in declaration order.
using Json = nlohmann::ordered_json;

// A position in a JSON document. Paths are built on the stack while reading
// (a child points at its parent) and rendered only when a message needs them.
class JsonPath {
 public:
  JsonPath() = default;

  // The child path of an object member / array element. The child refers to
  // this path, which must outlive it, and a member's name is not copied:
  // `name` must outlive the child too.
  JsonPath field(std::string_view name) const { return JsonPath(this, name); }
  JsonPath index(std::uint64_t position) const { return JsonPath(this, position); }

  // "schedule.allocations[3].size"; empty for the document root. Member names
  // that are not plain identifiers are written as ["name"]; a name longer
  // than `quarn_support::QUOTE_LIMIT` bytes is cut there and marked
  // ["KKK...[cut, 52428800 bytes]"], so no message echoes a huge name.
  std::string str() const;

 private:
  enum class Kind : std::uint8_t { Root, Field, Index };
  JsonPath(const JsonPath* parent, std::string_view name)
      : parent_(parent), kind_(Kind::Field), name_(name) {}
  JsonPath(const JsonPath* parent, std::uint64_t position)
      : parent_(parent), kind_(Kind::Index), index_(position) {}
  void append_to(std::string& out) const;

  const JsonPath* parent_ = nullptr;
  Kind kind_ = Kind::Root;
  std::string_view name_;
  std::uint64_t index_ = 0;
};

// A problem with one value of a JSON document: where it is and what is wrong.
class JsonInputError : public std::exception {
 public:
  // Renders `path` now: the error keeps no reference to it.
  JsonInputError(const JsonPath& path, std::string problem);
  // "schedule.allocations[3].size"; empty at the document root.
  const std::string& path() const { return path_; }
  // "expected an unsigned 32-bit integer".
  const std::string& problem() const { return problem_; }
  // "path: problem", or the problem alone at the document root.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string path_;
  std::string problem_;
  std::string text_;
};

// Field lists of records and of the alternatives of closed sets. A
// specialisation provides
//   template <class V, class R> static constexpr void visit(V& v, R& r) { v("name", r.name); ... }
// naming every member of the record (a plain aggregate) once, in declaration
// order, and, for an alternative of a closed set, `static constexpr const
// char* kind`. `visit` is constexpr so that the build can count the fields it
// names: writing or reading a record whose list leaves a member out does not
// compile (see `json_detail::field_list_complete`).
template <class T>
struct JsonFields;

// Names of the values of a closed set without payload, in declaration order:
//   static constexpr std::array<std::pair<E, const char*>, N> values{...};
template <class E>
struct JsonEnum;

template <class T>
concept JsonRecord = requires {
  sizeof(JsonFields<T>);
};

namespace json_detail {

// ---- field lists cover their records ----------------------------------------
//
// A record's member count is the largest number of initialisers its aggregate
// initialisation takes, each one a value that converts to any member type. The
// number of fields its list names is counted by running `visit` in a constant
// expression with a visitor that only counts, on a record that is never built
// (an inactive union member: `visit` only names the members).

// Converts to a reference to any type; only ever used unevaluated.
struct AnyMember {
  template <class M>
  operator M&() const&& noexcept;
};

template <class T, std::size_t... I>
constexpr bool initialisable_with(std::index_sequence<I...>) {
  return requires { T{(static_cast<void>(I), AnyMember{})...}; };
}

template <class T, std::size_t N = 0>
consteval std::size_t member_count() {
  if constexpr (initialisable_with<T>(std::make_index_sequence<N + 1>{}))
    return member_count<T, N + 1>();
  else
    return N;
}

struct FieldCounter {
  std::size_t count = 0;
  template <class F>
  constexpr void operator()(const char*, F&) {
    ++count;
  }
};

template <class T>
union Unbuilt {
  char none;
  T record;
  constexpr Unbuilt() : none() {}
  constexpr ~Unbuilt() {}
};

template <class T>
consteval std::size_t visited_field_count() {
  Unbuilt<T> storage;
  FieldCounter counter;
  JsonFields<T>::visit(counter, storage.record);
  return counter.count;
}

// The comparison with both counts in its type, so that a failing check names
// the record and the two numbers.
template <class T, std::size_t VISITED, std::size_t MEMBERS>
struct FieldListCounts {
  static constexpr bool equal = VISITED == MEMBERS;
};

// Whether `JsonFields<T>::visit` names as many fields as T has members. Every
// place that writes or reads a record through its field list asserts it.
template <class T>
inline constexpr bool field_list_complete =
    std::is_aggregate_v<T>&& FieldListCounts<T, visited_field_count<T>(), member_count<T>()>::equal;

}  // namespace json_detail

// Member names of a pair written as an object; specialise for named pairs
// such as a template patch entry (slot, value).
template <class A, class B>
struct JsonPairNames {
  static constexpr const char* first = "first";
  static constexpr const char* second = "second";
};

template <class T>
concept JsonEnumType = std::is_enum_v<T> && requires {
  JsonEnum<T>::values;
};

template <class T>
struct IsVariant : std::false_type {};
template <class... A>
struct IsVariant<std::variant<A...>> : std::true_type {};

// A closed set with payload: a wrapper whose only member is `value`, a variant
// of alternatives that all have a `JsonFields` with a `kind`.
template <class T>
concept JsonClosedSet = requires(T t) {
  t.value;
}
&&IsVariant<decltype(T::value)>::value && !JsonRecord<T>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The message for a value that is not an integer of type T, as reading
// reports it: "expected an unsigned 32-bit integer".
template <class T>
constexpr const char* integer_description() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "expected an unsigned 8-bit integer";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "expected an unsigned 16-bit integer";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "expected an unsigned 32-bit integer";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "expected an unsigned 64-bit integer";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "expected a signed 8-bit integer";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "expected a signed 16-bit integer";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "expected a signed 32-bit integer";
  else
    return "expected a signed 64-bit integer";
}

namespace json_detail {

// The integer held by `json`, if it is an integer that fits T.
template <class T>
std::optional<T> integer_value(const Json& json) {
  if (json.is_number_unsigned()) {
    const auto value = json.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(value);
  }
  if (json.is_number_integer()) {
    const auto value = json.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) return std::nullopt;
    } else {
      if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return std::nullopt;
    }
    return static_cast<T>(value);
  }
  return std::nullopt;
}

// Parses a decimal object key: digits only, no sign, no leading zeros.
template <class T>
std::optional<T> decimal_key(std::string_view text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(value);
}

const Json& require_object(const Json& json, const JsonPath& path);
const Json& require_array(const Json& json, const JsonPath& path);

}  // namespace json_detail

// ---- writing ----------------------------------------------------------------

// The JSON value of `value` in the encodings above, a new value that refers to
// nothing in `value`. Never fails. The `write_json_special` overloads are its
// cases for lists, maps, exchange rows and pairs.
template <class T>
Json write_json(const T& value);
template <class T>
Json write_json_special(const std::vector<T>& values);
template <class K, class V>
Json write_json_special(const std::map<K, V>& values);
Json write_json_special(const quarn_compiler::ExchangeRow& row);
template <class A, class B>
Json write_json_special(const std::pair<A, B>& pair);

namespace json_detail {

struct FieldWriter {
  Json& object;
  template <class F>
  void operator()(const char* name, const F& field) {
    object.emplace(name, write_json(field));
  }
};

template <class Alternative>
Json alternative_to_json(const Alternative& alternative) {
  static_assert(field_list_complete<Alternative>, "JsonFields<T>::visit must name every member of T");
  Json object = Json::object();
  object.emplace("kind", JsonFields<Alternative>::kind);
  FieldWriter writer{object};
  JsonFields<Alternative>::visit(writer, alternative);
  return object;
}

}  // namespace json_detail

template <class T>
Json write_json(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return Json(value);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_unsigned_v<T>)
      return Json(static_cast<std::uint64_t>(value));
    else
      return Json(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Json(value);
  } else if constexpr (std::is_same_v<T, quarn_compiler::TensorId> ||
                       std::is_same_v<T, quarn_compiler::OpId>) {
    return Json(value.index);
  } else if constexpr (JsonEnumType<T>) {
    for (const auto& [alternative, name] : JsonEnum<T>::values) {
      if (alternative == value) return Json(name);
    }
    return Json(static_cast<std::uint64_t>(value));
  } else if constexpr (IsOptional<T>::value) {
    return value ? write_json(*value) : Json(nullptr);
  } else if constexpr (JsonRecord<T>) {
    static_assert(json_detail::field_list_complete<T>, "JsonFields<T>::visit must name every member of T");
    Json object = Json::object();
    json_detail::FieldWriter writer{object};
    JsonFields<T>::visit(writer, value);
    return object;
  } else if constexpr (JsonClosedSet<T>) {
    return std::visit([](const auto& alternative) { return json_detail::alternative_to_json(alternative); },
                      value.value);
  } else {
    return write_json_special(value);  // lists, maps and other shapes below
  }
}

template <class T>
Json write_json_special(const std::vector<T>& values) {
  Json array = Json::array();
  for (const auto& value : values) array.push_back(write_json(value));
  return array;
}

template <class K, class V>
Json write_json_special(const std::map<K, V>& values) {
  Json object = Json::object();
  for (const auto& [key, value] : values) {
    if constexpr (std::is_same_v<K, std::string>)
      object.emplace(key, write_json(value));
    else
      object.emplace(std::to_string(key), write_json(value));
  }
  return object;
}

template <class A, class B>
Json write_json_special(const std::pair<A, B>& pair) {
  Json object = Json::object();
  object.emplace(JsonPairNames<A, B>::first, write_json(pair.first));
  object.emplace(JsonPairNames<A, B>::second, write_json(pair.second));
  return object;
}

// ---- reading ----------------------------------------------------------------

// Reads `json`, found at `path`, into `out` (owned by the caller; on failure
// it may hold part of the value). Throws `JsonInputError` at the first value
// that breaks a rule of the form: "expected an object", "expected an array",
// "expected a boolean", "expected a string", the integer messages of
// `integer_description`, "missing field", "unknown field", or, for a name of
// a closed set or its "kind", "expected one of \"A\", \"B\"". The `read_json_special` overloads are its cases
// for lists, maps, exchange rows and pairs. Use `from_json` to get these as values.
template <class T>
void read_json(const Json& json, const JsonPath& path, T& out);
template <class T>
void read_json_special(const Json& json, const JsonPath& path, std::vector<T>& out);
template <class K, class V>
void read_json_special(const Json& json, const JsonPath& path, std::map<K, V>& out);
void read_json_special(const Json& json, const JsonPath& path, quarn_compiler::ExchangeRow& out);
template <class A, class B>
void read_json_special(const Json& json, const JsonPath& path, std::pair<A, B>& out);

namespace json_detail {

struct FieldReader {
  const Json& object;
  const JsonPath& path;
  std::size_t seen = 0;
  template <class F>
  void operator()(const char* name, F& field) {
    const auto found = object.find(name);
    if (found == object.end()) throw JsonInputError(path.field(name), "missing field");
    read_json(*found, path.field(name), field);
    ++seen;
  }
};

struct FieldNames {
  std::vector<std::string_view> names;
  template <class F>
  void operator()(const char* name, F&) {
    names.emplace_back(name);
  }
};

// Throws for the first member of `object` that is not a field of T.
template <class T>
void reject_unknown_fields(const Json& object, const JsonPath& path, bool has_kind) {
  FieldNames collector;
  T dummy{};
  JsonFields<T>::visit(collector, dummy);
  if (has_kind) collector.names.emplace_back("kind");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (auto name : collector.names) known = known || name == key;
    if (!known) throw JsonInputError(path.field(key), "unknown field");
  }
}

template <class T>
void read_fields(const Json& object, const JsonPath& path, T& out, bool has_kind) {
  static_assert(field_list_complete<T>, "JsonFields<T>::visit must name every member of T");
  FieldReader reader{object, path, has_kind ? 1u : 0u};
  JsonFields<T>::visit(reader, out);
  if (reader.seen != object.size()) reject_unknown_fields<T>(object, path, has_kind);
}

template <class Set, std::size_t I = 0>
void append_kind_names(std::string& out) {
  using Variant = decltype(Set::value);
  if constexpr (I < std::variant_size_v<Variant>) {
    if (I > 0) out += ", ";
    out += '"';
    out += JsonFields<std::variant_alternative_t<I, Variant>>::kind;
    out += '"';
    append_kind_names<Set, I + 1>(out);
  }
}

template <class Set, std::size_t I = 0>
bool read_alternative(const Json& object, const JsonPath& path, std::string_view kind, Set& out) {
  using Variant = decltype(Set::value);
  if constexpr (I < std::variant_size_v<Variant>) {
    using Alternative = std::variant_alternative_t<I, Variant>;
    if (kind == JsonFields<Alternative>::kind) {
      Alternative alternative{};
      read_fields(object, path, alternative, true);
      out = Set(std::move(alternative));
      return true;
    }
    return read_alternative<Set, I + 1>(object, path, kind, out);
  } else {
    return false;
  }
}

}  // namespace json_detail

template <class T>
void read_json(const Json& json, const JsonPath& path, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!json.is_boolean()) throw JsonInputError(path, "expected a boolean");
    out = json.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    const auto value = json_detail::integer_value<T>(json);
    if (!value) throw JsonInputError(path, integer_description<T>());
    out = *value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!json.is_string()) throw JsonInputError(path, "expected a string");
    out = json.get<std::string>();
  } else if constexpr (std::is_same_v<T, quarn_compiler::TensorId> ||
                       std::is_same_v<T, quarn_compiler::OpId>) {
    read_json(json, path, out.index);
  } else if constexpr (JsonEnumType<T>) {
    if (json.is_string()) {
      const auto& text = json.get_ref<const std::string&>();
      for (const auto& [alternative, name] : JsonEnum<T>::values) {
        if (text == name) {
          out = alternative;
          return;
        }
      }
    }
    std::string expected = "expected one of ";
    bool first = true;
    for (const auto& [alternative, name] : JsonEnum<T>::values) {
      expected += first ? "\"" : ", \"";
      expected += name;
      expected += '"';
      first = false;
    }
    throw JsonInputError(path, expected);
  } else if constexpr (IsOptional<T>::value) {
    if (json.is_null()) {
      out.reset();
    } else {
      typename T::value_type value{};
      read_json(json, path, value);
      out = std::move(value);
    }
  } else if constexpr (JsonRecord<T>) {
    json_detail::read_fields(json_detail::require_object(json, path), path, out, false);
  } else if constexpr (JsonClosedSet<T>) {
    const Json& object = json_detail::require_object(json, path);
    const auto kind = object.find("kind");
    const JsonPath kind_path = path.field("kind");
    if (kind == object.end()) throw JsonInputError(kind_path, "missing field");
    if (!kind->is_string()) throw JsonInputError(kind_path, "expected a string");
    if (!json_detail::read_alternative(object, path, kind->get_ref<const std::string&>(), out)) {
      std::string expected = "expected one of ";
      json_detail::append_kind_names<T>(expected);
      throw JsonInputError(kind_path, expected);
    }
  } else {
    read_json_special(json, path, out);
  }
}

template <class T>
void read_json_special(const Json& json, const JsonPath& path, std::vector<T>& out) {
  const Json& array = json_detail::require_array(json, path);
  out.clear();
  out.reserve(array.size());
  std::uint64_t position = 0;
  for (const auto& element : array) {
    T value{};
    read_json(element, path.index(position++), value);
    out.push_back(std::move(value));
  }
}

template <class K, class V>
void read_json_special(const Json& json, const JsonPath& path, std::map<K, V>& out) {
  const Json& object = json_detail::require_object(json, path);
  out.clear();
  for (const auto& [key, element] : object.items()) {
    const JsonPath element_path = path.field(key);
    V value{};
    if constexpr (std::is_same_v<K, std::string>) {
      read_json(element, element_path, value);
      out.emplace(key, std::move(value));
    } else {
      const auto number = json_detail::decimal_key<K>(key);
      if (!number) {
        throw JsonInputError(element_path, std::string(integer_description<K>()) + " as the key");
      }
      read_json(element, element_path, value);
      out.emplace(*number, std::move(value));
    }
  }
}

template <class A, class B>
void read_json_special(const Json& json, const JsonPath& path, std::pair<A, B>& out) {
  const Json& object = json_detail::require_object(json, path);
  json_detail::FieldReader reader{object, path};
  reader(JsonPairNames<A, B>::first, out.first);
  reader(JsonPairNames<A, B>::second, out.second);
  if (reader.seen != object.size()) {
    for (const auto& [key, value] : object.items()) {
      if (key != JsonPairNames<A, B>::first && key != JsonPairNames<A, B>::second) {
        throw JsonInputError(path.field(key), "unknown field");
      }
    }
  }
}

// Reads a whole value of type T from `json`, a new value that refers to nothing
// in `json`. Fails with "path: problem" (the problem alone at the document
// root) for the first value that breaks a rule of the form, e.g.
// "schedule.allocations[3].size: expected an unsigned 32-bit integer",
// "...: missing field", "...: unknown field".
template <class T>
[[nodiscard]] quarn_runtime::Result<T> from_json(const Json& json) {
  T value{};
  try {
    read_json(json, JsonPath{}, value);
  } catch (const JsonInputError& error) {
    return quarn_runtime::fail(error.what());
  }
  return value;
}

}  // namespace quarn_json
