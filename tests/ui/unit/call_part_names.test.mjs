// Page files call each other's functions by name through callPart: a renamed function would
// otherwise fail only when the user reaches that control. Every name the page passes to
// callPart must be a function of some page file.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { loadUiWith, UI_FOLDER } from '../support/load_ui.mjs';

const FILES = readdirSync(UI_FOLDER).filter((f) => f.endsWith('.js'));

// Names written as callPart('name'), and the quoted names of a list that is walked into
// callPart(name) right after it (the start-up lists).
function calledNames() {
  const names = new Map();
  for (const file of FILES) {
    const text = readFileSync(new URL(file, UI_FOLDER), 'utf8');
    for (const m of text.matchAll(/callPart\(\s*'([A-Za-z_$][\w$]*)'/g)) names.set(m[1], file);
    for (const m of text.matchAll(/\[((?:\s*'[A-Za-z_$][\w$]*'\s*,?)+)\]([^;]{0,120})/g)) {
      if (!/callPart\(name\b/.test(m[2])) continue;
      for (const n of m[1].matchAll(/'([^']+)'/g)) names.set(n[1], file);
    }
  }
  return names;
}

test('every name the page hands to callPart is a function of a page file', () => {
  const names = calledNames();
  for (const expected of ['drawMap', 'runVireon', 'wireMap', 'wireLive', 'loadLuts', 'showHost']) {
    assert.ok(names.has(expected), 'the scan finds ' + expected);
  }
  // Every page file in index.html order, as the window loads them (none touches the page while
  // it loads).
  const html = readFileSync(new URL('index.html', UI_FOLDER), 'utf8');
  const order = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  assert.deepEqual([...order].sort(), [...FILES].sort(), 'index.html loads every page file');
  const errors = [];
  const page = loadUiWith({ console: { ...console, error: (...a) => errors.push(a.join(' ')) } }, ...order);
  const missing = [...names].filter(([name]) => typeof page.context[name] !== 'function').map(([name, file]) => name + ' (' + file + ')');
  assert.deepEqual(missing, []);
  assert.deepEqual(errors, []);
});
