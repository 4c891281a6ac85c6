// Pure helpers of the pages' scripts: number formatting, the decoding of the
// timeline's packed sample columns and layout arithmetic. Nothing here reads
// or changes a page. A page embeds this file in its own script element before
// its page script, which finds the helpers in QuarnPage; node loads it as a
// module for the tests in tests/js/.
const QuarnPage = (function () {
'use strict';

// The bytes of a base64 text.
function base64Bytes(text) {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

// The first `count` unsigned LEB128 integers of base64 `text`, as doubles
// (exact up to 2^53).
function leb128(text, count) {
  const data = base64Bytes(text);
  const out = new Float64Array(count);
  let at = 0;
  for (let i = 0; i < count; i++) {
    let value = 0, scale = 1, byte;
    do { byte = data[at++]; value += (byte & 127) * scale; scale *= 128; } while (byte & 128);
    out[i] = value;
  }
  return out;
}

// The signed value of a zigzag-coded one: 0, -1, 1, -2, ... from 0, 1, 2, 3, ...
function unzigzag(value) { return value % 2 === 0 ? value / 2 : -(value + 1) / 2; }

// The samples of a timeline page's data (timeline_page.hpp): tile t has the
// samples offset[t] .. offset[t + 1] - 1, each with its start and end cycle,
// kind, operation (index into D.operations) and phase; per tile the latest
// end of its samples (`finish`, D.first without samples) and its busy cycles,
// the summed durations of its exchange and compute samples (kinds 0 and 1).
function decodeSamples(D) {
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
  return {tiles, samples, offset, start, end, kind, op, phase, finish, busy};
}

// "1,234,567": a count of cycles, rounded to a whole one.
function cyclesText(cycles) { return Math.round(cycles).toLocaleString('en-US'); }

// "1.500 µs": `cycles` at `clockHz`, to the nanosecond; '' without a clock.
function microsecondsText(cycles, clockHz) {
  return clockHz > 0 ? (cycles * 1e6 / clockHz).toFixed(3) + ' \u00b5s' : '';
}

// The smallest of 1, 2 or 5 times a power of ten that is at least `target`
// (> 0): the step of an axis's ticks, or the top of a scale.
function niceStep(target) {
  const step = Math.pow(10, Math.floor(Math.log10(target)));
  for (const f of [1, 2, 5, 10]) if (step * f >= target) return step * f;
  return step * 10;
}

// The height of a timeline row in pixels: the one chosen, or for 'fit' the
// largest of 2 .. 16 that shows all `rows` in `available` pixels.
function rowHeightFor(choice, available, rows) {
  return choice === 'fit' ? Math.max(2, Math.min(16, Math.floor(available / Math.max(rows, 1)))) : Number(choice);
}

// The rows [first, last) of `rows` rows `rowHeight` pixels high that a plot
// `plotHeight` pixels high shows when scrolled down by `top` pixels.
function visibleRows(top, plotHeight, rowHeight, rows) {
  return [Math.max(0, Math.floor(top / rowHeight)), Math.min(rows, Math.ceil((top + plotHeight) / rowHeight))];
}

// The pixel columns [x0, x1) of a bar from x `from` to x `to`: at least one.
function barColumns(from, to) {
  const x0 = Math.floor(from);
  const x1 = Math.floor(to);
  return [x0, x1 <= x0 ? x0 + 1 : x1];
}

// Tile indices in the order of their rows: by logical number (tiles without
// one, logical < 0, after all others by physical number), or with `figure`
// (a number per tile) by it, largest first, then by tile.
function tileOrder(logical, physical, figure) {
  const key = t => logical[t] < 0 ? 1e9 + physical[t] : logical[t];
  const byTile = (a, b) => key(a) - key(b);
  const order = Array.from({length: logical.length}, (_, t) => t);
  return order.sort(figure ? (a, b) => figure[b] - figure[a] || byTile(a, b) : byTile);
}

// The width in pixels given to each of `tiles` bars: 1100 pixels shared, at
// least 1 and at most 12 each.
function barPitch(tiles) { return Math.max(1, Math.min(12, 1100 / Math.max(tiles, 1))); }

return {base64Bytes, leb128, unzigzag, decodeSamples, cyclesText, microsecondsText, niceStep, rowHeightFor,
        visibleRows, barColumns, tileOrder, barPitch};
})();
if (typeof module !== 'undefined') module.exports = QuarnPage;
