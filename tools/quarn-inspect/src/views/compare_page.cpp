#include "views/compare_page.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "io/files.hpp"
#include "quarn/json/records.hpp"
#include "text_util.hpp"
#include "views/memory_stats.hpp"
#include "views/phase_table.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::ProfileReport;
using quarn_package::memory_profile::MemoryProfile;

// One part of the comparison: a heading, lines of text and a table.
struct Section {
  std::string heading;
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> table;  // first row is the header; may be empty
};

std::string signed_text(std::int64_t value) {
  std::string text = value > 0 ? "+" : "";
  text += std::to_string(value);
  return text;
}

std::int64_t difference(std::uint64_t before, std::uint64_t after) {
  return static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
}

std::string change_text(std::uint64_t before, std::uint64_t after) {
  std::string text =
      std::to_string(before) + " -> " + std::to_string(after) + " (" + signed_text(difference(before, after));
  if (before > 0) {
    const double percent =
        100.0 * static_cast<double>(difference(before, after)) / static_cast<double>(before);
    text += percent >= 0 ? ", +" : ", ";
    text += number(percent) + "%";
  }
  return text + ")";
}

struct Span {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
};

Span span_of(const ProfileReport& report) {
  Span span{UINT64_MAX, 0};
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const std::uint64_t start = sample.start_cycle;
      span.first = std::min(span.first, start);
      span.end = std::max<std::uint64_t>(
          span.end, start + static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle));
    }
  }
  if (span.first > span.end) span.first = span.end = 0;
  return span;
}

std::map<std::string, std::uint64_t> cycles_by_kind(const ProfileReport& report) {
  std::map<std::string, std::uint64_t> cycles;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples)
      cycles[quarn_package::to_string(sample.step.kind)] +=
          static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
  }
  return cycles;
}

std::map<std::uint32_t, std::uint64_t> cycles_by_tile(const ProfileReport& report) {
  std::map<std::uint32_t, std::uint64_t> cycles;
  for (const auto& tile : report.tiles) {
    auto& sum = cycles[tile.physical_tile];
    for (const auto& sample : tile.samples)
      sum += static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
  }
  return cycles;
}

// Keys of both maps ordered by the size of their change, largest first, then
// by key; at most `top`, and only those that changed.
template <class Key>
std::vector<Key> most_changed(const std::map<Key, std::uint64_t>& before,
                              const std::map<Key, std::uint64_t>& after, std::size_t top) {
  std::set<Key> keys;
  for (const auto& entry : before) keys.insert(entry.first);
  for (const auto& entry : after) keys.insert(entry.first);
  std::vector<std::pair<std::uint64_t, Key>> changes;
  for (const auto& key : keys) {
    const auto b = before.count(key) ? before.at(key) : 0;
    const auto a = after.count(key) ? after.at(key) : 0;
    if (a != b) changes.emplace_back(a > b ? a - b : b - a, key);
  }
  // Largest change first; equal changes in key order, as they were gathered.
  std::sort(changes.begin(), changes.end(), [](const auto& l, const auto& r) {
    if (l.first != r.first) return l.first > r.first;
    return l.second < r.second;
  });
  std::vector<Key> result;
  for (std::size_t i = 0; i < changes.size() && i < top; ++i) result.push_back(changes[i].second);
  return result;
}

std::vector<Section> sections(const RunRecords& before, const RunRecords& after, std::size_t top) {
  std::vector<Section> out;
  if (before.report && after.report) {
    Section time{.heading = "Time", .lines = {}, .table = {}};
    const Span b = span_of(*before.report);
    const Span a = span_of(*after.report);
    time.lines.push_back("span in cycles: " + change_text(b.end - b.first, a.end - a.first));
    const auto kinds_before = cycles_by_kind(*before.report);
    const auto kinds_after = cycles_by_kind(*after.report);
    std::set<std::string> kinds;
    for (const auto& entry : kinds_before) kinds.insert(entry.first);
    for (const auto& entry : kinds_after) kinds.insert(entry.first);
    time.table.push_back({"kind", "cycles before", "cycles after", "change"});
    for (const auto& kind : kinds) {
      const auto bv = kinds_before.count(kind) ? kinds_before.at(kind) : 0;
      const auto av = kinds_after.count(kind) ? kinds_after.at(kind) : 0;
      time.table.push_back({kind, std::to_string(bv), std::to_string(av), signed_text(difference(bv, av))});
    }
    out.push_back(std::move(time));

    // Phases by the change of their longest tile's cycles.
    const auto rows_before = phase_rows(*before.report);
    const auto rows_after = phase_rows(*after.report);
    std::map<std::uint64_t, std::uint64_t> longest_before, longest_after;
    std::map<std::uint64_t, std::string> names;
    for (const auto& row : rows_before) {
      longest_before[row.phase] = row.longest_tile_cycles;
      names[row.phase] = phase_name(row);
    }
    for (const auto& row : rows_after) {
      longest_after[row.phase] = row.longest_tile_cycles;
      names[row.phase] = phase_name(row);
    }
    Section phases{.heading = "Phases that changed most", .lines = {}, .table = {}};
    const auto changed_phases = most_changed(longest_before, longest_after, top);
    if (changed_phases.empty())
      phases.lines.push_back("no phase changed its cycles");
    else
      phases.table.push_back({"phase", "longest tile before", "after", "change", "name"});
    for (auto phase : changed_phases) {
      const auto bv = longest_before.count(phase) ? longest_before.at(phase) : 0;
      const auto av = longest_after.count(phase) ? longest_after.at(phase) : 0;
      phases.table.push_back({std::to_string(phase), std::to_string(bv), std::to_string(av),
                              signed_text(difference(bv, av)), names[phase]});
    }
    out.push_back(std::move(phases));

    Section tiles{.heading = "Tiles that changed most", .lines = {}, .table = {}};
    const auto tiles_before = cycles_by_tile(*before.report);
    const auto tiles_after = cycles_by_tile(*after.report);
    const auto changed_tiles = most_changed(tiles_before, tiles_after, top);
    if (changed_tiles.empty())
      tiles.lines.push_back("no tile changed its cycles");
    else
      tiles.table.push_back({"physical tile", "cycles before", "after", "change"});
    for (auto tile : changed_tiles) {
      const auto bv = tiles_before.count(tile) ? tiles_before.at(tile) : 0;
      const auto av = tiles_after.count(tile) ? tiles_after.at(tile) : 0;
      tiles.table.push_back(
          {std::to_string(tile), std::to_string(bv), std::to_string(av), signed_text(difference(bv, av))});
    }
    out.push_back(std::move(tiles));
  }

  if (before.memory && after.memory) {
    const MemoryStats b = memory_stats(*before.memory, before.phase_count);
    const MemoryStats a = memory_stats(*after.memory, after.phase_count);
    Section memory{.heading = "Memory", .lines = {}, .table = {}};
    const auto peak = [](const MemoryStats& stats) {
      std::uint64_t value = 0;
      for (const auto& tile : stats.tiles) value = std::max(value, tile.peak_live_bytes);
      return value;
    };
    const auto total = [](const MemoryStats& stats) {
      return stats.live_bytes_total.empty()
                 ? std::uint64_t{0}
                 : *std::max_element(stats.live_bytes_total.begin(), stats.live_bytes_total.end());
    };
    memory.lines.push_back("peak bytes live on one tile: " + change_text(peak(b), peak(a)));
    memory.lines.push_back("peak bytes live on all tiles together: " + change_text(total(b), total(a)));
    std::map<std::uint16_t, std::uint64_t> peaks_before, peaks_after;
    for (const auto& tile : b.tiles) peaks_before[tile.logical_tile] = tile.peak_live_bytes;
    for (const auto& tile : a.tiles) peaks_after[tile.logical_tile] = tile.peak_live_bytes;
    const auto changed = most_changed(peaks_before, peaks_after, top);
    if (changed.empty())
      memory.lines.push_back("no tile changed its peak");
    else
      memory.table.push_back({"tile", "peak live before", "after", "change"});
    for (auto tile : changed) {
      memory.table.push_back({std::to_string(tile), std::to_string(peaks_before[tile]),
                              std::to_string(peaks_after[tile]),
                              signed_text(difference(peaks_before[tile], peaks_after[tile]))});
    }
    out.push_back(std::move(memory));

    // Region names in one run only, counted over all tiles.
    std::map<std::string, std::uint64_t> names_before, names_after;
    for (const auto& tile : before.memory->tiles)
      for (const auto& region : tile.regions) ++names_before[region.name];
    for (const auto& tile : after.memory->tiles)
      for (const auto& region : tile.regions) ++names_after[region.name];
    Section regions{.heading = "Regions added and removed", .lines = {}, .table = {}};
    std::vector<std::vector<std::string>> rows;
    std::uint64_t added = 0, removed = 0;
    for (const auto& [name, count] : names_after) {
      if (names_before.count(name)) continue;
      ++added;
      if (rows.size() < top) rows.push_back({"added", name, std::to_string(count)});
    }
    std::size_t shown_added = rows.size();
    for (const auto& [name, count] : names_before) {
      if (names_after.count(name)) continue;
      ++removed;
      if (rows.size() < shown_added + top) rows.push_back({"removed", name, std::to_string(count)});
    }
    regions.lines.push_back(std::to_string(added) + " region names added, " + std::to_string(removed) +
                            " removed");
    if (!rows.empty()) {
      regions.table.push_back({"change", "region", "regions"});
      regions.table.insert(regions.table.end(), rows.begin(), rows.end());
    }
    out.push_back(std::move(regions));
  }
  return out;
}

template <class T>
std::optional<T> read_optional(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  return read_json_file<T>(path.string());
}

std::string physical_tiles(const ProfileReport& report) {
  std::string text;
  for (const auto& tile : report.tiles) text += std::to_string(tile.physical_tile) + ",";
  return text;
}

}  // namespace

RunRecords load_run(const std::string& folder) {
  const std::filesystem::path path(folder);
  if (!std::filesystem::is_directory(path)) throw InputError(folder + ": not a folder");
  RunRecords run;
  run.folder = folder;
  run.report = read_optional<ProfileReport>(path / "report.json");
  if (!run.report) run.report = read_optional<ProfileReport>(path / "report.simulated.json");
  run.memory = read_optional<MemoryProfile>(path / "memory.json");
  if (std::filesystem::exists(path / "graph.json"))
    run.phase_count =
        read_json_file<quarn_runtime::ExecutableGraph>((path / "graph.json").string()).schedule.phases.size();
  if (!run.report && !run.memory)
    throw InputError(folder + ": holds neither report.json, report.simulated.json nor memory.json");
  return run;
}

std::optional<std::string> incomparable(const RunRecords& before, const RunRecords& after) {
  const std::string prefix = "cannot compare " + before.folder + " and " + after.folder + ": ";
  if (before.report.has_value() != after.report.has_value())
    return prefix + "only " + (before.report ? before.folder : after.folder) + " has a profile report";
  if (before.memory.has_value() != after.memory.has_value())
    return prefix + "only " + (before.memory ? before.folder : after.folder) + " has a memory profile";
  if (before.report) {
    if (before.report->tiles.size() != after.report->tiles.size())
      return prefix + "their reports have " + std::to_string(before.report->tiles.size()) + " and " +
             std::to_string(after.report->tiles.size()) + " tiles";
    if (physical_tiles(*before.report) != physical_tiles(*after.report))
      return prefix + "their reports have different physical tiles";
  }
  if (before.memory) {
    if (before.memory->tiles.size() != after.memory->tiles.size())
      return prefix + "their memory profiles have " + std::to_string(before.memory->tiles.size()) + " and " +
             std::to_string(after.memory->tiles.size()) + " tiles";
    if (before.memory->memory_base != after.memory->memory_base ||
        before.memory->memory_size != after.memory->memory_size)
      return prefix + "their tile memories differ";
    for (std::size_t i = 0; i < before.memory->tiles.size(); ++i) {
      const auto& b = before.memory->tiles[i];
      const auto& a = after.memory->tiles[i];
      if (b.logical_tile != a.logical_tile || b.physical_tile != a.physical_tile)
        return prefix + "their memory profiles map tiles differently (tiles[" + std::to_string(i) + "])";
    }
  }
  return std::nullopt;
}

std::string compare_text(const RunRecords& before, const RunRecords& after, std::size_t top) {
  std::string out = "before: " + before.folder + "\nafter:  " + after.folder + "\n";
  for (const auto& section : sections(before, after, top)) {
    out += section.heading + ":\n";
    for (const auto& line : section.lines) out += "  " + line + "\n";
    if (!section.table.empty()) out += format_table(section.table, 2, true);
  }
  return out;
}

std::string compare_html(const RunRecords& before, const RunRecords& after, std::size_t top) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
      "charset=\"utf-8\">\n<title>Comparison</title>\n<style>\n"
      "body{font-family:sans-serif;margin:24px;color:#222;background:#fff}h1{font-size:20px;margin:0 0 8px}"
      "h2{font-size:16px;margin:24px 0 8px}table{border-collapse:collapse;font-size:13px}"
      "td,th{padding:2px 10px;text-align:right}td.text{text-align:left}th{border-bottom:1px solid #999}"
      "td.more{color:#b22}td.less{color:#262}\n</style>\n</head>\n<body>\n";
  out += "<h1>Comparison</h1>\n<p>before: " + escape_html(before.folder) +
         "<br>after: " + escape_html(after.folder) + "</p>\n";
  for (const auto& section : sections(before, after, top)) {
    out += "<h2>" + escape_html(section.heading) + "</h2>\n";
    for (const auto& line : section.lines) out += "<p>" + escape_html(line) + "</p>\n";
    if (section.table.empty()) continue;
    out += "<table>\n<tr>";
    for (const auto& cell : section.table.front()) out += "<th>" + escape_html(cell) + "</th>";
    out += "</tr>\n";
    for (std::size_t row = 1; row < section.table.size(); ++row) {
      out += "<tr>";
      for (const auto& cell : section.table[row]) {
        const bool numeric = !cell.empty() && (std::isdigit(static_cast<unsigned char>(cell[0])) ||
                                               ((cell[0] == '+' || cell[0] == '-') && cell.size() > 1));
        const char* css = !numeric ? "text" : cell[0] == '+' ? "more" : cell[0] == '-' ? "less" : nullptr;
        out += css ? std::string("<td class=\"") + css + "\">" : std::string("<td>");
        out += escape_html(cell) + "</td>";
      }
      out += "</tr>\n";
    }
    out += "</table>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace quarn_inspect
