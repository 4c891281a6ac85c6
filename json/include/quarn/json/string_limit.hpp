// The limit `string_bytes` (quarn/host/input_limits.hpp) on every string of a
// record's JSON form, checked before any text of it is written.
//
// The host's checks of a graph and of tile programs know where their strings
// lie; this walks any record the way its document is written (the same
// `JsonFields` lists as writer.hpp), so that a front end can hold every
// document it writes to the limit its readers apply, whatever made it. It
// counts string values and the keys of maps (a command's metadata names);
// field names, enum names and numbers are the form's own text. Time is
// linear in the record, memory that of one path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quarn/json/codec.hpp"
#include "quarn/json/writer.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_json {

namespace string_limit_detail {

inline void check_size(std::size_t size, const JsonPath& path, std::uint64_t limit) {
  if (size > limit) {
    throw JsonInputError(path, "a string of " + std::to_string(size) +
                                   " bytes is longer than the limit string_bytes " + std::to_string(limit));
  }
}

template <class T>
void check_strings(const T& value, const JsonPath& path, std::uint64_t limit);

template <class T>
void check_resolved(const T& value, const JsonPath& path, std::uint64_t limit) {
  using namespace json_writer_detail;
  if constexpr (IsOptional<T>::value) {
    if (value) check_strings(*value, path, limit);
  } else if constexpr (std::is_same_v<T, quarn_compiler::ExchangeRow>) {
    // Words only.
  } else if constexpr (is_array_type<T>) {
    std::uint64_t position = 0;
    for (const auto& element : value) check_strings(element, path.index(position++), limit);
  } else if constexpr (is_object_type<T> || IsTagged<T>::value) {
    for_each_member(value, [&](std::string_view name, const auto& member) {
      // The keys of a map are the record's text; field names are the form's.
      if constexpr (IsMap<T>::value) check_size(name.size(), path, limit);
      check_strings(member, path.field(name), limit);
    });
  } else if constexpr (std::is_same_v<T, std::string>) {
    check_size(value.size(), path, limit);
  }
}

template <class T>
void check_strings(const T& value, const JsonPath& path, std::uint64_t limit) {
  json_writer_detail::with_value(value, [&](const auto& resolved) { check_resolved(resolved, path, limit); });
}

}  // namespace string_limit_detail

// Fails with "<json path>: a string of N bytes is longer than the limit
// string_bytes L" for the first string of `value`'s JSON form (a member name
// at the path of its object) longer than `limit` bytes.
template <class T>
[[nodiscard]] quarn_runtime::Result<void> check_string_bytes(const T& value, std::uint64_t limit) {
  try {
    string_limit_detail::check_strings(value, JsonPath{}, limit);
  } catch (const JsonInputError& error) {
    return quarn_runtime::fail(error.what());
  }
  return {};
}

}  // namespace quarn_json
