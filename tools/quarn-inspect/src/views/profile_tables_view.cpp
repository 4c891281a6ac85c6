/*
 * Renders operation rows as a text table, JSON, CSV and a sortable HTML table. The rows are taken
 * in the order given; nothing here sorts them. Text and HTML share shown_cells and SHOWN_HEADINGS,
 * so their rounding and wording match, while JSON and CSV read the row's fields directly and carry
 * extra columns such as samples and total cycles.
 */
#include "views/profile_tables_view.hpp"

#include <algorithm>
#include <cstdio>

#include "text_util.hpp"
#include "views/assets.hpp"
#include "views/page_shell.hpp"

namespace quarn_inspect {

namespace {

using quarn_host::OperationRow;

// snprintf is bounded by the buffer, so a text longer than 63 characters is cut rather than
// written past the end.
std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string logical_text(std::int32_t tile) { return tile < 0 ? std::string("-") : std::to_string(tile); }

// A field with none of the special characters is returned unquoted. Otherwise it is wrapped in
// quotes and each inner quote is doubled: a"b becomes "a""b".
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The nine shown columns of a row, as text.
std::vector<std::string> shown_cells(const OperationRow& row) {
  // The order has to match SHOWN_HEADINGS and the `values` list in operations_html, which are
  // paired with these cells by position. The operation must stay first, since operations_text
  // rotates the first cell to the end.
  return {row.operation,
          quarn_package::to_string(row.kind),
          with_separators(row.tiles),
          with_separators(row.min_cycles),
          fixed(row.mean_cycles, 1),
          with_separators(row.max_cycles),
          fixed(row.imbalance, 2),
          logical_text(row.longest_logical_tile),
          std::to_string(row.longest_physical_tile),
          fixed(row.span_share * 100, 1) + "%"};
}

// Keeps the operation first, as the HTML table shows it; operations_text rotates its own copy.
const std::vector<std::string> SHOWN_HEADINGS{
    "operation",     "kind",       "tiles",     "min cycles",
    "mean cycles",   "max cycles", "imbalance", "longest logical tile",
    "physical tile", "of span"};

}  // namespace

std::string operations_text(const std::vector<OperationRow>& rows, std::size_t top) {
  if (rows.empty() || top == 0) return "";
  // Takes the first rows as they come, so the "longest tile first" in the heading line holds when
  // the caller passes them in that order.
  const std::size_t shown = std::min(top, rows.size());
  std::string out = "operations across tiles (" + std::to_string(shown) + " of " +
                    std::to_string(rows.size()) +
                    ", longest tile first; cycles per tile, the longest tile's share of the span):\n";
  std::vector<std::vector<std::string>> table{SHOWN_HEADINGS};
  for (std::size_t i = 0; i < shown; ++i) {
    auto cells = shown_cells(rows[i]);
    // The label last, so that the figures line up.
    std::rotate(cells.begin(), cells.begin() + 1, cells.end());
    table.push_back(std::move(cells));
  }
  // The headings get the same rotation as the cells, which keeps each one above its own column.
  std::rotate(table.front().begin(), table.front().begin() + 1, table.front().end());
  out += format_table(table, 2, true);
  return out;
}

// Numbers are stored unformatted, without separators or percent signs, so span_share stays a
// fraction: 0.125 here is "12.5%" in the text table.
Json operations_json(const std::vector<OperationRow>& rows) {
  Json list = Json::array();
  for (const auto& row : rows) {
    Json entry = Json::object();
    entry.emplace("operation", row.operation);
    entry.emplace("kind", quarn_package::to_string(row.kind));
    entry.emplace("tiles", row.tiles);
    entry.emplace("samples", row.samples);
    entry.emplace("total_cycles", row.total_cycles);
    entry.emplace("min_cycles", row.min_cycles);
    entry.emplace("mean_cycles", row.mean_cycles);
    entry.emplace("max_cycles", row.max_cycles);
    entry.emplace("imbalance", row.imbalance);
    entry.emplace("longest_logical_tile",
                  row.longest_logical_tile < 0 ? Json(nullptr) : Json(row.longest_logical_tile));
    entry.emplace("longest_physical_tile", row.longest_physical_tile);
    entry.emplace("span_share", row.span_share);
    list.push_back(std::move(entry));
  }
  Json document = Json::object();
  document.emplace("operations", std::move(list));
  return document;
}

// The column names in the header line and the fields below are two separate lists that must keep
// the same order. A negative logical tile becomes an empty field, which keeps the number of commas
// constant. Fractions are cut to fixed decimals: three for the mean, six for imbalance and share.
std::string operations_csv(const std::vector<OperationRow>& rows) {
  std::string out =
      "operation,kind,tiles,samples,total_cycles,min_cycles,mean_cycles,max_cycles,imbalance,"
      "longest_logical_tile,longest_physical_tile,span_share\n";
  for (const auto& row : rows) {
    out += csv_field(row.operation) + ',' + quarn_package::to_string(row.kind) + ',' +
           std::to_string(row.tiles) + ',' + std::to_string(row.samples) + ',' +
           std::to_string(row.total_cycles) + ',' + std::to_string(row.min_cycles) + ',' +
           fixed(row.mean_cycles, 3) + ',' + std::to_string(row.max_cycles) + ',' + fixed(row.imbalance, 6) +
           ',' + (row.longest_logical_tile < 0 ? std::string() : std::to_string(row.longest_logical_tile)) +
           ',' + std::to_string(row.longest_physical_tile) + ',' + fixed(row.span_share, 6) + '\n';
  }
  return out;
}

std::string operations_html(const std::vector<OperationRow>& rows) {
  // Without rows neither the table nor its script is written.
  if (rows.empty()) return "";
  std::string out = "<table class=\"operations sortable\">\n<tr>";
  for (const auto& heading : SHOWN_HEADINGS) out += "<th>" + escape_html(heading) + "</th>";
  out += "</tr>\n";
  for (const auto& row : rows) {
    // Paired with `values` by position. The shown text may hold separators, a percent sign or "-",
    // so the number to sort by is kept apart from it: a span share of 0.125 shows "12.5%" and has
    // data-v "0.125000". A missing logical tile shows "-" but has data-v "-1".
    const auto cells = shown_cells(row);
    // Numbers sort by their value (data-v), texts by their text.
    const std::vector<std::string> values{"",
                                          "",
                                          std::to_string(row.tiles),
                                          std::to_string(row.min_cycles),
                                          fixed(row.mean_cycles, 3),
                                          std::to_string(row.max_cycles),
                                          fixed(row.imbalance, 6),
                                          std::to_string(row.longest_logical_tile),
                                          std::to_string(row.longest_physical_tile),
                                          fixed(row.span_share, 6)};
    out += "<tr>";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // An empty value marks a text column, so a numeric column must always supply a value. The
      // values are digits, signs and points, and need no escaping.
      if (values[i].empty())
        out += "<td class=\"text\">";
      else
        out += "<td data-v=\"" + values[i] + "\">";
      out += escape_html(cells[i]) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</table>\n";
  // A click on a heading sorts by its column; a second click reverses.
  out += script_element(assets::sort_table_js());
  return out;
}

}  // namespace quarn_inspect
