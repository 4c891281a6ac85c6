// The operations table of a decoded profile (quarn_host::operation_table) as
// the tool shows it: printed, as operations.json and operations.csv, and as a
// sortable HTML table for index.html.
//
// Figures: mean cycles with one decimal, imbalance (max / mean) with two,
// the longest tile's share of the span as a percentage with one decimal in
// the text and the page; the JSON and CSV keep the full numbers (shares as
// fractions). A logical tile of -1 (a physical tile that is not on the
// carrow device) is shown as "-".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "json_names.hpp"
#include "quarn/host/profile_tables.hpp"

namespace quarn_inspect {

// The `top` longest operations (the table's order) as a text table with a
// heading line; "" without operations or with top 0.
std::string operations_text(const std::vector<quarn_host::OperationRow>& rows, std::size_t top);

// {"operations": [{"operation", "kind", "tiles", "samples", "total_cycles",
// "min_cycles", "mean_cycles", "max_cycles", "imbalance",
// "longest_logical_tile", "longest_physical_tile", "span_share"}, ...]}; a
// logical tile of -1 is null.
Json operations_json(const std::vector<quarn_host::OperationRow>& rows);

// The same columns as CSV (RFC 4180: a header line, texts quoted when they
// hold a comma, a quote or a line break), lines ended by "\n".
std::string operations_csv(const std::vector<quarn_host::OperationRow>& rows);

// Every operation as an HTML <table class="operations"> whose columns sort on
// a click of their heading, with the embedded script sort_table.js; no network.
std::string operations_html(const std::vector<quarn_host::OperationRow>& rows);

}  // namespace quarn_inspect
