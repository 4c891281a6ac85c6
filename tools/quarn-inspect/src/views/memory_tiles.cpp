#include "views/memory_tiles.hpp"

#include <algorithm>
#include <map>

#include "text_util.hpp"
#include "views/live_bytes.hpp"

namespace quarn_inspect {

namespace {

const char* SCRIPT = R"JS((function () {
'use strict';
const D = JSON.parse(document.getElementById('tile-memory-data').textContent);
const tiles = D.logical.length;
const bars = document.getElementById('tile-bars'), bctx = bars.getContext('2d');
const chart = document.getElementById('tile-time'), cctx = chart.getContext('2d');
const sortBox = document.getElementById('tile-sort'), box = document.getElementById('memory-tile-box');
const status = document.getElementById('memory-tile-status'), tip = document.getElementById('memory-tip');
const BAR_H = 160, BAR_TOP = 8, LEFT = 92, CHART_W = 860, CHART_H = 220, TOP = 10;
let order = [], selected = 0;
for (let t = 1; t < tiles; t++) if (D.peak[t] > D.peak[selected]) selected = t;
const name = t => 'tile ' + D.logical[t] + ' (physical ' + D.physical[t] + ')';
const metric = () => sortBox.value === 'peak' ? D.peak : D.used;
const pitch = Math.max(1, Math.min(12, 1100 / Math.max(tiles, 1)));

function niceTop(value) {
  if (value <= 0) return 1;
  const step = Math.pow(10, Math.floor(Math.log10(value)));
  for (const f of [1, 2, 5, 10]) if (f * step >= value) return f * step;
  return 10 * step;
}
function sortTiles() {
  order = Array.from({length: tiles}, (_, t) => t);
  const m = metric();
  if (sortBox.value !== 'tile') order.sort((a, b) => m[b] - m[a] || D.logical[a] - D.logical[b]);
  else order.sort((a, b) => D.logical[a] - D.logical[b]);
}
function drawBars() {
  const width = LEFT + Math.ceil(tiles * pitch) + 10;
  bars.width = width; bars.height = BAR_TOP + BAR_H + 24;
  bctx.fillStyle = '#fff'; bctx.fillRect(0, 0, bars.width, bars.height);
  const m = metric();
  const top = niceTop(Math.max(...m, 1));
  bctx.font = '10px sans-serif'; bctx.textAlign = 'right'; bctx.fillStyle = '#444';
  for (let k = 0; k <= 4; k++) {
    const y = BAR_TOP + BAR_H - BAR_H * k / 4;
    bctx.fillText(Math.round(top * k / 4) + ' B', LEFT - 4, y + 3);
    bctx.fillStyle = '#e4e4e4'; bctx.fillRect(LEFT, Math.floor(y), width - LEFT, 1); bctx.fillStyle = '#444';
  }
  order.forEach((t, i) => {
    const h = BAR_H * m[t] / top;
    bctx.fillStyle = t === selected ? '#e15759' : (sortBox.value === 'peak' ? '#7b4ea3' : '#4e79a7');
    bctx.fillRect(LEFT + i * pitch, BAR_TOP + BAR_H - h, Math.max(pitch - (pitch >= 3 ? 1 : 0), 1), h);
  });
  bctx.textAlign = 'center'; bctx.fillStyle = '#444';
  const every = Math.ceil(40 / pitch);
  for (let i = 0; i < tiles; i += every) bctx.fillText(String(D.logical[order[i]]), LEFT + (i + 0.5) * pitch, BAR_TOP + BAR_H + 12);
  bctx.textAlign = 'left';
  bctx.fillText(sortBox.value === 'tile' ? 'logical tile' : 'logical tile, by ' + (sortBox.value === 'peak' ? 'peak bytes live' : 'used bytes'), LEFT, BAR_TOP + BAR_H + 23);
}
// Phase p spans [x0, x1) on the time axis: cycles with a profile, else its index.
function span(p) { return D.phases ? [D.phases[p][0], D.phases[p][1]] : [p, p + 1]; }
function drawChart() {
  const curve = D.curves[D.group[selected]];
  const phases = curve.length;
  chart.width = LEFT + CHART_W + 10; chart.height = TOP + CHART_H + 40;
  cctx.fillStyle = '#fff'; cctx.fillRect(0, 0, chart.width, chart.height);
  if (phases === 0) return;
  const t0 = span(0)[0], t1 = Math.max(span(phases - 1)[1], t0 + 1);
  const x = t => LEFT + (t - t0) * CHART_W / (t1 - t0);
  const top = niceTop(Math.max(...curve, ...D.fullest, 1));
  const y = v => TOP + CHART_H - CHART_H * v / top;
  if (D.phases) for (let p = 0; p < phases; p++) {
    const [a, b] = span(p);
    cctx.fillStyle = D.phases[p][2] === 'exchange' ? '#fbe2c8' : D.phases[p][2] === 'compute' ? '#dbe6f1' : '#fff';
    cctx.fillRect(x(a), TOP, Math.max(0, x(b) - x(a)), CHART_H);
  }
  cctx.font = '10px sans-serif'; cctx.fillStyle = '#444'; cctx.textAlign = 'right';
  for (let k = 0; k <= 4; k++) {
    cctx.fillText(Math.round(top * k / 4) + ' B', LEFT - 4, y(top * k / 4) + 3);
    cctx.fillStyle = '#0001'; cctx.fillRect(LEFT, Math.floor(y(top * k / 4)), CHART_W, 1); cctx.fillStyle = '#444';
  }
  const line = (values, colour, dash) => {
    cctx.strokeStyle = colour; cctx.lineWidth = 1.5; cctx.setLineDash(dash); cctx.beginPath();
    for (let p = 0; p < phases; p++) {
      const [a, b] = span(p);
      if (p === 0) cctx.moveTo(x(a), y(values[p])); else cctx.lineTo(x(a), y(values[p]));
      cctx.lineTo(x(b), y(values[p]));
    }
    cctx.stroke(); cctx.setLineDash([]);
  };
  line(D.fullest, '#888', [4, 3]);
  line(curve, '#e15759', []);
  // Time ticks: cycles or phase indices.
  const target = (t1 - t0) / 10;
  let step = Math.pow(10, Math.floor(Math.log10(Math.max(target, 1))));
  for (const f of [1, 2, 5, 10]) if (step * f >= target) { step *= f; break; }
  cctx.textAlign = 'center'; cctx.fillStyle = '#444';
  for (let t = Math.ceil(t0 / step) * step; t <= t1; t += step) {
    cctx.fillRect(Math.floor(x(t)), TOP + CHART_H, 1, 4);
    cctx.fillText(t.toLocaleString('en-US'), x(t), TOP + CHART_H + 14);
  }
  cctx.textAlign = 'right';
  cctx.fillText(D.phases ? 'cycles (bands: phases, blue compute, orange exchange)' : 'phase', LEFT + CHART_W, TOP + CHART_H + 30);
}
function select(t) {
  selected = t;
  status.textContent = name(t) + ': ' + D.used[t] + ' bytes used, peak ' + D.peak[t] + ' bytes live in phase ' + D.peak_phase[t];
  drawBars(); drawChart();
}
function find() {
  const wanted = Number(box.value.trim());
  for (let t = 0; t < tiles; t++) if (box.value.trim() !== '' && D.logical[t] === wanted) { select(t); return; }
  status.textContent = 'no tile ' + box.value.trim() + ' on this page';
}
document.getElementById('memory-tile-form').addEventListener('submit', e => { e.preventDefault(); find(); });
sortBox.addEventListener('change', () => { sortTiles(); drawBars(); });
const barAt = e => {
  const i = Math.floor((e.clientX - bars.getBoundingClientRect().left - LEFT) / pitch);
  return i >= 0 && i < tiles ? order[i] : -1;
};
bars.addEventListener('click', e => { const t = barAt(e); if (t >= 0) { box.value = D.logical[t]; select(t); } });
bars.addEventListener('mousemove', e => {
  const t = barAt(e);
  if (t < 0) { tip.style.display = 'none'; return; }
  tip.textContent = name(t) + '\n' + D.used[t] + ' bytes used\npeak ' + D.peak[t] + ' bytes live (phase ' + D.peak_phase[t] + ')';
  tip.style.display = 'block';
  tip.style.left = (e.pageX + 12) + 'px'; tip.style.top = (e.pageY + 12) + 'px';
});
bars.addEventListener('mouseleave', () => { tip.style.display = 'none'; });
const asked = /tile=(\d+)/.exec(location.hash);
sortTiles();
if (asked) { box.value = asked[1]; find(); } else select(selected);
})();
)JS";

}  // namespace

std::string memory_tiles_html(const quarn_package::memory_profile::MemoryProfile& profile,
                              const MemoryStats& stats, const std::vector<PhaseRow>* phases) {
  if (stats.tiles.empty() || stats.groups.empty()) return {};
  std::vector<std::uint16_t> logical, physical;
  std::vector<std::uint64_t> used, peak, peak_phase;
  std::vector<std::size_t> group;
  for (const auto& tile : stats.tiles) {
    logical.push_back(tile.logical_tile);
    physical.push_back(tile.physical_tile);
    used.push_back(tile.used_bytes);
    peak.push_back(tile.peak_live_bytes);
    peak_phase.push_back(tile.peak_phase);
    group.push_back(tile.group);
  }
  std::string data = "{\"logical\":";
  append_json_numbers(data, logical);
  data += ",\"physical\":";
  append_json_numbers(data, physical);
  data += ",\"used\":";
  append_json_numbers(data, used);
  data += ",\"peak\":";
  append_json_numbers(data, peak);
  data += ",\"peak_phase\":";
  append_json_numbers(data, peak_phase);
  data += ",\"group\":";
  append_json_numbers(data, group);
  data += ",\"curves\":[";
  for (std::size_t index = 0; index < stats.groups.size(); ++index) {
    if (index > 0) data += ',';
    append_json_numbers(data, tile_live_bytes(profile.tiles[stats.groups[index].front()], stats.phase_count));
  }
  data += "],\"fullest\":";
  append_json_numbers(data, stats.live_bytes_max);
  data += ",\"phases\":";
  if (phases == nullptr || phases->empty()) {
    data += "null";
  } else {
    // Each phase's band in cycles; a phase without samples takes no width.
    std::map<std::uint64_t, const PhaseRow*> row_of;
    for (const auto& row : *phases) row_of[row.phase] = &row;
    std::uint64_t previous_end = phases->front().first_cycle;
    data += '[';
    for (std::uint64_t phase = 0; phase < stats.phase_count; ++phase) {
      const auto found = row_of.find(phase);
      const std::uint64_t start =
          found == row_of.end() ? previous_end : std::max(found->second->first_cycle, previous_end);
      const std::uint64_t end = found == row_of.end() ? start : std::max(found->second->end_cycle, start);
      previous_end = end;
      if (phase > 0) data += ',';
      data += '[';
      data += std::to_string(start);
      data += ',';
      data += std::to_string(end);
      data += found == row_of.end() ? ",\"\"]" : ",\"" + found->second->kind + "\"]";
    }
    data += ']';
  }
  data += '}';

  std::string out =
      "<h2>Memory of every tile, one bar each</h2>\n<p class=\"note\">Every tile a bar, its height the bytes "
      "it "
      "uses (over the whole run) or its peak of bytes live in allocator regions; click a bar or give a "
      "logical tile to draw its bytes live over time (red) beside the fullest tile of each phase (grey, "
      "dashed).</p>\n"
      "<form id=\"memory-tile-form\" class=\"note\">tile <input id=\"memory-tile-box\" type=\"text\" "
      "size=\"6\" "
      "inputmode=\"numeric\" aria-label=\"logical tile\"> <button>find</button> <label>bars by <select "
      "id=\"tile-sort\"><option value=\"used\">used bytes</option><option value=\"peak\">peak bytes "
      "live</option><option value=\"tile\">logical tile</option></select></label> <span "
      "id=\"memory-tile-status\"></span></form>\n"
      "<div style=\"overflow-x:auto\"><canvas id=\"tile-bars\" width=\"1100\" "
      "height=\"192\"></canvas></div>\n"
      "<h3>bytes live over time on the tile found</h3>\n<div style=\"overflow-x:auto\"><canvas "
      "id=\"tile-time\" width=\"962\" height=\"270\"></canvas></div>\n<div id=\"memory-tip\" "
      "style=\"position:absolute;display:none;pointer-events:none;"
      "background:#fffff4;border:1px solid #888;padding:4px 6px;font-size:12px;white-space:pre\"></div>\n";
  out += "<script type=\"application/json\" id=\"tile-memory-data\">" + data + "</script>\n<script>\n";
  out += SCRIPT;
  out += "</script>\n";
  return out;
}

}  // namespace quarn_inspect
