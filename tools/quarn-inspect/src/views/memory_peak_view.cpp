/*
 * Renders up to two memory peaks, one tile's and the whole chip's, as plain text, JSON or HTML.
 * The text and HTML forms share `heading`, `table` and `more_text`, so both show the same cells
 * and cut the list at the same `top`, while the JSON form goes through `peak_json` and carries the
 * full list with raw numbers. A negative `logical_tile` marks the chip peak throughout: it decides
 * the heading, the extra column and the JSON nulls.
 */
#include "views/memory_peak_view.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "text_util.hpp"

namespace quarn_inspect {

namespace {

using quarn_host::MemoryPeak;
using quarn_host::MemoryPeaks;

// `share` is a fraction of one, so 0.256 becomes "25.6%".
std::string share_text(double share) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", share * 100);
  return buffer;
}

// "peak of one tile: logical tile 3 (physical tile 6), 26,944 B (26.31 KiB)
// live in phase 5 (compute: layer 0 attention values)".
std::string heading(const MemoryPeak& peak) {
  std::string out = peak.logical_tile < 0
                        ? "peak of all tiles: "
                        : "peak of one tile: logical tile " + std::to_string(peak.logical_tile) +
                              " (physical tile " + std::to_string(peak.physical_tile) + "), ";
  out += bytes_text(peak.bytes) + " live in phase " + std::to_string(peak.phase) + " (" + peak.phase_kind;
  // An exchange phase is described by the operation it precedes, other kinds by the operation
  // itself; without an operation the parentheses hold the phase kind alone.
  if (!peak.operation.empty()) out += (peak.phase_kind == "exchange" ? ", before " : ": ") + peak.operation;
  return out + ")";
}

// The first row holds the column names. memory_peaks_html styles cells by position, with the
// category at index 2 and the name last, so "tiles" has to go in before the name in the header and
// in each row alike.
std::vector<std::vector<std::string>> table(const MemoryPeak& peak, std::size_t top) {
  const bool chip = peak.logical_tile < 0;
  std::vector<std::vector<std::string>> rows{{"bytes", "share", "category", "tensor"}};
  if (chip) rows.front().push_back("tiles");
  rows.front().push_back("name");
  const std::size_t shown = std::min(top, peak.allocations.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& allocation = peak.allocations[i];
    std::vector<std::string> cells{with_separators(allocation.bytes), share_text(allocation.share),
                                   allocation.category,
                                   allocation.tensor ? std::to_string(*allocation.tensor) : std::string("-")};
    if (chip) cells.push_back(with_separators(allocation.tiles));
    cells.push_back(allocation.name);
    rows.push_back(std::move(cells));
  }
  return rows;
}

Json peak_json(const MemoryPeak& peak) {
  const bool chip = peak.logical_tile < 0;
  Json out = Json::object();
  // Null rather than a negative number, so a reader of the JSON cannot take the chip's marker for
  // a tile.
  out.emplace("logical_tile", chip ? Json(nullptr) : Json(peak.logical_tile));
  out.emplace("physical_tile", chip ? Json(nullptr) : Json(peak.physical_tile));
  out.emplace("phase", peak.phase);
  out.emplace("phase_kind", peak.phase_kind);
  out.emplace("operation", peak.operation);
  out.emplace("bytes", peak.bytes);
  Json allocations = Json::array();
  for (const auto& allocation : peak.allocations) {
    Json entry = Json::object();
    entry.emplace("name", allocation.name);
    entry.emplace("category", allocation.category);
    entry.emplace("tensor", allocation.tensor ? Json(*allocation.tensor) : Json(nullptr));
    entry.emplace("bytes", allocation.bytes);
    // Stays a fraction here; only the table turns it into a percentage.
    entry.emplace("share", allocation.share);
    entry.emplace("regions", allocation.regions);
    entry.emplace("tiles", allocation.tiles);
    allocations.push_back(std::move(entry));
  }
  out.emplace("allocations", std::move(allocations));
  return out;
}

std::string more_text(const MemoryPeak& peak, std::size_t top) {
  // The early return also keeps the unsigned subtraction below from wrapping: 12 allocations with
  // a `top` of 10 give "(2 more)", 10 or fewer give "".
  if (peak.allocations.size() <= top) return "";
  std::string out = "(";
  out += std::to_string(peak.allocations.size() - top);
  out += " more)";
  return out;
}

}  // namespace

std::string memory_peaks_text(const MemoryPeaks& peaks, std::size_t top) {
  std::string out;
  // The list holds pointers so that no peak is copied; the first dereference reaches a slot that
  // may be empty, the second the peak in it.
  for (const auto* peak : {&peaks.tile, &peaks.chip}) {
    if (!*peak) continue;
    out += heading(**peak) + ", largest allocations:\n";
    out += format_table(table(**peak, top), 2, true);
    const std::string more = more_text(**peak, top);
    if (!more.empty()) out += "  " + more + "\n";
  }
  return out;
}

Json memory_peaks_json(const MemoryPeaks& peaks) {
  Json document = Json::object();
  document.emplace("tile", peaks.tile ? peak_json(*peaks.tile) : Json(nullptr));
  document.emplace("chip", peaks.chip ? peak_json(*peaks.chip) : Json(nullptr));
  return document;
}

std::string memory_peaks_html(const MemoryPeaks& peaks, std::size_t top) {
  std::string out;
  for (const auto* peak : {&peaks.tile, &peaks.chip}) {
    if (!*peak) continue;
    out += "<p class=\"note\">" + escape_html(heading(**peak)) + "</p>\n<table class=\"peak\">\n";
    const auto rows = table(**peak, top);
    out += "<tr>";
    for (const auto& cell : rows.front()) out += "<th>" + escape_html(cell) + "</th>";
    out += "</tr>\n";
    // Starts at 1 because row 0 went out as the header cells.
    for (std::size_t row = 1; row < rows.size(); ++row) {
      out += "<tr>";
      for (std::size_t column = 0; column < rows[row].size(); ++column) {
        // Category and name are text; the other columns get a plain cell, including the tensor
        // column with its "-".
        const bool text = column + 1 == rows[row].size() || column == 2;
        out += (text ? "<td class=\"text\">" : "<td>") + escape_html(rows[row][column]) + "</td>";
      }
      out += "</tr>\n";
    }
    out += "</table>\n";
    const std::string more = more_text(**peak, top);
    if (!more.empty()) out += "<p class=\"note\">" + escape_html(more) + ", all in peak.json</p>\n";
  }
  return out;
}

}  // namespace quarn_inspect
