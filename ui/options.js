// The side panel as one processing-options record, built the same way for every preview and
// every run, and the two wing-flip boxes. The program detects which channels form the port and
// starboard wings and how each is oriented; the page keeps that detection as the flip baseline
// in state.resolved and reverses it only for a ticked box.
'use strict';

const FLIP_NEEDS_FILE = 'Load a file so the port/starboard channels are detected, then flip.';

// What each export preset sets that the side panel shows (the program's preset table; fields
// without a control, such as the video frame rate, are left to the program). A preset that
// removes the water column turns a Keep into Remove and leaves the other choices alone.
const EXPORT_PRESETS = Object.freeze({
  google_earth: {
    label: 'Google Earth',
    boxes: { enableVideo: false, enableKml: true, enableKmz: true, enableMbtiles: true, enableMosaic: true, enableWaterfall: false, enableArcgis: false, enableViewer: true },
    selects: { nadirMode: 'fill' },
    colormap: 'amber',
    removesWaterColumn: true,
  },
  reefmaster: {
    label: 'ReefMaster-style',
    boxes: { enableVideo: false, enableKmz: false, enableMbtiles: false, enableMosaic: true, enableWaterfall: true, enableViewer: false, enableCurvelet: true },
    selects: { nadirMode: 'stitch' },
    colormap: 'grayscale',
    removesWaterColumn: true,
  },
  publication: {
    label: 'Publication',
    boxes: { enableVideo: true, enableKmz: true, enableMosaic: true, enableCurvelet: false, overlayDepth: true, overlaySpeed: true },
    selects: { videoSpeedMode: 'readable' },
    colormap: 'viridis',
    removesWaterColumn: false,
  },
});

// The names the panel gives the controls that presets and suggestions set.
const CONTROL_LABEL = Object.freeze({
  enableVideo: 'Video (MP4)',
  enableKml: 'Track KML',
  enableKmz: 'Google Earth KMZ',
  enableMbtiles: 'MBTiles',
  enableMosaic: 'Mosaic images',
  enableWaterfall: 'Waterfalls',
  enableArcgis: 'ArcGIS layer',
  enableViewer: 'Survey viewer',
  enableCurvelet: 'Denoise speckle',
  overlayDepth: 'Depth overlay',
  overlaySpeed: 'Speed overlay',
  nadirMode: 'Centre gap',
  videoSpeedMode: 'Scroll speed',
  waterColumn: 'Water column',
  colormap: 'Colormap',
});

function controlLabel(id) {
  return Object.hasOwn(CONTROL_LABEL, id) ? CONTROL_LABEL[id] : id;
}

function exportPresetRemovesWaterColumn(name) {
  return Boolean(Object.hasOwn(EXPORT_PRESETS, name) && EXPORT_PRESETS[name].removesWaterColumn);
}

function exportPresetNote(text) {
  setText('exportPresetNote', text);
}

// The controls that no longer show what preset `name` sets.
function presetDifferences(name) {
  const preset = EXPORT_PRESETS[name];
  const differ = [];
  for (const [id, ticked] of Object.entries(preset.boxes)) {
    const box = $(id);
    if (box && box.checked !== ticked) differ.push(id);
  }
  for (const [id, value] of Object.entries(preset.selects)) {
    const select = $(id);
    if (select && select.value !== value) differ.push(id);
  }
  if (selectedColormap() !== preset.colormap) differ.push('colormap');
  if (preset.removesWaterColumn && $('waterColumn') && callPart('chosenWaterColumn') === 'keep') differ.push('waterColumn');
  return differ;
}

// Sets the controls to what the chosen preset makes, so that the boxes show what a run writes.
function applyExportPreset() {
  const name = selectText($('exportPreset'), '');
  if (!Object.hasOwn(EXPORT_PRESETS, name)) {
    exportPresetNote('');
    return;
  }
  const preset = EXPORT_PRESETS[name];
  for (const [id, ticked] of Object.entries(preset.boxes)) {
    const box = $(id);
    if (box) box.checked = ticked;
  }
  for (const [id, value] of Object.entries(preset.selects)) {
    const select = $(id);
    if (select) select.value = value;
  }
  if (selectedColormap() !== preset.colormap) callPart('selectColormap', preset.colormap);
  if (preset.removesWaterColumn && callPart('chosenWaterColumn') === 'keep') callPart('chooseWaterColumn', 'remove');
  exportPresetNote('The boxes show what ' + preset.label + ' makes. Change one of them and the preset no longer holds.');
}

// After a control that a preset sets has changed (by hand, or by `cause`): a preset whose
// settings the panel no longer shows goes back to Custom and says which control changed.
function checkExportPreset(cause) {
  const select = $('exportPreset');
  const name = select ? select.value : '';
  if (!Object.hasOwn(EXPORT_PRESETS, name)) return;
  const differ = presetDifferences(name);
  if (!differ.length) return;
  select.value = '';
  const names = differ.map(controlLabel).join(', ');
  exportPresetNote(
    'Custom: ' + names + (typeof cause === 'string' && cause ? ' changed by ' + cause : ' changed by hand') +
      ', so the ' + EXPORT_PRESETS[name].label + ' preset no longer holds.',
  );
}

function checked(id) {
  const el = $(id);
  return Boolean(el && el.type === 'checkbox' && el.checked);
}

function selectText(el, fallback) {
  return el && el.value ? String(el.value) : fallback;
}

// A select's value as a number; empty, zero or not a number gives `fallback`.
function selectNumber(el, fallback) {
  const n = el && el.value !== '' ? Number(el.value) : NaN;
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

function selectedColormap() {
  const swatch = typeof document !== 'undefined' && document.querySelector ? document.querySelector('.swatch.selected') : null;
  return (swatch && swatch.dataset && swatch.dataset.map) || 'amber';
}

// The override of one wing, or null: a ticked box reverses the detected orientation of its
// channel, or flips a channel the detection has no record of.
function wingAlignment(channel, role, ticked, alignments) {
  if (channel === null || channel === undefined || !ticked) return null;
  const detected = alignments.find((a) => a && a.channelId === channel);
  if (detected) return { ...detected, flip: !detected.flip };
  return { channelId: channel, role, generation: '', flip: true, invert: false };
}

function buildPipelineOptions(outDir, stitchLayoutId) {
  const colormap = selectedColormap();
  const exportPreset = selectText($('exportPreset'), '');
  const tilesBox = $('vrTiles');
  // The tile-pair pane owns the "Tile pairs" rule; without it the program's usual 20.
  const tiles = callPart('vireonTileCount', tilesBox ? tilesBox.value : '');
  // Every key the page writes wins over the applied suggestion; the suggestion's other keys
  // (host-dependent caps and encoders) travel unchanged.
  const options = state.suggestedOptions ? JSON.parse(JSON.stringify(state.suggestedOptions)) : {};
  Object.assign(options, {
    video: checked('enableVideo'),
    mosaic: checked('enableMosaic'),
    waterfall: checked('enableWaterfall'),
    kml: checked('enableKml'),
    kmz: checked('enableKmz'),
    mbtiles: checked('enableMbtiles'),
    arcgis: checked('enableArcgis'),
    webViewer: checked('enableViewer'),
    vireon: checked('enableVireon'),
    reportPage: checked('enableReport'),
    vireonTiles: Number.isInteger(tiles) ? tiles : 20,
    curveletDenoise: checked('enableCurvelet'),
    perWingTvg: checked('perWingTvg'),
    nadirMode: selectText($('nadirMode'), 'stitch'),
    unitSystem: units(),
    tuning: readTuning(),
    segments: checked('enableSegments'),
    skipStationary: checked('skipStationary'),
    alignPasses: checked('alignPasses'),
    segmentLengthM: selectNumber($('segmentLength'), 0),
    outputDir: outDir === undefined ? null : outDir,
    colormap,
    videoSpeedMode: selectText($('videoSpeedMode'), 'readable'),
    videoHeight: selectNumber($('videoHeight'), 1080),
    overlayDepth: checked('overlayDepth'),
    overlaySpeed: checked('overlaySpeed'),
    overlayGps: checked('overlayGps'),
    scientificVideo: checked('scientificVideo'),
  });
  if (exportPreset) options.exportPreset = exportPreset;
  if (checked('enableDetection')) options.detectionMode = 'basic';
  const resolved = state.resolved;
  const pair = resolved && Array.isArray(resolved.pair) ? resolved.pair : [];
  const alignments = resolved && Array.isArray(resolved.alignments) ? resolved.alignments : [];
  const wings = [
    wingAlignment(pair[0], 'port_sidescan', checked('flipPortWing'), alignments),
    wingAlignment(pair[1], 'starboard_sidescan', checked('flipStarWing'), alignments),
  ].filter((entry) => entry !== null);
  if (wings.length) options.channelAlignments = wings;
  if (stitchLayoutId) options.stitchLayoutId = stitchLayoutId;
  return options;
}

// An answer of a request sent with an override reports the overridden orientation, so it never
// becomes the baseline: the next request with the same ticked box still reverses the
// detection's own choice. The pair always comes from the newest answer.
function rememberResolved(pair, alignments, sentOptions) {
  const overridden = Boolean(sentOptions && Array.isArray(sentOptions.channelAlignments) && sentOptions.channelAlignments.length > 0);
  const baseline = state.resolved;
  state.resolved = {
    pair: Array.isArray(pair) ? pair.slice() : [],
    alignments: overridden && baseline ? baseline.alignments : Array.isArray(alignments) ? alignments.slice() : [],
  };
}

function showFlipBox(box, channel) {
  if (!box) return;
  if (channel === null || channel === undefined) {
    box.disabled = true;
    box.checked = false;
    box.title = FLIP_NEEDS_FILE;
  } else {
    box.disabled = false;
    box.title = 'Applies to channel ' + channel;
  }
}

function updateFlipControls() {
  const pair = state.resolved && Array.isArray(state.resolved.pair) ? state.resolved.pair : [];
  showFlipBox($('flipPortWing'), pair[0]);
  showFlipBox($('flipStarWing'), pair[1]);
}
