// The one table of profile step kinds (assets/kinds.json), which the
// timeline's legend (embedded at build time), its script and the browser
// test all read.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const table = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'assets', 'kinds.json'), 'utf8'));

test('the kinds in the order of their numbers, each with a label and its own colour', () => {
  // The numbers of quarn_package::ProfileStepKind.
  assert.deepEqual(table.kinds.map(k => k.kind), ['Exchange', 'Compute', 'Synchronization', 'Idle']);
  for (const k of table.kinds) {
    assert.match(k.label, /^[a-z]+$/);
    assert.match(k.colour, /^#[0-9a-f]{6}$/);
  }
  assert.equal(new Set(table.kinds.map(k => k.colour)).size, table.kinds.length);
});
