// The options record the page sends with every preview and run, and the wing-flip baseline.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakePage } from '../support/fake_page.mjs';
import { loadUiWith } from '../support/load_ui.mjs';

// A value made in the page's script context, as a plain value of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

const BOXES = [
  'enableVideo', 'enableMosaic', 'enableWaterfall', 'enableKml', 'enableKmz', 'enableMbtiles', 'enableArcgis', 'enableViewer',
  'enableVireon', 'enableReport', 'enableCurvelet', 'perWingTvg', 'enableSegments', 'skipStationary', 'alignPasses', 'overlayDepth', 'overlaySpeed',
  'overlayGps', 'scientificVideo', 'enableDetection', 'flipPortWing', 'flipStarWing',
];
const SELECTS = { nadirMode: 'stitch', unitSystem: 'imperial', segmentLength: '0', videoSpeedMode: 'readable', videoHeight: '1080', exportPreset: '', waterColumn: 'keep' };

function loadOptions({ controls = true } = {}) {
  const page = fakePage(controls ? [...BOXES, ...Object.keys(SELECTS), 'vrTiles', 'exportPresetNote'] : []);
  if (controls) {
    for (const id of BOXES) page.element(id).type = 'checkbox';
    for (const [id, value] of Object.entries(SELECTS)) page.element(id).value = value;
  }
  const ui = loadUiWith(page.globals, 'app.js', 'tuning.js', 'options.js');
  return { page, ui, el: page.element, state: ui.get('state'), build: (...a) => plain(ui.get('buildPipelineOptions')(...a)) };
}

const TUNING_DEFAULT = { rangeFlatten: 0, brightness: 0, contrast: 0, gamma: 1, equalize: 1, centreTrim: 0, detail: 0, waterColumn: 'keep' };

test('without any control every key takes its fallback', () => {
  const { build } = loadOptions({ controls: false });
  assert.deepEqual(build(null), {
    video: false, mosaic: false, waterfall: false, kml: false, kmz: false, mbtiles: false, arcgis: false, webViewer: false,
    vireon: false, reportPage: false, vireonTiles: 20, curveletDenoise: false, perWingTvg: false, nadirMode: 'stitch', unitSystem: 'imperial',
    tuning: TUNING_DEFAULT, segments: false, skipStationary: false, alignPasses: false, segmentLengthM: 0, outputDir: null,
    colormap: 'amber', videoSpeedMode: 'readable', videoHeight: 1080, overlayDepth: false, overlaySpeed: false,
    overlayGps: false, scientificVideo: false,
  });
});

test('controls win over an applied suggestion, whose other keys travel unchanged', () => {
  const { el, state, build } = loadOptions();
  state.suggestedOptions = { video: false, reportPage: false, mosaicMaxGridDim: 4096, exportPreset: 'publication', detectionMode: 'advanced', stitchLayoutId: 'pair-1-2', videoHeight: 720 };
  el('enableVideo').checked = true;
  el('enableReport').checked = true;
  el('videoHeight').value = '1440';
  el('segmentLength').value = '300';
  el('nadirMode').value = 'raw';
  let options = build('/out/run');
  assert.equal(options.video, true);
  assert.equal(options.reportPage, true);
  assert.equal(options.videoHeight, 1440);
  assert.equal(options.segmentLengthM, 300);
  assert.equal(options.nadirMode, 'raw');
  assert.equal(options.outputDir, '/out/run');
  assert.equal(options.mosaicMaxGridDim, 4096);
  assert.deepEqual([options.exportPreset, options.detectionMode, options.stitchLayoutId], ['publication', 'advanced', 'pair-1-2']);
  assert.equal(state.suggestedOptions.video, false, 'the suggestion itself is not changed');

  el('exportPreset').value = 'google_earth';
  el('enableDetection').checked = true;
  options = build(null, 'single-3');
  assert.deepEqual([options.exportPreset, options.detectionMode, options.stitchLayoutId], ['google_earth', 'basic', 'single-3']);

  state.suggestedOptions = null;
  el('exportPreset').value = '';
  el('enableDetection').checked = false;
  options = build(null, null);
  for (const key of ['exportPreset', 'detectionMode', 'stitchLayoutId', 'channelAlignments']) assert.equal(key in options, false, key);
});

test('numbers from selects fall back when empty, zero or not a number', () => {
  const { el, build } = loadOptions();
  for (const [value, height] of [['', 1080], ['0', 1080], ['tall', 1080], ['720', 720]]) {
    el('videoHeight').value = value;
    assert.equal(build(null).videoHeight, height, value);
  }
});

test('the colour map is the selected swatch', () => {
  const { page, build } = loadOptions();
  page.globals.document.querySelector = (selector) => (selector === '.swatch.selected' ? { dataset: { map: 'viridis' } } : null);
  assert.equal(build(null).colormap, 'viridis');
});

test('the tile count comes from the tile-pair pane when it is there', () => {
  const { ui, el, build } = loadOptions();
  el('vrTiles').value = '3';
  assert.equal(build(null).vireonTiles, 20);
  ui.context.vireonTileCount = (text) => (text === '3' ? 4 : 20);
  assert.equal(build(null).vireonTiles, 4);
});

const PORT3 = { channelId: 3, role: 'port_sidescan', generation: 'uhd', flip: false, invert: false };

test('a ticked flip box reverses the baseline orientation of its wing, and only that', () => {
  const cases = [
    { what: 'nothing detected', resolved: null, port: true, star: true, sent: undefined },
    { what: 'port wing with a detected record', resolved: { pair: [3, 4], alignments: [PORT3] }, port: true, star: false, sent: [{ ...PORT3, flip: true }] },
    { what: 'detected flipped', resolved: { pair: [3, 4], alignments: [{ ...PORT3, flip: true }] }, port: true, star: false, sent: [PORT3] },
    { what: 'no record for the port channel', resolved: { pair: [7, null], alignments: [] }, port: true, star: true, sent: [{ channelId: 7, role: 'port_sidescan', generation: '', flip: true, invert: false }] },
    {
      what: 'both wings, port first',
      resolved: { pair: [0, 4], alignments: [{ ...PORT3, channelId: 4, role: 'starboard_sidescan' }] },
      port: true,
      star: true,
      sent: [
        { channelId: 0, role: 'port_sidescan', generation: '', flip: true, invert: false },
        { channelId: 4, role: 'starboard_sidescan', generation: 'uhd', flip: true, invert: false },
      ],
    },
    { what: 'both unticked', resolved: { pair: [3, 4], alignments: [PORT3] }, port: false, star: false, sent: undefined },
  ];
  for (const c of cases) {
    const { el, state, build } = loadOptions();
    state.resolved = c.resolved;
    el('flipPortWing').checked = c.port;
    el('flipStarWing').checked = c.star;
    assert.deepEqual(build(null).channelAlignments, c.sent, c.what);
  }
});

test('an overridden answer never becomes the baseline; the pair always follows the newest answer', () => {
  const { ui, el, state, build } = loadOptions();
  const remember = ui.get('rememberResolved');
  remember([3, 4], [PORT3], build(null));
  assert.deepEqual(plain(state.resolved), { pair: [3, 4], alignments: [PORT3] });
  el('flipPortWing').checked = true;
  const sent = build(null);
  assert.deepEqual(sent.channelAlignments, [{ ...PORT3, flip: true }]);
  // The preview answer reports the overridden orientation.
  remember([3, 5], [{ ...PORT3, flip: true }], sent);
  assert.deepEqual(plain(state.resolved), { pair: [3, 5], alignments: [PORT3] });
  assert.deepEqual(build(null).channelAlignments, [{ ...PORT3, flip: true }]);
  // Without an override the answer is the new baseline; a missing report is empty.
  remember(undefined, undefined, {});
  assert.deepEqual(plain(state.resolved), { pair: [], alignments: [] });
  // An empty baseline still counts as existing.
  remember([3, 4], [{ ...PORT3, flip: true }], { channelAlignments: [PORT3] });
  assert.deepEqual(plain(state.resolved), { pair: [3, 4], alignments: [] });
  state.resolved = null;
  remember([3, 4], [PORT3], { channelAlignments: [PORT3] });
  assert.deepEqual(plain(state.resolved), { pair: [3, 4], alignments: [PORT3] });
});

test('flip boxes follow the detected pair', () => {
  const { ui, el, state } = loadOptions();
  const update = ui.get('updateFlipControls');
  const view = (id) => [el(id).disabled, el(id).checked, el(id).title];
  const ask = 'Load a file so the port/starboard channels are detected, then flip.';
  el('flipPortWing').checked = true;
  el('flipStarWing').checked = true;
  state.resolved = { pair: [3, null], alignments: [] };
  update();
  assert.deepEqual(view('flipPortWing'), [false, true, 'Applies to channel 3']);
  assert.deepEqual(view('flipStarWing'), [true, false, ask]);
  state.resolved = { pair: [0, 12], alignments: [] };
  update();
  assert.deepEqual(view('flipPortWing'), [false, true, 'Applies to channel 0']);
  assert.deepEqual(view('flipStarWing'), [false, false, 'Applies to channel 12']);
  state.resolved = null;
  update();
  assert.deepEqual(view('flipPortWing'), [true, false, ask]);
  assert.deepEqual(view('flipStarWing'), [true, false, ask]);
});

// The program's preset table (the fields the panel shows), as the boxes must follow it.
const PRESET_BOXES = {
  google_earth: { enableVideo: false, enableKml: true, enableKmz: true, enableMbtiles: true, enableMosaic: true, enableWaterfall: false, enableArcgis: false, enableViewer: true },
  reefmaster: { enableVideo: false, enableKmz: false, enableMbtiles: false, enableMosaic: true, enableWaterfall: true, enableViewer: false, enableCurvelet: true },
  publication: { enableVideo: true, enableKmz: true, enableMosaic: true, enableCurvelet: false, overlayDepth: true, overlaySpeed: true },
};

test('a chosen export preset sets the boxes it makes; a box changed afterwards ends it', () => {
  const { ui, el } = loadOptions();
  const note = () => el('exportPresetNote').textContent;
  // The swatches: the selected colour map as the page keeps it.
  let colormap = 'sonar';
  ui.context.selectedColormap = () => colormap;
  ui.context.selectColormap = (name) => (colormap = name);
  const cases = [
    ['google_earth', { nadirMode: 'fill' }, 'amber', 'remove', 'Google Earth'],
    ['reefmaster', { nadirMode: 'stitch' }, 'grayscale', 'remove', 'ReefMaster-style'],
    ['publication', { videoSpeedMode: 'readable' }, 'viridis', 'keep', 'Publication'],
  ];
  for (const [name, selects, map, water, label] of cases) {
    // The user's boxes are the opposite of what the preset makes.
    for (const [id, ticked] of Object.entries(PRESET_BOXES[name])) el(id).checked = !ticked;
    el('nadirMode').value = 'raw';
    el('videoSpeedMode').value = 'survey';
    colormap = 'sonar';
    ui.get('chooseWaterColumn')('keep');
    el('exportPreset').value = name;
    ui.get('applyExportPreset')();
    for (const [id, ticked] of Object.entries(PRESET_BOXES[name])) assert.equal(el(id).checked, ticked, name + ' ' + id);
    for (const [id, value] of Object.entries(selects)) assert.equal(el(id).value, value, name + ' ' + id);
    assert.equal(colormap, map, name);
    assert.equal(ui.get('chosenWaterColumn')(), water, name);
    assert.equal(note(), 'The boxes show what ' + label + ' makes. Change one of them and the preset no longer holds.');
    ui.get('checkExportPreset')();
    assert.equal(el('exportPreset').value, name, 'nothing changed: the preset holds');
    assert.equal(plain(ui.get('buildPipelineOptions')('/out')).exportPreset, name);
    // A box the preset sets, changed by hand.
    el('enableVideo').checked = !el('enableVideo').checked;
    ui.get('checkExportPreset')();
    assert.equal(el('exportPreset').value, '', name);
    assert.equal(note(), 'Custom: Video (MP4) changed by hand, so the ' + label + ' preset no longer holds.');
    assert.equal(plain(ui.get('buildPipelineOptions')('/out')).exportPreset, undefined, 'Custom sends no preset');
  }
  // Back to Custom by choice: the boxes stay as they are and the note goes.
  el('exportPreset').value = '';
  ui.get('applyExportPreset')();
  assert.equal(note(), '');
  // A box the preset leaves alone does not end it; a Keep chosen under a removing preset does,
  // and so does another colour map.
  el('exportPreset').value = 'google_earth';
  ui.get('applyExportPreset')();
  el('perWingTvg').checked = !el('perWingTvg').checked;
  ui.get('checkExportPreset')();
  assert.equal(el('exportPreset').value, 'google_earth');
  ui.get('chooseWaterColumn')('keep');
  colormap = 'jet';
  ui.get('checkExportPreset')('Reset');
  assert.equal(el('exportPreset').value, '');
  assert.equal(note(), 'Custom: Colormap, Water column changed by Reset, so the Google Earth preset no longer holds.');
});
