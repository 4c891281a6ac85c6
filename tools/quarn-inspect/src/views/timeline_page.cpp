#include "views/timeline_page.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "quarn/exchange/topology.hpp"
#include "text_util.hpp"
#include "views/phase_table.hpp"

namespace quarn_inspect {

namespace {

using quarn_package::ProfileReport;

// A JSON string literal that is also safe inside a <script> element: "<" is
// written as \u003c, so no "</script>" can close the element early.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || c == '<' || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::string thousands(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    if (at > 0 && (digits.size() - at) % 3 == 0) out += ',';
    out += digits[at];
  }
  return out;
}

std::string microseconds_text(std::uint64_t cycles, std::uint64_t clock_hz) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(cycles) * 1e6 / static_cast<double>(clock_hz));
  return text;
}

const char* STYLE = R"(body{font-family:sans-serif;margin:16px 24px;color:#222;background:#fff}
h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;margin:24px 0 8px}
p.note{color:#555;margin:2px 0 8px;font-size:13px}
.controls{font-size:13px;margin:8px 0;display:flex;flex-wrap:wrap;gap:6px 18px;align-items:center}
.controls input{width:6em}.legend span.swatch{display:inline-block;width:12px;height:12px;margin:0 4px -2px 10px}
#view{position:relative;user-select:none}#timeline{display:block;cursor:grab}
#scroll{position:absolute;top:0;right:0;width:16px;overflow-y:scroll}
#tip{position:absolute;display:none;pointer-events:none;background:#fffff4;border:1px solid #888;padding:4px 6px;
font-size:12px;white-space:pre;box-shadow:1px 1px 3px #0003;z-index:2}
#tile-status{color:#333}
)";

// The page's script: decodes the data, lays out the rows, draws the visible
// part on the canvas and answers the controls.
const char* SCRIPT = R"JS((function () {
'use strict';
const D = JSON.parse(document.getElementById('timeline-data').textContent);
// Indexed by the profile's step kind numbers: exchange 0, compute 1, synchronisation 2, idle 3.
const KIND = ['exchange', 'compute', 'synchronisation', 'idle'];
const COLOR = ['#f28e2b', '#4e79a7', '#b07aa1', '#bab0ac'];
const PHASE_FILL = {compute: '#dbe6f1', exchange: '#fbe2c8'};
const LEFT = 64, BAND = 18, AXIS = 52, PAD = 6, BAR = 16;

function bytes(text) {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}
function leb128(text, count) {
  const data = bytes(text);
  const out = new Float64Array(count);
  let at = 0;
  for (let i = 0; i < count; i++) {
    let value = 0, scale = 1, byte;
    do { byte = data[at++]; value += (byte & 127) * scale; scale *= 128; } while (byte & 128);
    out[i] = value;
  }
  return out;
}
function unzigzag(value) { return value % 2 === 0 ? value / 2 : -(value + 1) / 2; }

const tiles = D.logical.length;
const counts = leb128(D.counts, tiles);
const offset = new Uint32Array(tiles + 1);
for (let t = 0; t < tiles; t++) offset[t + 1] = offset[t] + counts[t];
const samples = offset[tiles];
const gap = leb128(D.gap, samples), duration = leb128(D.duration, samples);
const opColumn = leb128(D.operation, samples), phaseColumn = leb128(D.phase, samples);
const kindColumn = leb128(D.kind, samples);
const start = new Float64Array(samples), end = new Float64Array(samples);
const kind = new Uint8Array(samples), op = new Uint32Array(samples), phase = new Uint32Array(samples);
const finish = new Float64Array(tiles), busy = new Float64Array(tiles);
for (let t = 0; t < tiles; t++) {
  let previousEnd = D.first, previousPhase = 0;
  finish[t] = D.first;
  for (let i = offset[t]; i < offset[t + 1]; i++) {
    start[i] = previousEnd + unzigzag(gap[i]);
    end[i] = start[i] + duration[i];
    previousEnd = end[i];
    previousPhase += unzigzag(phaseColumn[i]);
    phase[i] = previousPhase;
    kind[i] = kindColumn[i];
    op[i] = opColumn[i];
    finish[t] = Math.max(finish[t], end[i]);
    if (kind[i] <= 1) busy[t] += duration[i];
  }
}
// Phases: [phase, kind, label, band start, band end, first cycle, end cycle,
// last tile, its first cycle in the phase, its end].
const phases = D.phases;
const phaseByIndex = new Map();
const critical = new Map();  // tile -> phases it finishes last
for (const p of phases) {
  phaseByIndex.set(p[0], p);
  if (!critical.has(p[7])) critical.set(p[7], []);
  critical.get(p[7]).push(p);
}

const canvas = document.getElementById('timeline');
const ctx = canvas.getContext('2d', {alpha: false});
const view = document.getElementById('view');
const scroll = document.getElementById('scroll');
const spacer = document.getElementById('spacer');
const tip = document.getElementById('tip');
const sortBox = document.getElementById('sort');
const rowBox = document.getElementById('row-height');
const tileBox = document.getElementById('tile-box');
const tileStatus = document.getElementById('tile-status');

const full0 = D.first, full1 = Math.max(D.end, D.first + 1);
let t0 = full0, t1 = full1;
let order = [], rowOf = new Int32Array(tiles);
let rowHeight = 4, plotHeight = 100, width = 800, height = 200;
let selected = -1;

function tileName(t) {
  return D.logical[t] >= 0 ? 'tile ' + D.logical[t] + ' (physical ' + D.physical[t] + ')'
                           : 'physical tile ' + D.physical[t];
}
function cyclesText(c) { return Math.round(c).toLocaleString('en-US'); }
function usText(c) { return D.clock_hz > 0 ? (c * 1e6 / D.clock_hz).toFixed(3) + ' \u00b5s' : ''; }
function cycleAt(c) { const u = usText(c); return cyclesText(c) + (u ? ' (' + u + ')' : ''); }

function sortRows() {
  order = Array.from({length: tiles}, (_, t) => t);
  const byTile = (a, b) => {
    const la = D.logical[a] < 0 ? 1e9 + D.physical[a] : D.logical[a];
    const lb = D.logical[b] < 0 ? 1e9 + D.physical[b] : D.logical[b];
    return la - lb;
  };
  if (sortBox.value === 'finish') order.sort((a, b) => finish[b] - finish[a] || byTile(a, b));
  else if (sortBox.value === 'busy') order.sort((a, b) => busy[b] - busy[a] || byTile(a, b));
  else order.sort(byTile);
  order.forEach((t, row) => { rowOf[t] = row; });
}

function layout() {
  width = Math.max(400, view.clientWidth - 18);
  const available = Math.max(240, window.innerHeight - view.getBoundingClientRect().top - 16 - AXIS);
  rowHeight = rowBox.value === 'fit'
      ? Math.max(2, Math.min(16, Math.floor(available / Math.max(tiles, 1)))) : Number(rowBox.value);
  plotHeight = Math.min(available, tiles * rowHeight);
  height = AXIS + plotHeight;
  canvas.width = width; canvas.height = height;
  canvas.style.width = width + 'px'; canvas.style.height = height + 'px';
  scroll.style.top = AXIS + 'px'; scroll.style.height = plotHeight + 'px';
  spacer.style.height = tiles * rowHeight + 'px';
}

const plotWidth = () => width - LEFT - PAD;
const xOf = c => LEFT + (c - t0) * plotWidth() / (t1 - t0);
const cycleOfX = x => t0 + (x - LEFT) * (t1 - t0) / plotWidth();

// Ticks of 1, 2 or 5 times a power of ten, about one per `pixels`.
function tickStep(span, pixels) {
  const target = span * pixels / plotWidth();
  let step = Math.pow(10, Math.floor(Math.log10(Math.max(target, 1e-9))));
  for (const f of [1, 2, 5, 10]) if (step * f >= target) return step * f;
  return step * 10;
}

function draw() {
  const top = scroll.scrollTop;
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, width, height);
  ctx.save();
  ctx.beginPath(); ctx.rect(LEFT, AXIS, plotWidth(), plotHeight); ctx.clip();
  const first = Math.max(0, Math.floor(top / rowHeight));
  const last = Math.min(tiles, Math.ceil((top + plotHeight) / rowHeight));
  const barHeight = rowHeight >= 4 ? rowHeight - 1 : rowHeight;
  let drawn = 0;
  for (let row = first; row < last; row++) {
    const t = order[row];
    const y = AXIS + row * rowHeight - top;
    if (t === selected) { ctx.fillStyle = '#fff1a8'; ctx.fillRect(LEFT, y, plotWidth(), rowHeight); }
    let style = -1;
    for (let i = offset[t]; i < offset[t + 1]; i++) {
      if (end[i] < t0 || start[i] > t1) continue;
      const x0 = Math.floor(xOf(start[i]));
      let x1 = Math.floor(xOf(end[i]));
      if (x1 <= x0) x1 = x0 + 1;
      if (kind[i] !== style) { style = kind[i]; ctx.fillStyle = COLOR[style]; }
      ctx.fillRect(x0, y, x1 - x0, barHeight);
      drawn++;
    }
    // The end of every phase this tile finishes last: a black mark.
    const marks = critical.get(t);
    if (marks) {
      ctx.fillStyle = '#000';
      for (const p of marks) {
        if (p[9] < t0 || p[9] > t1) continue;
        ctx.fillRect(Math.floor(xOf(p[9])) - 2, y, 2, barHeight);
        if (rowHeight >= 8) ctx.strokeRect(Math.floor(xOf(p[8])) + 0.5, y + 0.5,
                                           Math.max(1, Math.floor(xOf(p[9]) - xOf(p[8])) - 1), barHeight - 1);
      }
    }
  }
  // Phase boundaries across the rows.
  ctx.fillStyle = 'rgba(0,0,0,0.18)';
  for (const p of phases) {
    const x = Math.floor(xOf(p[3]));
    if (x >= LEFT && x <= width - PAD) ctx.fillRect(x, AXIS, 1, plotHeight);
  }
  ctx.restore();

  // Tile labels in the gutter.
  ctx.fillStyle = '#f6f6f6'; ctx.fillRect(0, AXIS, LEFT - 2, plotHeight);
  ctx.font = '10px sans-serif'; ctx.textAlign = 'right'; ctx.textBaseline = 'middle';
  const every = Math.max(1, Math.ceil(12 / rowHeight));
  for (let row = first; row < last; row++) {
    const t = order[row];
    const y = AXIS + row * rowHeight - top + rowHeight / 2;
    if (t === selected) {
      ctx.fillStyle = '#ffd84a'; ctx.fillRect(0, y - 6, LEFT - 2, 12);
      ctx.fillStyle = '#000'; ctx.fillText(String(D.logical[t] >= 0 ? D.logical[t] : 'p' + D.physical[t]), LEFT - 6, y);
    } else if (row % every === 0) {
      ctx.fillStyle = '#444';
      ctx.fillText(String(D.logical[t] >= 0 ? D.logical[t] : 'p' + D.physical[t]), LEFT - 6, y);
    }
  }

  // The axis: phases, then cycles, then microseconds.
  ctx.save();
  ctx.beginPath(); ctx.rect(LEFT, 0, plotWidth(), AXIS); ctx.clip();
  ctx.textAlign = 'left'; ctx.textBaseline = 'middle';
  for (const p of phases) {
    const x0 = xOf(p[3]), x1 = xOf(p[4]);
    if (x1 < LEFT || x0 > width) continue;
    ctx.fillStyle = PHASE_FILL[p[1]] || '#eee';
    ctx.fillRect(x0, 0, Math.max(1, x1 - x0 - 1), BAND);
    const label = p[2] ? p[0] + ' ' + p[2] : String(p[0]);
    const room = x1 - Math.max(x0, LEFT) - 6;
    if (room > 12) {
      ctx.fillStyle = '#222';
      let text = label;
      while (text.length > 1 && ctx.measureText(text).width > room) text = text.slice(0, -2);
      if (text !== label) text = text.length > 1 ? text + '\u2026' : '';
      ctx.fillText(text, Math.max(x0, LEFT) + 3, BAND / 2);
    }
  }
  ctx.fillStyle = '#444'; ctx.strokeStyle = '#999';
  const step = tickStep(t1 - t0, 110);
  for (let c = Math.ceil(t0 / step) * step; c <= t1; c += step) {
    const x = Math.floor(xOf(c)) + 0.5;
    ctx.beginPath(); ctx.moveTo(x, BAND + 2); ctx.lineTo(x, BAND + 6); ctx.stroke();
    ctx.fillText(cyclesText(c), x + 2, BAND + 10);
  }
  if (D.clock_hz > 0) {
    const perUs = D.clock_hz / 1e6;
    const usStep = tickStep((t1 - t0) / perUs, 110);
    const digits = Math.max(0, -Math.floor(Math.log10(usStep)));
    for (let u = Math.ceil(t0 / perUs / usStep) * usStep; u * perUs <= t1; u += usStep) {
      const x = Math.floor(xOf(u * perUs)) + 0.5;
      ctx.beginPath(); ctx.moveTo(x, BAND + 20); ctx.lineTo(x, BAND + 24); ctx.stroke();
      ctx.fillText(u.toFixed(digits), x + 2, BAND + 28);
    }
  }
  ctx.restore();
  ctx.fillStyle = '#444'; ctx.textAlign = 'right'; ctx.textBaseline = 'middle';
  ctx.fillText('phase', LEFT - 6, BAND / 2);
  ctx.fillText('cycles', LEFT - 6, BAND + 10);
  if (D.clock_hz > 0) ctx.fillText('\u00b5s', LEFT - 6, BAND + 28);
  ctx.fillStyle = '#999'; ctx.fillRect(LEFT, AXIS - 1, plotWidth(), 1);

  // Where everything went, for whoever checks the drawing.
  const box = canvas.getBoundingClientRect();
  document.getElementById('drawn').textContent = JSON.stringify({
    left: box.left + window.scrollX, top: box.top + window.scrollY, plot_left: LEFT, axis: AXIS,
    plot_width: plotWidth(), row_height: rowHeight, scroll: top, t0: t0, t1: t1, samples: drawn,
    rows: order.slice(first, last).map(t => [D.logical[t], D.physical[t]]), first_row: first,
    selected: selected >= 0 ? [D.logical[selected], D.physical[selected]] : null,
    ms_since_navigation: Math.round(performance.now())});
}

let pending = false;
function redraw() {
  if (pending) return;
  pending = true;
  requestAnimationFrame(() => { pending = false; draw(); });
}

function sampleAt(t, cycle, x) {
  let best = -1;
  for (let i = offset[t]; i < offset[t + 1]; i++) {
    const x0 = Math.floor(xOf(start[i])), x1 = Math.max(Math.floor(xOf(end[i])), x0 + 1);
    if (start[i] <= cycle && cycle < end[i]) return i;
    if (x >= x0 && x < x1) best = i;
  }
  return best;
}

function phaseText(p) {
  let text = 'phase ' + p[0] + ' ' + p[1] + (p[2] ? ': ' + p[2] : '') + '\ncycles ' + cycleAt(p[5]) +
             ' .. ' + cycleAt(p[6]) + ', ' + cyclesText(p[6] - p[5]) + ' cycles';
  text += '\nlast to finish: ' + tileName(p[7]) + ' at ' + cycleAt(p[9]);
  return text;
}

function hover(event) {
  const box = canvas.getBoundingClientRect();
  const x = event.clientX - box.left, y = event.clientY - box.top;
  let text = '';
  if (y < BAND && x >= LEFT) {
    const cycle = cycleOfX(x);
    for (const p of phases) if (p[3] <= cycle && cycle < p[4]) { text = phaseText(p); break; }
  } else if (y >= AXIS) {
    const row = Math.floor((y - AXIS + scroll.scrollTop) / rowHeight);
    if (row >= 0 && row < tiles) {
      const t = order[row];
      if (x < LEFT) {
        text = tileName(t) + '\n' + (offset[t + 1] - offset[t]) + ' samples, finishes at ' + cycleAt(finish[t]) +
               '\nbusy (compute and exchange): ' + cyclesText(busy[t]) + ' cycles';
        const marks = critical.get(t);
        if (marks) text += '\nlast to finish ' + marks.length + ' phase' + (marks.length > 1 ? 's' : '');
      } else {
        const i = sampleAt(t, cycleOfX(x), x);
        if (i >= 0) {
          const p = phaseByIndex.get(phase[i]);
          text = D.operations[op[i]] + '\n' + KIND[kind[i]] + ', phase ' + phase[i] +
                 (p && p[2] ? ' (' + p[2] + ')' : '') + '\n' + cyclesText(end[i] - start[i]) + ' cycles' +
                 (D.clock_hz > 0 ? ' (' + usText(end[i] - start[i]) + ')' : '') +
                 '\nstart ' + cycleAt(start[i]) + '\nend ' + cycleAt(end[i]) + '\n' + tileName(t);
          if (p && p[7] === t) text += '\nlast tile to finish phase ' + p[0];
        }
      }
    }
  }
  if (!text) { tip.style.display = 'none'; return; }
  tip.textContent = text;
  tip.style.display = 'block';
  const vb = view.getBoundingClientRect();
  let left = event.clientX - vb.left + 14;
  if (left + tip.offsetWidth > vb.width) left = event.clientX - vb.left - tip.offsetWidth - 10;
  tip.style.left = left + 'px';
  tip.style.top = (event.clientY - vb.top + 14) + 'px';
}

function setWindow(a, b) {
  const span = Math.min(Math.max(b - a, 4), full1 - full0);
  a = Math.min(Math.max(a, full0), full1 - span);
  t0 = a; t1 = a + span;
  redraw();
}

canvas.addEventListener('wheel', event => {
  event.preventDefault();
  const box = canvas.getBoundingClientRect();
  const cycle = cycleOfX(Math.max(event.clientX - box.left, LEFT));
  if (event.shiftKey || Math.abs(event.deltaX) > Math.abs(event.deltaY)) {
    const shift = (event.deltaX || event.deltaY) * (t1 - t0) / plotWidth();
    setWindow(t0 + shift, t1 + shift);
  } else {
    const factor = Math.exp(event.deltaY * 0.0015);
    setWindow(cycle - (cycle - t0) * factor, cycle + (t1 - cycle) * factor);
  }
}, {passive: false});
let drag = null;
canvas.addEventListener('mousedown', event => {
  drag = {x: event.clientX, y: event.clientY, t0: t0, t1: t1, top: scroll.scrollTop};
  canvas.style.cursor = 'grabbing';
});
window.addEventListener('mouseup', () => { drag = null; canvas.style.cursor = 'grab'; });
window.addEventListener('mousemove', event => {
  if (drag) {
    const shift = (drag.x - event.clientX) * (drag.t1 - drag.t0) / plotWidth();
    setWindow(drag.t0 + shift, drag.t1 + shift);
    scroll.scrollTop = drag.top + (drag.y - event.clientY);
    tip.style.display = 'none';
  } else if (event.target === canvas) {
    hover(event);
  } else {
    tip.style.display = 'none';
  }
});
canvas.addEventListener('dblclick', () => setWindow(full0, full1));
scroll.addEventListener('scroll', redraw);
sortBox.addEventListener('change', () => { sortRows(); if (selected >= 0) reveal(selected); redraw(); });
rowBox.addEventListener('change', () => { layout(); if (selected >= 0) reveal(selected); redraw(); });
document.getElementById('whole-run').addEventListener('click', () => setWindow(full0, full1));
window.addEventListener('resize', () => { layout(); redraw(); });

function reveal(t) {
  scroll.scrollTop = Math.max(0, rowOf[t] * rowHeight - plotHeight / 2);
}

function findTile() {
  const text = tileBox.value.trim();
  const wanted = Number(text);
  let found = -1;
  if (text !== '' && Number.isInteger(wanted)) {
    for (let t = 0; t < tiles; t++) if (D.logical[t] === wanted) { found = t; break; }
  }
  if (found < 0) {
    selected = -1;
    tileStatus.textContent = text === '' ? '' : 'no tile ' + text + ' in this profile';
    redraw();
    return;
  }
  selected = found;
  reveal(found);
  const marks = critical.get(found);
  tileStatus.textContent = tileName(found) + ': row ' + (rowOf[found] + 1) + ' of ' + tiles + ', ' +
      (offset[found + 1] - offset[found]) + ' samples, finishes at cycle ' + cycleAt(finish[found]) + ', busy ' +
      cyclesText(busy[found]) + ' cycles' + (marks ? ', last to finish ' + marks.length + ' phases' : '');
  draw();
}
document.getElementById('tile-form').addEventListener('submit', event => { event.preventDefault(); findTile(); });

// The address may ask for a view: #tile=N&sort=finish|busy|tile&rows=2|4|8|16.
const asked = new URLSearchParams(location.hash.slice(1));
if (['tile', 'finish', 'busy'].includes(asked.get('sort'))) sortBox.value = asked.get('sort');
if (['2', '4', '8', '16'].includes(asked.get('rows'))) rowBox.value = asked.get('rows');
sortRows();
layout();
if (asked.has('tile')) { tileBox.value = asked.get('tile'); findTile(); }
draw();
})();
)JS";

}  // namespace

std::vector<PhaseFinish> last_to_finish(const quarn_host::Timeline& timeline) {
  std::map<std::uint32_t, PhaseFinish> phases;
  const std::size_t tiles = timeline.tile_rows.empty() ? 0 : timeline.tile_rows.size() - 1;
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    // This tile's span in each phase, folded in when the phase changes.
    std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::size_t row = timeline.tile_rows[tile]; row < timeline.tile_rows[tile + 1]; ++row) {
      const auto& sample = timeline.rows[row];
      auto [found, inserted] = spans.try_emplace(sample.phase, sample.start_cycle, sample.end_cycle);
      if (!inserted) {
        found->second.first = std::min(found->second.first, sample.start_cycle);
        found->second.second = std::max(found->second.second, sample.end_cycle);
      }
    }
    for (const auto& [phase, span] : spans) {
      auto [found, inserted] = phases.try_emplace(phase, PhaseFinish{phase, tile, span.first, span.second});
      if (!inserted && span.second > found->second.end_cycle)
        found->second = {phase, tile, span.first, span.second};
    }
  }
  std::vector<PhaseFinish> out;
  out.reserve(phases.size());
  for (const auto& [phase, finish] : phases) out.push_back(finish);
  return out;
}

std::string leb128_base64(const std::vector<std::uint64_t>& values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 2);
  for (std::uint64_t value : values) {
    do {
      auto byte = static_cast<std::uint8_t>(value & 0x7F);
      value >>= 7;
      if (value != 0) byte = static_cast<std::uint8_t>(byte | 0x80);
      bytes.push_back(byte);
    } while (value != 0);
  }
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t word =
        std::uint32_t{bytes[at]} << 16 | std::uint32_t{bytes[at + 1]} << 8 | bytes[at + 2];
    for (int shift : {18, 12, 6, 0}) out += ALPHABET[(word >> shift) & 0x3F];
  }
  if (at < bytes.size()) {
    const bool two = at + 1 < bytes.size();
    const std::uint32_t word =
        std::uint32_t{bytes[at]} << 16 | (two ? std::uint32_t{bytes[at + 1]} << 8 : 0u);
    out += ALPHABET[(word >> 18) & 0x3F];
    out += ALPHABET[(word >> 12) & 0x3F];
    out += two ? ALPHABET[(word >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string timeline_html(const ProfileReport& report, const TimelinePageOptions& options) {
  const auto timeline = quarn_host::timeline_rows(report);
  const auto finishes = last_to_finish(timeline);
  const auto rows = phase_rows(report);
  const std::size_t tiles = report.tiles.size();

  // The sample columns, relative to the previous sample of the same tile.
  std::vector<std::uint64_t> counts, gaps, durations, operations, phases, kinds;
  counts.reserve(tiles);
  gaps.reserve(timeline.rows.size());
  durations.reserve(timeline.rows.size());
  operations.reserve(timeline.rows.size());
  phases.reserve(timeline.rows.size());
  kinds.reserve(timeline.rows.size());
  // Logical numbers from the device topology, so that tiles without samples
  // are named the same way as the rows of the others.
  const auto topology = quarn_exchange::Topology::carrow();
  std::vector<std::int32_t> logical_of(topology.logical_to_physical.size(), -1);
  for (std::size_t tile = 0; tile < topology.logical_to_physical.size(); ++tile) {
    const std::uint16_t number = topology.logical_to_physical[tile];
    if (number < logical_of.size()) logical_of[number] = static_cast<std::int32_t>(tile);
  }
  std::vector<std::int32_t> logical;
  std::vector<std::uint32_t> physical;
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    const std::size_t first = timeline.tile_rows[tile];
    const std::size_t last = timeline.tile_rows[tile + 1];
    counts.push_back(last - first);
    const std::uint32_t number = report.tiles[tile].physical_tile;
    logical.push_back(number < logical_of.size() ? logical_of[number] : -1);
    physical.push_back(report.tiles[tile].physical_tile);
    std::uint64_t previous_end = timeline.first_cycle;
    std::uint32_t previous_phase = 0;
    for (std::size_t row = first; row < last; ++row) {
      const auto& sample = timeline.rows[row];
      gaps.push_back(zigzag(static_cast<std::int64_t>(sample.start_cycle - previous_end)));
      durations.push_back(sample.end_cycle - sample.start_cycle);
      operations.push_back(sample.operation);
      phases.push_back(zigzag(std::int64_t{sample.phase} - std::int64_t{previous_phase}));
      kinds.push_back(static_cast<std::uint64_t>(sample.kind));
      previous_end = sample.end_cycle;
      previous_phase = sample.phase;
    }
  }

  std::string data = "{\"clock_hz\":" + std::to_string(report.clock_hz) +
                     ",\"first\":" + std::to_string(timeline.first_cycle) +
                     ",\"end\":" + std::to_string(timeline.end_cycle) + ",\"operations\":[";
  for (std::size_t i = 0; i < timeline.operations.size(); ++i) {
    if (i > 0) data += ',';
    append_json_string(data, timeline.operations[i]);
  }
  data += "],\"logical\":";
  append_json_numbers(data, logical);
  data += ",\"physical\":";
  append_json_numbers(data, physical);
  data += ",\"counts\":\"" + leb128_base64(counts) + "\",\"gap\":\"" + leb128_base64(gaps) +
          "\",\"duration\":\"" + leb128_base64(durations) + "\",\"operation\":\"" +
          leb128_base64(operations) + "\",\"phase\":\"" + leb128_base64(phases) + "\",\"kind\":\"" +
          leb128_base64(kinds) + "\",\"phases\":[";
  // One entry per phase with samples; its band on the axis starts where the
  // previous band ends at the earliest, as on the trace's phase track.
  std::map<std::uint64_t, const PhaseFinish*> finish_of;
  for (const auto& finish : finishes) finish_of[finish.phase] = &finish;
  std::uint64_t previous_end = 0;
  bool first_phase = true;
  for (const auto& row : rows) {
    const auto found = finish_of.find(row.phase);
    if (found == finish_of.end()) continue;
    const std::uint64_t band_start = std::max(row.first_cycle, previous_end);
    const std::uint64_t band_end = std::max(row.end_cycle, band_start);
    previous_end = band_end;
    if (!first_phase) data += ',';
    first_phase = false;
    data += '[';
    data += std::to_string(row.phase);
    data += ',';
    append_json_string(data, row.kind);
    data += ',';
    append_json_string(data, row.label);
    for (const std::uint64_t value :
         {band_start, band_end, row.first_cycle, row.end_cycle, std::uint64_t{found->second->tile},
          found->second->first_cycle, found->second->end_cycle}) {
      data += ',';
      data += std::to_string(value);
    }
    data += ']';
  }
  data += "]}";

  std::string summary =
      std::to_string(tiles) + " tiles, " + std::to_string(timeline.rows.size()) + " samples";
  if (!timeline.rows.empty()) {
    const std::uint64_t span = timeline.end_cycle - timeline.first_cycle;
    summary += ", cycles " + thousands(timeline.first_cycle) + " .. " + thousands(timeline.end_cycle) + " (" +
               thousands(span) + " cycles";
    if (report.clock_hz > 0) summary += ", " + microseconds_text(span, report.clock_hz) + " \u00b5s";
    summary += ")";
  }
  if (report.clock_hz > 0) summary += ", clock " + std::to_string(report.clock_hz) + " Hz";
  if (options.simulated) summary += "; the profile is simulated";

  std::string out;
  out.reserve(data.size() + 32768);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
      "'unsafe-inline'; style-src 'unsafe-inline'\">\n<title>" +
      escape_html(options.title) + "</title>\n<style>\n" + STYLE + "</style>\n</head>\n<body>\n";
  out += "<h1>" + escape_html(options.title) + "</h1>\n";
  if (!options.source.empty()) out += "<p class=\"note\">" + escape_html(options.source) + "</p>\n";
  out += "<p class=\"note\" id=\"summary\">" + escape_html(summary) + "</p>\n";
  if (timeline.rows.empty()) {
    out += "<p>The profile has no samples.</p>\n";
  } else {
    out +=
        "<div class=\"controls\">\n<form id=\"tile-form\">tile <input id=\"tile-box\" type=\"text\" "
        "inputmode=\"numeric\" placeholder=\"logical\" aria-label=\"logical tile\"> <button>find</button> "
        "<span id=\"tile-status\"></span></form>\n"
        "<label>rows by <select id=\"sort\"><option value=\"tile\">logical tile</option><option "
        "value=\"finish\">finishing time, latest first</option><option value=\"busy\">busy cycles, most "
        "first</option></select></label>\n"
        "<label>row height <select id=\"row-height\"><option value=\"fit\">fit</option><option>2</option>"
        "<option>4</option><option>8</option><option>16</option></select></label>\n"
        "<button id=\"whole-run\">whole run</button>\n</div>\n<div class=\"legend note\">";
    const std::array<std::pair<const char*, const char*>, 4> legend{{{"#4e79a7", "compute"},
                                                                     {"#f28e2b", "exchange"},
                                                                     {"#b07aa1", "synchronisation"},
                                                                     {"#bab0ac", "idle"}}};
    for (const auto& [colour, name] : legend)
      out += std::string("<span class=\"swatch\" style=\"background:") + colour + "\"></span>" + name;
    out +=
        "<span class=\"swatch\" style=\"background:#000;width:3px\"></span>the end of a phase on the tile "
        "that finishes it last (the critical path)</div>\n"
        "<p class=\"note\">Wheel: zoom on time at the pointer (with Shift: move); drag: move in time and "
        "through the rows; double click: the whole run. Hover over a bar for its sample, over the phase "
        "band for the phase, over a tile number for the tile.</p>\n"
        "<div id=\"view\"><canvas id=\"timeline\" width=\"800\" height=\"200\"></canvas><div id=\"scroll\">"
        "<div id=\"spacer\"></div></div><div id=\"tip\"></div></div>\n"
        "<pre id=\"drawn\" hidden></pre>\n";
  }
  out += options.extra_html;
  if (!timeline.rows.empty()) {
    out += "<script type=\"application/json\" id=\"timeline-data\">" + data + "</script>\n<script>\n";
    out += SCRIPT;
    out += "</script>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace quarn_inspect
