// The page's classic scripts share one global scope: a function or constant declared at the top
// level of two files silently replaces the first one (or stops the later file from loading).
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { UI_FOLDER } from '../support/load_ui.mjs';

// Top-level declarations start a line without indentation.
const DECLARATION = /^(?:async\s+)?(?:function\*?\s+([A-Za-z_$][\w$]*)|(?:const|let|var|class)\s+([A-Za-z_$][\w$]*))/gm;

test('no two page scripts declare the same global name', () => {
  const owners = new Map();
  const clashes = [];
  for (const file of readdirSync(UI_FOLDER).filter((f) => f.endsWith('.js'))) {
    for (const m of readFileSync(new URL(file, UI_FOLDER), 'utf8').matchAll(DECLARATION)) {
      const name = m[1] || m[2];
      if (owners.has(name) && owners.get(name) !== file) clashes.push(name + ': ' + owners.get(name) + ' and ' + file);
      owners.set(name, file);
    }
  }
  assert.ok(owners.has('startPage') && owners.has('state'), 'the scan found the core');
  assert.deepEqual(clashes, []);
});
