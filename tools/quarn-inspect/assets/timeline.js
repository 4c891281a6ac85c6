// The timeline page's script (timeline_page.hpp): decodes the data, lays out
// the rows, draws the visible part on the canvas and answers the controls.
// Needs page_util.js (QuarnPage) and the page's data blocks "timeline-data"
// and "step-kinds" (kinds.json).
(function () {
'use strict';
const D = JSON.parse(document.getElementById('timeline-data').textContent);
const P = QuarnPage;
// Indexed by the profile's step kind numbers (kinds.json).
const KINDS = JSON.parse(document.getElementById('step-kinds').textContent).kinds;
const KIND = KINDS.map(k => k.label);
const COLOR = KINDS.map(k => k.colour);
const PHASE_FILL = {compute: '#dbe6f1', exchange: '#fbe2c8'};
const LEFT = 64, BAND = 18, AXIS = 52, PAD = 6, BAR = 16;

const {tiles, offset, start, end, kind, op, phase, finish, busy} = P.decodeSamples(D);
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
const cyclesText = P.cyclesText;
const usText = c => P.microsecondsText(c, D.clock_hz);
function cycleAt(c) { const u = usText(c); return cyclesText(c) + (u ? ' (' + u + ')' : ''); }

function sortRows() {
  order = P.tileOrder(D.logical, D.physical,
                      sortBox.value === 'finish' ? finish : sortBox.value === 'busy' ? busy : null);
  order.forEach((t, row) => { rowOf[t] = row; });
}

function layout() {
  width = Math.max(400, view.clientWidth - 18);
  const available = Math.max(240, window.innerHeight - view.getBoundingClientRect().top - 16 - AXIS);
  rowHeight = P.rowHeightFor(rowBox.value, available, tiles);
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
const tickStep = (span, pixels) => P.niceStep(Math.max(span * pixels / plotWidth(), 1e-9));

function draw() {
  const top = scroll.scrollTop;
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, width, height);
  ctx.save();
  ctx.beginPath(); ctx.rect(LEFT, AXIS, plotWidth(), plotHeight); ctx.clip();
  const [first, last] = P.visibleRows(top, plotHeight, rowHeight, tiles);
  const barHeight = rowHeight >= 4 ? rowHeight - 1 : rowHeight;
  let drawn = 0;
  for (let row = first; row < last; row++) {
    const t = order[row];
    const y = AXIS + row * rowHeight - top;
    if (t === selected) { ctx.fillStyle = '#fff1a8'; ctx.fillRect(LEFT, y, plotWidth(), rowHeight); }
    let style = -1;
    for (let i = offset[t]; i < offset[t + 1]; i++) {
      if (end[i] < t0 || start[i] > t1) continue;
      const [x0, x1] = P.barColumns(xOf(start[i]), xOf(end[i]));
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
    const [x0, x1] = P.barColumns(xOf(start[i]), xOf(end[i]));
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
