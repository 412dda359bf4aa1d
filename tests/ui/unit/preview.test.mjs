// The live preview: texts it shows, the picture size it asks for, colouring, Base64, and the
// request flow with a bridge answered by hand (debounce, stale answers dropped).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadUi } from '../support/load_ui.mjs';
import { loadFakePage, settle } from '../support/fake_page.mjs';

const ui = loadUi('app.js', 'preview.js');
const fn = (name) => ui.get(name);

test('resolutions in both unit systems', () => {
  const fmtRes = fn('fmtRes');
  for (const [metres, system, text] of [
    [0.25, 'metric', '25 cm'],
    [0.25, 'imperial', '9.8 in'],
    [2.4, 'metric', '2 m'],
    [2.4, 'imperial', '8 ft'],
    [1, 'metric', '1 m'],
    [0.999, 'metric', '100 cm'],
    [0.05, 'imperial', '2.0 in'],
  ]) {
    assert.equal(fmtRes(metres, system), text, metres + ' ' + system);
  }
});

test('the picture size follows the pane in device pixels, within 700..1600', () => {
  const previewMaxPx = fn('previewMaxPx');
  for (const [width, ratio, maxPx] of [
    [500, 2, 1000],
    [1200, 2, 1600],
    [300, 1, 700],
    [0, 1.25, 1125],
    [1000.4, 1, 1000],
    [800, undefined, 800],
    [801, 1.5, 1202],
  ]) {
    assert.equal(previewMaxPx(width, ratio), maxPx, width + ' at ' + ratio);
  }
});

test('the water-column note says what the setting did', () => {
  const note = fn('waterColumnNoteText');
  for (const [report, text] of [
    [null, ''],
    [{ requested: 'keep', applied: 'keep', pings: 10, tracked: 0 }, ''],
    [{ requested: 'remove', applied: 'remove', pings: 1200, tracked: 1187 }, 'Removed: bottom tracked on 1187 of 1200 pings.'],
    [
      { requested: 'downscanFill', applied: 'downscanFill', pings: 5, tracked: 5, downscanChannel: 4 },
      'Downscan fill applied to the waterfall (beam ch4); the map shows Remove.',
    ],
    [
      { requested: 'remove', applied: 'keep', note: 'bottom could not be tracked', pings: 9, tracked: 0 },
      'Not applied: bottom could not be tracked. Showing Keep.',
    ],
    [{ requested: 'downscanFill', applied: 'keep', pings: 9, tracked: 0 }, 'Not applied: this file cannot do it. Showing Keep.'],
  ]) {
    assert.equal(note(report), text, JSON.stringify(report));
  }
  // A choice this file cannot have (learnt from the preview): the reason comes first, once.
  const removed = { requested: 'remove', applied: 'remove', pings: 7918, tracked: 7918 };
  const forced = "This file's format removes the water column wherever the bottom can be tracked, so Keep is not offered.";
  assert.equal(note(removed, forced), forced + ' Removed: bottom tracked on 7918 of 7918 pings.');
  assert.equal(note(removed, ''), 'Removed: bottom tracked on 7918 of 7918 pings.');
  const fallback = 'Not applied: no bottom. Showing Keep.';
  assert.equal(note({ requested: 'remove', applied: 'keep', note: 'no bottom', pings: 0, tracked: 0 }, fallback), fallback);
});

test('Base64 decodes with and without padding and refuses other text', () => {
  const b64ToBytes = fn('b64ToBytes');
  for (const [text, bytes] of [
    ['', []],
    ['AA==', [0]],
    ['AAE=', [0, 1]],
    ['AAEC', [0, 1, 2]],
    ['/+7d', [255, 238, 221]],
    ['S2VzdHJ1bmU', [75, 101, 115, 116, 114, 117, 110, 101]],
  ]) {
    assert.deepEqual([...b64ToBytes(text)], bytes, text);
  }
  for (const bad of ['A', 'AA-_', 'AA*A']) assert.throws(() => b64ToBytes(bad), { name: 'InvalidCharacterError' }, bad);
});

test('colouring leaves level 0 transparent and takes the table entry of every other level', () => {
  const colourPixels = fn('colourPixels');
  const lut = new Uint8Array(768);
  for (let k = 0; k < 256; k++) lut.set([k, 255 - k, (k * 7) % 256], 3 * k);
  const levels = Uint8Array.from([0, 1, 128, 255]);
  assert.deepEqual(
    [...colourPixels(levels, lut, new Uint8ClampedArray(16))],
    [0, 0, 0, 0, 1, 254, 7, 255, 128, 127, 128, 255, 255, 0, 249, 255],
  );
  // Without a table (the colour tables did not load) the levels show as grey.
  assert.deepEqual([...colourPixels(levels, undefined, new Uint8ClampedArray(16))], [0, 0, 0, 0, 1, 1, 1, 255, 128, 128, 128, 255, 255, 255, 255, 255]);
});

const STATUS_IDS = ['previewStatus', 'waterColumnNote'];

function previewPage() {
  const { page, ui: loaded } = loadFakePage(STATUS_IDS, 'app.js', 'preview.js');
  const state = loaded.get('state');
  state.loadedFile = '/surveys/a.sl2';
  const remembered = [];
  loaded.context.buildPipelineOptions = (outDir, layoutId) => ({ outputDir: outDir, layout: layoutId, n: remembered.length });
  loaded.context.rememberResolved = (pair) => remembered.push(pair);
  return { page, ui: loaded, state, remembered };
}

const answer = (tag, extra = {}) => ({ notes: [tag], elapsedMs: 10, resolvedSidescanPair: [tag, null], resolvedAlignments: [], ...extra });

test('a burst of changes sends one pair of preview commands, map first, 250 ms after the last', async () => {
  const { page, ui: loaded } = previewPage();
  const schedulePreview = loaded.get('schedulePreview');
  schedulePreview();
  schedulePreview();
  schedulePreview();
  assert.equal(page.timers.waiting.size, 1, 'one timer waits');
  assert.equal([...page.timers.waiting.values()][0].ms, 250);
  assert.equal(page.bridge.calls.length, 0, 'nothing sent before the quiet period ends');
  page.timers.runAll();
  await settle();
  assert.equal(page.bridge.calls.length, 1, 'the waterfall waits for the map');
  const [map] = page.bridge.calls;
  assert.equal(map.name, 'render_preview');
  assert.deepEqual({ ...map.args, options: undefined }, { fileName: '/surveys/a.sl2', options: undefined, waterfall: false, map: true, maxPx: 900 });
  assert.equal(map.args.options.outputDir, null, 'a preview has no output folder');
  map.resolve(answer('m'));
  await settle();
  const [, fall] = page.bridge.calls;
  assert.deepEqual({ ...fall.args, options: undefined }, { ...map.args, options: undefined, waterfall: true, map: false });
  assert.equal(fall.args.options, map.args.options, 'one options record for both');
  fall.resolve(answer('w', { elapsedMs: 32 }));
  await settle();
  // Neither picture came back: the notes that say why stay in the status.
  assert.equal(page.element('previewStatus').textContent, 'm · w · 42 ms');
  assert.equal(page.element('previewStatus').title, 'm\nw');
});

test('pictures replace the old ones, bounds follow the map answer and notes go to the tooltip', async () => {
  const { page, ui: loaded, state } = previewPage();
  const decoded = [];
  loaded.context.decodeLevels = async (image) => {
    decoded.push(image.png);
    return { w: image.width, h: image.height, data: new Uint8Array(image.width * image.height), canvas: null };
  };
  loaded.context.colourise = (levels) => {
    if (levels) levels.canvas = 'coloured';
  };
  const picture = (png) => ({ png, width: 2, height: 1 });
  const geo = { image: picture('map.png'), west: 1, south: 2, east: 3, north: 4, resolutionM: 0.25, exportResolutionM: 2.4 };
  const rendering = loaded.get('renderPreview')();
  await settle();
  page.bridge.calls[0].resolve(answer('m', { map: geo }));
  await settle();
  assert.equal(state.mapBounds, geo);
  assert.equal(state.levels.map.canvas, 'coloured');
  assert.equal(page.element('previewStatus').textContent, 'm · Preview 9.8 in/px · export 8 ft/px · waterfall…');
  page.bridge.calls[1].resolve(answer('m', { waterfall: picture('fall.png'), notes: ['m', 'w'] }));
  await rendering;
  assert.deepEqual(decoded, ['map.png', 'fall.png']);
  assert.equal(state.levels.waterfall.w, 2);
  assert.equal(page.element('previewStatus').textContent, 'Preview 9.8 in/px · export 8 ft/px · 20 ms');
  assert.equal(page.element('previewStatus').title, 'm\nw');

  // A later answer without a map clears the map picture and its bounds; the waterfall stays
  // when that request fails.
  const again = loaded.get('renderPreview')();
  await settle();
  page.bridge.calls[2].resolve(answer('no gps'));
  await settle();
  page.bridge.calls[3].reject('Preview failed: out of memory');
  await again;
  assert.deepEqual([state.levels.map, state.mapBounds], [null, null]);
  assert.equal(state.levels.waterfall.w, 2);
  assert.equal(page.element('previewStatus').textContent, 'Preview failed: out of memory');
  assert.equal(page.element('previewStatus').title, '', "the earlier preview's notes are not kept in the tooltip");
});

test('answers of an overtaken request change nothing, whatever order they come in', async () => {
  const { page, ui: loaded, state, remembered } = previewPage();
  const renderPreview = loaded.get('renderPreview');
  const status = page.element('previewStatus');
  const first = renderPreview();
  await settle();
  const second = renderPreview();
  await settle();
  const [map1, map2] = page.bridge.calls;
  map2.resolve(answer('new', { waterColumn: { requested: 'remove', applied: 'remove', pings: 4, tracked: 3 } }));
  await settle();
  assert.equal(status.textContent, 'new · waterfall…');
  map1.resolve(answer('old'));
  await settle();
  assert.equal(status.textContent, 'new · waterfall…', 'the older map answer is dropped');
  assert.deepEqual(remembered.map((pair) => pair[0]), ['new']);
  assert.equal(page.bridge.calls.length, 3, 'the older request sends no waterfall command');
  page.bridge.calls[2].resolve(answer('new-w', { elapsedMs: 5 }));
  await Promise.all([first, second]);
  assert.equal(status.textContent, 'new · new-w · 15 ms');
  assert.equal(page.element('waterColumnNote').textContent, 'Removed: bottom tracked on 3 of 4 pings.');

  // A newer request overtakes one whose waterfall is in flight; the older one's failure is not shown.
  const third = renderPreview();
  await settle();
  page.bridge.calls[3].resolve(answer('third'));
  await settle();
  const fourth = renderPreview();
  await settle();
  assert.deepEqual(page.bridge.calls.slice(4).map((c) => c.args.map), [false, true], 'the third waterfall and the fourth map');
  page.bridge.calls[5].reject('Preview failed: newer');
  page.bridge.calls[4].reject('Preview failed: stale');
  await Promise.all([third, fourth]);
  assert.equal(status.textContent, 'Preview failed: newer');
  assert.equal(state.previewSeq, 4);
});

test('nothing is asked without a loaded file', async () => {
  const { page, ui: loaded, state } = previewPage();
  state.loadedFile = null;
  await loaded.get('renderPreview')();
  assert.equal(page.bridge.calls.length, 0);
  assert.equal(state.previewSeq, 0);
});
