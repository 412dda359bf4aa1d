// The live preview of the loaded file: the program renders grey level pictures of the map and
// the waterfall from the same options a run would use, and the page colours them with the
// program's colour tables, so a new colour map needs no new request. Requests are debounced
// and numbered; an answer of a request that a newer one has overtaken changes nothing.
'use strict';

const PREVIEW_DELAY_MS = 250;

// Standard Base64 text to bytes, through the engine's own decoder (which refuses text outside
// the alphabet).
function b64ToBytes(text) {
  return Uint8Array.from(atob(String(text)), (ch) => ch.charCodeAt(0));
}

async function loadLuts() {
  if (!invoke) return;
  try {
    const tables = await invoke('colormap_luts', {});
    for (const [name, text] of Object.entries(tables || {})) state.luts[name] = b64ToBytes(text);
  } catch (e) {
    // Without tables the previews are shown in grey.
  }
}

// The text a failure shows: bridge rejections are plain text, the page's own errors are Errors.
function failureText(e) {
  return e instanceof Error ? 'Error: ' + e.message : errorText(e);
}

// Decodes a PreviewImage's PNG into a level image (red channel of each pixel).
function decodeLevels(image) {
  return new Promise((resolve, reject) => {
    const picture = new Image();
    picture.onload = () => {
      const w = picture.naturalWidth;
      const h = picture.naturalHeight;
      if (!w || !h) {
        reject(new Error('preview image did not decode'));
        return;
      }
      const scratch = document.createElement('canvas');
      scratch.width = w;
      scratch.height = h;
      const ctx = scratch.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(picture, 0, 0);
      const rgba = ctx.getImageData(0, 0, w, h).data;
      const data = new Uint8Array(w * h);
      for (let i = 0; i < data.length; i++) data[i] = rgba[i * 4];
      resolve({ w, h, data, canvas: null });
    };
    picture.onerror = () => reject(new Error('preview image did not decode'));
    picture.src = image && image.png ? image.png : '';
  });
}

// Levels to RGBA through a 768-byte colour table (grey without one); level 0 stays transparent.
function colourPixels(levels, lut, rgba) {
  const table = lut && lut.length >= 768 ? lut : null;
  for (let i = 0; i < levels.length; i++) {
    const v = levels[i];
    const o = i * 4;
    if (v === 0) {
      rgba[o] = rgba[o + 1] = rgba[o + 2] = rgba[o + 3] = 0;
    } else if (table) {
      rgba[o] = table[3 * v];
      rgba[o + 1] = table[3 * v + 1];
      rgba[o + 2] = table[3 * v + 2];
      rgba[o + 3] = 255;
    } else {
      rgba[o] = rgba[o + 1] = rgba[o + 2] = v;
      rgba[o + 3] = 255;
    }
  }
  return rgba;
}

function swatchColourMap() {
  const swatch = typeof document === 'undefined' ? null : document.querySelector('.swatch.selected');
  return (swatch && swatch.dataset.map) || 'amber';
}

function colourise(levels) {
  if (!levels) return;
  const canvas = levels.canvas || document.createElement('canvas');
  canvas.width = levels.w;
  canvas.height = levels.h;
  const ctx = canvas.getContext('2d');
  const pixels = ctx.createImageData(levels.w, levels.h);
  colourPixels(levels.data, state.luts[swatchColourMap()], pixels.data);
  ctx.putImageData(pixels, 0, 0);
  levels.canvas = canvas;
}

function recolourAll() {
  colourise(state.levels.map);
  colourise(state.levels.waterfall);
  callPart('drawMap');
  callPart('drawWaterfall');
}

// Metres per pixel as text: whole lengths from a metre up, centimetres or inches below.
function fmtRes(metres, system = units()) {
  if (metres >= 1) return fmtLen(metres, system);
  return system === 'metric' ? Math.round(metres * 100) + ' cm' : (metres * 39.3701).toFixed(1) + ' in';
}

// The picture size limit: the pane area's device pixels, 900 CSS pixels while it has no width.
function previewMaxPx(paneWidth, pixelRatio) {
  const width = paneWidth > 0 ? paneWidth : 900;
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  return Math.round(Math.min(1600, Math.max(700, width * ratio)));
}

// The water-column note for a preview's report, given the reason the choice sent cannot be
// had on this file ('' when it can): what the run will do, and why the box shows it.
function waterColumnNoteText(report, reason) {
  if (!report) return '';
  if (reason && report.applied === 'keep') return reason;
  if (report.requested === 'keep') return '';
  return (reason ? reason + ' ' : '') + waterColumnOutcome(report);
}

function waterColumnOutcome(report) {
  if (report.applied === report.requested) {
    if (report.applied === 'downscanFill') {
      return 'Downscan fill applied to the waterfall (beam ch' + report.downscanChannel + '); the map shows Remove.';
    }
    return 'Removed: bottom tracked on ' + report.tracked + ' of ' + report.pings + ' pings.';
  }
  return 'Not applied: ' + (report.note || 'this file cannot do it') + '. Showing Keep.';
}

// `sent` are the options of the preview that reported: what it found about their water-column
// choice also decides what the box shows and offers.
function showWaterColumnNote(report, sent) {
  const reason = report && sent ? callPart('learnWaterColumn', report, sent) : '';
  setText('waterColumnNote', waterColumnNoteText(report, reason));
}

// Notes of several answers, each once, in order of first appearance.
function mergeNotes(...lists) {
  const merged = [];
  for (const list of lists) {
    for (const note of Array.isArray(list) ? list : []) if (!merged.includes(note)) merged.push(note);
  }
  return merged;
}

function schedulePreview() {
  if (state.previewTimer) clearTimeout(state.previewTimer);
  state.previewTimer = setTimeout(() => {
    state.previewTimer = null;
    renderPreview();
  }, PREVIEW_DELAY_MS);
}

// Makes every preview request in flight stale and drops the waiting one.
function cancelPreviews() {
  state.previewSeq += 1;
  if (state.previewTimer) clearTimeout(state.previewTimer);
  state.previewTimer = null;
}

function previewPaneWidth() {
  const area = typeof document === 'undefined' ? null : document.querySelector('.stage .panes');
  return area ? area.getBoundingClientRect().width : 0;
}

// The status text at the tab row's end, and its tooltip: the notes of the preview that wrote
// the text, never those of an earlier file or request.
function setPreviewStatus(text, notes = []) {
  setText('previewStatus', text);
  const status = $('previewStatus');
  if (status) status.title = notes.join('\n');
}

async function renderPreview() {
  if (!state.loadedFile || !invoke) return;
  const seq = ++state.previewSeq;
  const current = () => state.previewSeq === seq;
  setPreviewStatus('Rendering preview…');
  const options = callPart('buildPipelineOptions', null, callPart('layoutChoiceFor', state.loadedFile));
  const ratio = typeof window !== 'undefined' ? window.devicePixelRatio : 1;
  const request = { fileName: state.loadedFile, options, maxPx: previewMaxPx(previewPaneWidth(), ratio) };
  try {
    const mapAnswer = await invoke('render_preview', { ...request, waterfall: false, map: true });
    if (!current()) return;
    callPart('rememberResolved', mapAnswer.resolvedSidescanPair, mapAnswer.resolvedAlignments, options);
    callPart('updateFlipControls');
    const mapLevels = mapAnswer.map ? await decodeLevels(mapAnswer.map.image) : null;
    if (!current()) return;
    state.levels.map = mapLevels;
    state.mapBounds = mapAnswer.map || null;
    colourise(mapLevels);
    callPart('drawMap');
    const m = mapAnswer.map;
    const resolution = m ? 'Preview ' + fmtRes(m.resolutionM) + '/px · export ' + fmtRes(m.exportResolutionM) + '/px' : null;
    const mapNotes = mergeNotes(mapAnswer.notes);
    setPreviewStatus([...mapNotes, resolution, 'waterfall…'].filter(Boolean).join(' · '), mapNotes);
    const asked = state.pendingLayoutRun;
    if (mapAnswer.layoutConfirmationRequired && mapAnswer.stitchLayout && !(asked && asked.fileName === state.loadedFile)) {
      callPart('showLayoutPicker', mapAnswer.stitchLayout, null, null);
    } else if (asked && asked.fileName !== state.loadedFile && !state.running) {
      // The question about the file before this one is left behind once this one is shown.
      callPart('hideLayoutPicker');
    }

    const fallAnswer = await invoke('render_preview', { ...request, waterfall: true, map: false });
    if (!current()) return;
    const fallLevels = fallAnswer.waterfall ? await decodeLevels(fallAnswer.waterfall) : null;
    if (!current()) return;
    state.levels.waterfall = fallLevels;
    colourise(fallLevels);
    callPart('drawWaterfall');
    const notes = mergeNotes(mapNotes, fallAnswer.notes);
    showWaterColumnNote(fallAnswer.waterColumn || mapAnswer.waterColumn, options);
    const elapsed = (Number(mapAnswer.elapsedMs) || 0) + (Number(fallAnswer.elapsedMs) || 0);
    // When a picture is missing the notes say why, so they stay in sight, not only in the tooltip.
    const reasons = m && fallLevels ? [] : notes;
    setPreviewStatus([...reasons, resolution, elapsed + ' ms'].filter(Boolean).join(' · '), notes);
  } catch (e) {
    if (current()) setPreviewStatus(failureText(e));
  }
}
