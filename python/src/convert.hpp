// Records as plain Python objects, through their JSON form.
//
// A record's JSON form (docs/json-format.md) maps one to one onto Python
// values: objects become `quarn.Record` (a dict whose keys are also
// attributes), arrays lists, numbers int or float, strings str, null None.
// The way back accepts the same shapes (any dict for an object, list or tuple
// for an array, objects with __index__ such as NumPy integers for integers)
// and leaves every check of fields and ranges to the strict JSON reader.
#pragma once

#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>

namespace quarn_python {

using Json = nlohmann::ordered_json;

// Python values nested deeper than this are rejected rather than followed
// (records are a few levels deep; a self-containing list would never end).
inline constexpr int MAX_RECORD_DEPTH = 256;

pybind11::object to_python(const Json& json);

// The JSON value of a Python object; `Error` naming the path within the
// object ("tiles[3].program: ...") when a value has no JSON form.
Json from_python(pybind11::handle object);

}  // namespace quarn_python
