// Results as columns (dicts of NumPy arrays, one per field), for the
// `columns()` methods of the documents.
#pragma once

#include <pybind11/pybind11.h>

#include "quarn/json/documents.hpp"
#include "quarn/package/memory_profile.hpp"
#include "quarn/package/profile.hpp"

namespace quarn_python {

pybind11::dict memory_columns(const quarn_package::memory_profile::MemoryProfile& profile);
pybind11::dict profile_columns(const quarn_json::ProfileDocument& profile);
pybind11::dict report_columns(const quarn_package::ProfileReport& report);

}  // namespace quarn_python
