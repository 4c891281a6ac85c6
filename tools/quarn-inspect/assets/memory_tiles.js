// The script of the memory page's section of every tile (memory_tiles.hpp):
// the bars of all tiles and one tile's bytes live over time, on canvases.
// Needs page_util.js (QuarnPage) and the data block "tile-memory-data".
(function () {
'use strict';
const P = QuarnPage;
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
const pitch = P.barPitch(tiles);

const niceTop = value => value <= 0 ? 1 : P.niceStep(value);
function sortTiles() {
  order = P.tileOrder(D.logical, D.physical, sortBox.value !== 'tile' ? metric() : null);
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
  const step = P.niceStep(Math.max((t1 - t0) / 10, 1));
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
