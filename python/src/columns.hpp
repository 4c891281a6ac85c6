// Results as columns (dicts of NumPy arrays, one per field), for the
// `columns()` methods of the documents.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "quarn/host/memory_peak.hpp"
#include "quarn/host/profile_tables.hpp"
#include "quarn/json/documents.hpp"
#include "quarn/package/memory_profile.hpp"
#include "quarn/package/profile.hpp"

namespace quarn_python {

pybind11::dict memory_columns(const quarn_package::memory_profile::MemoryProfile& profile);
pybind11::dict profile_columns(const quarn_json::ProfileDocument& profile);
pybind11::dict report_columns(const quarn_package::ProfileReport& report);

// The whole-chip tables of the host library (profile_tables.hpp,
// memory_peak.hpp) as columns: one row per sample of the timeline, per
// operation, and per allocation of each memory peak (the tile's rows, then the
// chip's, with the peak's own fields repeated on each row).
pybind11::dict timeline_columns(const quarn_host::Timeline& timeline);
pybind11::dict operation_columns(const std::vector<quarn_host::OperationRow>& rows);
pybind11::dict peak_columns(const quarn_host::MemoryPeaks& peaks);

}  // namespace quarn_python
