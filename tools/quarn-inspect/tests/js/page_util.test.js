// The pure helpers of the pages' scripts (assets/page_util.js): number
// formatting, the decoding of the timeline's packed sample columns, layout
// arithmetic. Run by `ctest -L js` (node --test).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const P = require(path.join(__dirname, '..', '..', 'assets', 'page_util.js'));

// What timeline_page.cpp writes: unsigned LEB128 of every value, then base64.
function leb128Base64(values) {
  const bytes = [];
  for (let value of values) {
    do {
      let byte = value % 128;
      value = Math.floor(value / 128);
      if (value !== 0) byte |= 128;
      bytes.push(byte);
    } while (value !== 0);
  }
  return Buffer.from(bytes).toString('base64');
}
const zigzag = value => value >= 0 ? 2 * value : -2 * value - 1;

test('leb128 reads what the page writer encodes', () => {
  // The cases of the writer's own test (timeline_page_test.cpp).
  const cases = [[[], ''], [[0], 'AA=='], [[127, 128], 'f4AB'], [[300], 'rAI='], [[2 ** 35], 'gICAgIAB']];
  for (const [values, text] of cases) {
    assert.equal(leb128Base64(values), text);
    assert.deepEqual(Array.from(P.leb128(text, values.length)), values);
  }
  // Beyond 32 bits and up to 2^53 the values stay exact.
  const large = [2 ** 32 + 5, 2 ** 53 - 1, 1];
  assert.deepEqual(Array.from(P.leb128(leb128Base64(large), 3)), large);
});

test('unzigzag undoes zigzag', () => {
  for (const value of [0, -1, 1, -2, 2, -1000, 123456789, -(2 ** 40)]) assert.equal(P.unzigzag(zigzag(value)), value);
  assert.deepEqual([0, 1, 2, 3, 4].map(P.unzigzag), [0, -1, 1, -2, 2]);
});

test('decodeSamples rebuilds every tile\'s samples from the packed columns', () => {
  // Tile 0: exchange 100..110 in phase 1, compute 110..150 in phase 2,
  // idle 160..170 in phase 2; tile 1: nothing; tile 2: a sample starting
  // before the first cycle's previous end (negative gap), synchronisation
  // 95..120 in phase 0.
  const tiles = [
    [{start: 100, end: 110, kind: 0, op: 0, phase: 1}, {start: 110, end: 150, kind: 1, op: 1, phase: 2},
     {start: 160, end: 170, kind: 3, op: 2, phase: 2}],
    [],
    [{start: 95, end: 120, kind: 2, op: 2, phase: 0}]];
  const first = 100;
  const columns = {gap: [], duration: [], operation: [], phase: [], kind: []};
  for (const samples of tiles) {
    let previousEnd = first, previousPhase = 0;
    for (const s of samples) {
      columns.gap.push(zigzag(s.start - previousEnd));
      columns.duration.push(s.end - s.start);
      columns.operation.push(s.op);
      columns.phase.push(zigzag(s.phase - previousPhase));
      columns.kind.push(s.kind);
      previousEnd = s.end;
      previousPhase = s.phase;
    }
  }
  const D = {first, logical: [0, 1, -1], physical: [0, 1, 7], counts: leb128Base64(tiles.map(t => t.length))};
  for (const [name, values] of Object.entries(columns)) D[name] = leb128Base64(values);

  const d = P.decodeSamples(D);
  assert.equal(d.tiles, 3);
  assert.equal(d.samples, 4);
  assert.deepEqual(Array.from(d.offset), [0, 3, 3, 4]);
  const all = tiles.flat();
  assert.deepEqual(Array.from(d.start), all.map(s => s.start));
  assert.deepEqual(Array.from(d.end), all.map(s => s.end));
  assert.deepEqual(Array.from(d.kind), all.map(s => s.kind));
  assert.deepEqual(Array.from(d.op), all.map(s => s.op));
  assert.deepEqual(Array.from(d.phase), all.map(s => s.phase));
  // A tile without samples finishes at the first cycle; busy counts exchange and compute only.
  assert.deepEqual(Array.from(d.finish), [170, 100, 120]);
  assert.deepEqual(Array.from(d.busy), [50, 0, 0]);
});

test('numbers as the pages write them', () => {
  const cases = [[0, '0'], [999, '999'], [1000, '1,000'], [1234567.4, '1,234,567'], [2.5, '3']];
  for (const [cycles, text] of cases) assert.equal(P.cyclesText(cycles), text);
  assert.equal(P.microsecondsText(1500, 1e9), '1.500 \u00b5s');
  assert.equal(P.microsecondsText(1, 1.5e9), '0.001 \u00b5s');
  assert.equal(P.microsecondsText(1500, 0), '');
});

test('niceStep is the smallest 1, 2 or 5 times a power of ten at least the target', () => {
  const cases = [[1, 1], [1.2, 2], [3, 5], [5, 5], [7, 10], [10, 10], [11, 20], [0.03, 0.05], [4e-10, 5e-10],
                 [1234, 2000], [99999, 100000]];
  for (const [target, step] of cases) assert.ok(Math.abs(P.niceStep(target) - step) <= step * 1e-12, `${target}`);
});

test('timeline layout: row height, visible rows, bar columns', () => {
  // 'fit' shares the pixels among the rows, 2 .. 16 pixels each.
  assert.equal(P.rowHeightFor('fit', 800, 100), 8);
  assert.equal(P.rowHeightFor('fit', 800, 1472), 2);
  assert.equal(P.rowHeightFor('fit', 800, 3), 16);
  assert.equal(P.rowHeightFor('fit', 800, 0), 16);
  assert.equal(P.rowHeightFor('4', 800, 1472), 4);
  // Rows partly in view count; none beyond the last.
  assert.deepEqual(P.visibleRows(0, 100, 8, 1000), [0, 13]);
  assert.deepEqual(P.visibleRows(20, 100, 8, 1000), [2, 15]);
  assert.deepEqual(P.visibleRows(0, 100, 8, 5), [0, 5]);
  // A bar is at least one pixel wide.
  assert.deepEqual(P.barColumns(10.2, 20.9), [10, 20]);
  assert.deepEqual(P.barColumns(10.2, 10.8), [10, 11]);
  assert.deepEqual(P.barColumns(10.2, 9), [10, 11]);
});

test('tileOrder: by logical tile, tiles without one last, or by a figure', () => {
  const logical = [5, -1, 0, 3], physical = [9, 2, 4, 1];
  assert.deepEqual(P.tileOrder(logical, physical, null), [2, 3, 0, 1]);
  // Largest first, ties by tile.
  assert.deepEqual(P.tileOrder(logical, physical, [10, 30, 10, 20]), [1, 3, 2, 0]);
});

test('barPitch shares 1100 pixels, 1 to 12 each', () => {
  assert.equal(P.barPitch(0), 12);
  assert.equal(P.barPitch(50), 12);
  assert.equal(P.barPitch(200), 5.5);
  assert.equal(P.barPitch(1472), 1);
});
