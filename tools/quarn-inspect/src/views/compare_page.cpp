#include "views/compare_page.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include "compare/phase_keys.hpp"
#include "text_util.hpp"
#include "views/compare_sections.hpp"
#include "views/page_shell.hpp"

namespace quarn_inspect {

namespace {

// ---- the page's charts --------------------------------------------------------------

constexpr double CHART_WIDTH = 940;
constexpr double CHART_LEFT = 90;
constexpr double CHART_RIGHT = 10;
constexpr double CHART_HEIGHT = 180;
constexpr double CHART_TOP = 10;
constexpr double CHART_BOTTOM = 40;

std::string side_name(const AlignedPhase& phase) {
  std::string text;
  if (phase.before) text += "before: " + phase_key_name({phase.before->phase, phase.kind, phase.label});
  if (phase.after) {
    if (!text.empty()) text += "\n";
    text += "after: " + phase_key_name({phase.after->phase, phase.kind, phase.label});
  }
  return text;
}

// The x axis of the aligned phases: one slot each, labelled "before/after"
// with their phase indices every few slots.
std::string slot_axis(const std::vector<AlignedPhase>& phases, double slot, double bottom) {
  std::string out = "<line class=\"axis\" x1=\"" + number(CHART_LEFT) + "\" y1=\"" + number(bottom) +
                    "\" x2=\"" + number(CHART_WIDTH - CHART_RIGHT) + "\" y2=\"" + number(bottom) + "\"/>\n";
  const std::size_t step = std::max<std::size_t>(1, (phases.size() + 11) / 12);
  for (std::size_t i = 0; i < phases.size(); i += step) {
    const auto& phase = phases[i];
    const std::string text = (phase.before ? std::to_string(phase.before->phase) : std::string("-")) + "/" +
                             (phase.after ? std::to_string(phase.after->phase) : std::string("-"));
    out += "<text x=\"" + number(CHART_LEFT + slot * (static_cast<double>(i) + 0.5)) + "\" y=\"" +
           number(bottom + 14) + "\" text-anchor=\"middle\">" + text + "</text>\n";
  }
  out += "<text x=\"" + number(CHART_LEFT) + "\" y=\"" + number(bottom + 32) +
         "\">phases in matched order (index before/after, - where a run has none)</text>\n";
  return out;
}

std::string svg_open(double height, const std::string& label) {
  return "<svg width=\"" + number(CHART_WIDTH) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " +
         number(CHART_WIDTH) + " " + number(height) + "\" role=\"img\" aria-label=\"" + escape_html(label) +
         "\">\n";
}

// Bytes live on all tiles per aligned phase, both runs as step lines.
std::string live_chart(const std::vector<AlignedPhase>& phases) {
  std::uint64_t top = 1;
  for (const auto& phase : phases) {
    if (phase.before && phase.before->bytes_live) top = std::max(top, *phase.before->bytes_live);
    if (phase.after && phase.after->bytes_live) top = std::max(top, *phase.after->bytes_live);
  }
  const double plot = CHART_WIDTH - CHART_LEFT - CHART_RIGHT;
  const double slot = plot / static_cast<double>(phases.size());
  const double bottom = CHART_TOP + CHART_HEIGHT;
  const auto y = [&](std::uint64_t value) {
    return bottom - CHART_HEIGHT * static_cast<double>(value) / static_cast<double>(top);
  };
  std::string out = svg_open(bottom + CHART_BOTTOM, "bytes live per phase, before and after");
  for (int grid = 0; grid <= 4; ++grid) {
    const std::uint64_t value = top * static_cast<std::uint64_t>(grid) / 4;
    out += "<line class=\"grid\" x1=\"" + number(CHART_LEFT) + "\" y1=\"" + number(y(value)) + "\" x2=\"" +
           number(CHART_WIDTH - CHART_RIGHT) + "\" y2=\"" + number(y(value)) + "\"/><text x=\"" +
           number(CHART_LEFT - 6) + "\" y=\"" + number(y(value) + 3) + "\" text-anchor=\"end\">" +
           with_separators(value) + "</text>\n";
  }
  // One path per run; a phase the run lacks breaks its line.
  for (const bool later : {false, true}) {
    std::string path;
    bool open = false;
    for (std::size_t i = 0; i < phases.size(); ++i) {
      const auto& side = later ? phases[i].after : phases[i].before;
      if (!side || !side->bytes_live) {
        open = false;
        continue;
      }
      const double x0 = CHART_LEFT + slot * static_cast<double>(i);
      path += (open ? " L" : " M") + number(x0) + " " + number(y(*side->bytes_live)) + " L" +
              number(x0 + slot) + " " + number(y(*side->bytes_live));
      open = true;
    }
    out += "<path class=\"" + std::string(later ? "after" : "before") + "\" d=\"" +
           path.substr(path.empty() ? 0 : 1) + "\"/>\n";
  }
  // Hover areas, one per aligned phase.
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const auto& phase = phases[i];
    std::string text = side_name(phase);
    if (phase.before && phase.before->bytes_live)
      text += "\nbytes live before: " + with_separators(*phase.before->bytes_live);
    if (phase.after && phase.after->bytes_live)
      text += "\nbytes live after: " + with_separators(*phase.after->bytes_live);
    out += "<rect class=\"slot\" x=\"" + number(CHART_LEFT + slot * static_cast<double>(i)) + "\" y=\"" +
           number(CHART_TOP) + "\" width=\"" + number(slot) + "\" height=\"" + number(CHART_HEIGHT) +
           "\"><title>" + escape_html(text) + "</title></rect>\n";
  }
  out += slot_axis(phases, slot, bottom);
  return out + "</svg>\n";
}

// The change of one value per aligned phase as bars around zero (after minus
// before); a phase of one run only has no change and is shaded instead, its
// value in the hover text.
std::string change_chart(const std::vector<AlignedPhase>& phases, const char* what,
                         std::optional<std::uint64_t> PhaseSide::*value) {
  std::vector<std::optional<std::int64_t>> changes;
  std::int64_t largest = 1;
  for (const auto& phase : phases) {
    std::optional<std::int64_t> change;
    if (phase.before && phase.after && ((*phase.before).*value || (*phase.after).*value))
      change = difference({((*phase.before).*value).value_or(0), ((*phase.after).*value).value_or(0)});
    if (change) largest = std::max(largest, *change < 0 ? -*change : *change);
    changes.push_back(change);
  }
  const double plot = CHART_WIDTH - CHART_LEFT - CHART_RIGHT;
  const double slot = plot / static_cast<double>(phases.size());
  const double zero = CHART_TOP + CHART_HEIGHT / 2;
  const double scale = (CHART_HEIGHT / 2) / static_cast<double>(largest);
  std::string out =
      svg_open(CHART_TOP + CHART_HEIGHT + CHART_BOTTOM, std::string("change per phase: ") + what);
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const auto& phase = phases[i];
    if (phase.before && phase.after) continue;
    const auto& side = phase.before ? *phase.before : *phase.after;
    std::string text = side_name(phase) + "\n" + (phase.before ? "only before" : "only after");
    if (side.*value) text += std::string(", ") + what + ": " + with_separators(*(side.*value));
    out += "<rect class=\"single\" x=\"" + number(CHART_LEFT + slot * static_cast<double>(i)) + "\" y=\"" +
           number(CHART_TOP) + "\" width=\"" + number(slot) + "\" height=\"" + number(CHART_HEIGHT) +
           "\"><title>" + escape_html(text) + "</title></rect>\n";
  }
  for (const std::int64_t value : {largest, std::int64_t{0}, -largest}) {
    const double y = zero - static_cast<double>(value) * scale;
    out += "<line class=\"" + std::string(value == 0 ? "axis" : "grid") + "\" x1=\"" + number(CHART_LEFT) +
           "\" y1=\"" + number(y) + "\" x2=\"" + number(CHART_WIDTH - CHART_RIGHT) + "\" y2=\"" + number(y) +
           "\"/><text x=\"" + number(CHART_LEFT - 6) + "\" y=\"" + number(y + 3) + "\" text-anchor=\"end\">" +
           signed_text(value) + "</text>\n";
  }
  for (std::size_t i = 0; i < phases.size(); ++i) {
    if (!changes[i]) continue;
    const auto& phase = phases[i];
    const std::int64_t change = *changes[i];
    // A phase that did not change keeps a hover target of one pixel on the axis.
    const double height = std::max(static_cast<double>(change < 0 ? -change : change) * scale, 1.0);
    const std::string text =
        side_name(phase) + "\n" + what + ": " + with_separators(((*phase.before).*value).value_or(0)) +
        " -> " + with_separators(((*phase.after).*value).value_or(0)) + " (" + signed_text(change) + ")";
    out += "<rect class=\"" +
           std::string(change > 0   ? "more"
                       : change < 0 ? "less"
                                    : "same") +
           "\" x=\"" + number(CHART_LEFT + slot * static_cast<double>(i) + slot * 0.1) + "\" y=\"" +
           number(change > 0   ? zero - height
                  : change < 0 ? zero
                               : zero - 0.5) +
           "\" width=\"" + number(slot * 0.8) + "\" height=\"" + number(height) + "\"><title>" +
           escape_html(text) + "</title></rect>\n";
  }
  out += slot_axis(phases, slot, CHART_TOP + CHART_HEIGHT);
  return out + "</svg>\n";
}

}  // namespace

std::string compare_html(const Comparison& comparison, std::size_t top) {
  std::string out = page_start("Comparison", assets::compare_css().text);
  out += "<h1>Comparison</h1>\n<p>before: " + escape_html(comparison.before_folder) +
         "<br>after: " + escape_html(comparison.after_folder) + "</p>\n";
  for (const auto& section : comparison_sections(comparison, top)) {
    out += "<h2>" + escape_html(section.heading) + "</h2>\n";
    for (const auto& line : section.lines) out += "<p>" + escape_html(line) + "</p>\n";
    if (!section.table.empty()) {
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
    for (const auto& note : section.notes) out += "<p class=\"note\">" + escape_html(note) + "</p>\n";
  }

  const auto& phases = comparison.phases;
  if (!phases.empty() && (comparison.memory || comparison.time)) {
    out +=
        "<h2>Phase by phase</h2>\n<p class=\"note\">The phases of both runs in matched order: a phase of "
        "one run only has a slot of its own. Hover for the phases and values.</p>\n";
    if (comparison.memory) {
      out +=
          "<h3>Bytes live on all tiles per phase</h3>\n<p class=\"legend\"><span><svg class=\"swatch\" "
          "width=\"14\" height=\"10\"><line x1=\"0\" y1=\"5\" x2=\"14\" y2=\"5\" stroke=\"#4e79a7\" "
          "stroke-width=\"2\"/></svg>before</span><span><svg class=\"swatch\" width=\"14\" "
          "height=\"10\"><line "
          "x1=\"0\" y1=\"5\" x2=\"14\" y2=\"5\" stroke=\"#f28e2b\" stroke-width=\"2\" "
          "stroke-dasharray=\"5 3\"/></svg>after</span></p>\n";
      out += live_chart(phases);
    }
    const char* legend =
        "<p class=\"legend\"><span><span class=\"swatch\" style=\"background:#e15759\"></span>more "
        "after</span>"
        "<span><span class=\"swatch\" style=\"background:#59a14f\"></span>less after</span>"
        "<span><span class=\"swatch\" style=\"background:#ececec\"></span>phase of one run only</span></p>\n";
    if (comparison.time) {
      out += "<h3>Change of the cycles on the longest tile per phase</h3>\n";
      out += legend;
      out += change_chart(phases, "cycles on the longest tile", &PhaseSide::longest_tile_cycles);
    }
    if (comparison.memory) {
      out += "<h3>Change of the bytes live on all tiles per phase</h3>\n";
      out += legend;
      out += change_chart(phases, "bytes live on all tiles", &PhaseSide::bytes_live);
    }
  }
  out += page_end();
  return out;
}

}  // namespace quarn_inspect
