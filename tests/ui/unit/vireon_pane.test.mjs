// The tile-pair pane's texts: pair status, score colour, the statistics line, table cells and
// the tile count sent to the program.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadUi } from '../support/load_ui.mjs';

const page = loadUi('app.js', 'vireon.js');
const fn = (name) => page.get(name);

test('pair status: verified wins over good, then unverified, then no lock', () => {
  const vrClass = fn('vrClass');
  const vrLabel = fn('vrLabel');
  for (const [pair, cls, label] of [
    [{ shiftOk: true, good: true }, 'ok', 'Verified'],
    [{ shiftOk: true, good: false }, 'ok', 'Verified'],
    [{ shiftOk: false, good: true }, 'warn', 'Unverified'],
    [{ shiftOk: false, good: false }, 'bad', 'No lock'],
    [{}, 'bad', 'No lock'],
  ]) {
    assert.equal(vrClass(pair), cls, JSON.stringify(pair));
    assert.equal(vrLabel(pair), label, JSON.stringify(pair));
  }
});

test('score colour thresholds', () => {
  const vrScoreClass = fn('vrScoreClass');
  for (const [score, cls] of [[100, 'ok'], [80, 'ok'], [79, 'warn'], [50, 'warn'], [49, 'bad'], [0, 'bad']]) {
    assert.equal(vrScoreClass(score), cls, String(score));
  }
});

test('statistics line rounds features and the inlier ratio', () => {
  const report = { channel: 1, verifiedPairs: 7, pairs: new Array(20).fill({}), avgFeatures: 143.6, avgInlierRatio: 0.614, tileWidth: 256, tileHeight: 128, tileStep: 64 };
  assert.equal(fn('vrStatsLine')(report), 'Channel 1 · 7 of 20 tile pairs verified · 144 features per tile · 61% inliers · tiles 256×128 px, 64-ping step');
});

test('table cells of a matched pair and of one without matches', () => {
  const cells = fn('vrRowCells');
  const matched = { index: 0, pingStart: 120, pingEnd: 199, features: 88, inliers: 31, matches: 40, meanErrorPx: 1.2345, shiftPx: [0.26, -15.94] };
  assert.deepEqual([...cells(matched)], ['1', '120–199', '88', '31/40', '1.23', '0.3, -15.9']);
  const unmatched = { index: 4, pingStart: 5, pingEnd: 84, features: 12, inliers: 0, matches: 0, meanErrorPx: 0, shiftPx: [0, 0] };
  assert.deepEqual([...cells(unmatched)], ['5', '5–84', '12', '—', '—', '—']);
});

test('tile count: default 20, clamped to 4..200, whole numbers only', () => {
  const count = fn('vireonTileCount');
  for (const [text, sent] of [['3', 4], ['1000', 200], ['', 20], ['0', 20], ['abc', 20], ['-5', 4], ['20', 20], ['12.6', 13], [undefined, 20]]) {
    assert.equal(count(text), sent, String(text));
  }
});

test('the pane says which picture the check ran on', () => {
  const text = fn('vrPictureText');
  for (const [tuning, expected] of [
    [{ rangeFlatten: 0.8, detail: 0.35, gamma: 1.35 }, 'Checked on the tuned picture (range flatten 80%, detail 35%), as a run with these settings checks it.'],
    [{ rangeFlatten: 0, detail: 0.2 }, 'Checked on the tuned picture (range flatten 0%, detail 20%), as a run with these settings checks it.'],
    [{ rangeFlatten: 0, detail: 0, gamma: 2 }, 'Checked on the picture as recorded (no range flatten or detail), as a run with these settings checks it.'],
    [undefined, 'Checked on the picture as recorded (no range flatten or detail), as a run with these settings checks it.'],
  ]) {
    assert.equal(text(tuning), expected, JSON.stringify(tuning));
  }
});

test('the check is offered for side-scan recordings only, and says why not', () => {
  const reason = fn('vireonUnavailableReason');
  assert.equal(reason({ format: 'Garmin RSD', stitchLayout: { candidates: [] } }), '');
  assert.equal(reason(null), '', 'nothing loaded: nothing to explain');
  for (const format of ['Kongsberg KMALL multibeam (EM 2040)', 'NMEA 0183 log (positions and readings, no sonar imagery)']) {
    assert.equal(reason({ format }), 'The tile-pair check needs a side-scan recording; this file holds none: ' + format + '.');
  }
});
