// The hashes the build wrote for the embedded assets (embed_assets.cmake,
// base64 done in CMake) are the SHA-256 of the files: the pages' policy lets
// their scripts run by these hashes. The generated source is named by
// QUARN_INSPECT_EMBEDDED, which ctest sets; without it the test is skipped.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const source = process.env.QUARN_INSPECT_EMBEDDED;

test('every embedded asset carries the SHA-256 of its file', {skip: !source && 'QUARN_INSPECT_EMBEDDED not set'}, () => {
  const text = fs.readFileSync(source, 'utf8');
  const entries = [...text.matchAll(/return \{"([^"]+)", \{[^}]*\}, "'sha256-([A-Za-z0-9+/=]+)'"\};/g)];
  assert.ok(entries.length > 0, 'no asset in ' + source);
  for (const [, name, hash] of entries) {
    const bytes = fs.readFileSync(path.join(__dirname, '..', '..', 'assets', name));
    assert.equal(hash, crypto.createHash('sha256').update(bytes).digest('base64'), name);
  }
  // Every script of assets/ is embedded.
  const embedded = new Set(entries.map(([, name]) => name));
  for (const file of fs.readdirSync(path.join(__dirname, '..', '..', 'assets')))
    if (file.endsWith('.js')) assert.ok(embedded.has(file), file + ' is not embedded');
});
