// The side panel as one processing-options record, built the same way for every preview and
// every run, and the two wing-flip boxes. The program detects which channels form the port and
// starboard wings and how each is oriented; the page keeps that detection as the flip baseline
// in state.resolved and reverses it only for a ticked box.
'use strict';

const FLIP_NEEDS_FILE = 'Load a file so the port/starboard channels are detected, then flip.';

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
