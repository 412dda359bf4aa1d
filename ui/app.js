// Kestrune page core: the bridge to the program, the shared state record, the small shared
// helpers every page file uses, the run progress bar and the start-up sequence.
//
// The page is split into classic scripts, one per concern, all sharing one global scope. This
// file comes first in index.html; start-up runs once the document is loaded, when every later
// script has defined its functions; a page file calls a function of another page file, earlier
// or later, by name through callPart. Helpers that do not touch the page (formatting, units)
// take no DOM, so Node can load the file for tests.
'use strict';

// Bridge handles, taken once while the script loads. Each may be missing (a page opened
// without the program); every user checks its handle.
const BRIDGE = typeof window !== 'undefined' ? window.__KESTRUNE__ : undefined;
const invoke = BRIDGE && BRIDGE.core && typeof BRIDGE.core.invoke === 'function' ? BRIDGE.core.invoke : null;
const listen = BRIDGE && BRIDGE.event && typeof BRIDGE.event.listen === 'function' ? BRIDGE.event.listen : null;
const OPENER = BRIDGE ? BRIDGE.opener || (BRIDGE.plugins && BRIDGE.plugins.opener) : undefined;
const openUrl = OPENER && typeof OPENER.openUrl === 'function' ? OPENER.openUrl : null;
const openPath = OPENER && typeof OPENER.openPath === 'function' ? OPENER.openPath : null;

// The input text that stands for the built-in demo survey.
const DEMO_PATH = 'demo:survey';

// The page-wide state record shared by every page file.
const state = {
  preflight: null,
  lastOutputDir: null,
  pendingLayoutRun: null,
  selectedLayoutId: null,
  confirmedLayout: null,
  unlistenProgress: null,
  suggested: null,
  suggestedOptions: null,
  resolved: null,
  info: null,
  loadedFile: null,
  luts: {},
  levels: { map: null, waterfall: null },
  mapBounds: null,
  view: { cx: 0, cy: 0, scale: 1 },
  previewSeq: 0,
  previewTimer: null,
  running: false,
};

// Calls the page function `name` with `args`. A name no page file defines (a renamed or
// removed function) is logged as an error and gives undefined, so it cannot fail unseen.
function callPart(name, ...args) {
  const fn = globalThis[name];
  if (typeof fn === 'function') return fn(...args);
  console.error('callPart: no page function named "' + name + '"');
  return undefined;
}

function $(id) {
  return typeof document === 'undefined' ? null : document.getElementById(id);
}

function setText(id, text) {
  const el = $(id);
  if (el) el.textContent = text === undefined || text === null ? '' : String(text);
}

// The Log pane's console.
function setConsole(id, text) {
  setText(id, text);
}

function setChip(id, text, status) {
  const el = $(id);
  if (!el) return;
  el.textContent = text === undefined || text === null ? '' : String(text);
  el.className = status ? 'chip ' + status : 'chip';
}

function prettyJson(value) {
  return JSON.stringify(value, null, 2);
}

// The progress value as shown: a number clamped to 0..100, anything else 0; never rounded.
function progressPercent(percent) {
  const n = typeof percent === 'number' ? percent : Number(percent);
  if (percent === null || percent === undefined || percent === '' || !Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

function progressStepText(step) {
  return step === undefined || step === null || step === '' ? 'Working…' : String(step);
}

function showProgress(show) {
  const el = $('pipelineProgress');
  if (el) el.classList.toggle('hidden', !show);
}

function setProgress(step, percent) {
  const pct = progressPercent(percent);
  setText('progressStep', progressStepText(step));
  setText('progressPct', pct + '%');
  const bar = $('progressBar');
  if (bar) bar.style.width = pct + '%';
}

function errorText(e) {
  if (e && typeof e === 'object' && 'message' in e) return String(e.message);
  return String(e);
}

// Opens a file or folder with its default application; failures go to the Log pane.
async function openTarget(target) {
  try {
    if (!openPath) throw new Error('opening files is not available in this build');
    await openPath(target);
  } catch (e) {
    const text = e instanceof Error ? 'Error: ' + e.message : errorText(e);
    setConsole('pipelineOutput', 'Could not open ' + target + ': ' + text);
    callPart('selectTab', 'log');
  }
}

async function setupProgressListeners() {
  if (!listen) return;
  if (typeof state.unlistenProgress === 'function') {
    try {
      await state.unlistenProgress();
    } catch (e) {
      // The old subscription may already be gone; the new one replaces it either way.
    }
    state.unlistenProgress = null;
  }
  state.unlistenProgress = await listen('pipeline-progress', (event) => {
    const payload = (event && event.payload) || {};
    setProgress(payload.step, payload.pct);
  });
}

// Units and number texts: a dot as the decimal mark, no grouping.
function units() {
  const el = $('unitSystem');
  return el ? el.value : 'imperial';
}

function fmtLen(metres, system = units()) {
  if (system === 'metric') {
    return metres >= 1000 ? (metres / 1000).toFixed(2) + ' km' : Math.round(metres) + ' m';
  }
  return metres >= 1852 ? (metres / 1852).toFixed(2) + ' nm' : Math.round(metres * 3.28084) + ' ft';
}

function fmtDepth(metres, system = units()) {
  return system === 'metric' ? metres.toFixed(1) + ' m' : (metres * 3.28084).toFixed(1) + ' ft';
}

function fmtDur(seconds) {
  const m = Math.floor(seconds / 60);
  if (m >= 60) return Math.floor(m / 60) + ' h ' + (m % 60) + ' min';
  return m + ' min ' + Math.round(seconds % 60) + ' s';
}

function baseName(path) {
  const text = String(path);
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  return cut < 0 ? text : text.slice(cut + 1);
}

// A path box shows the end of its text, where the file name is, unless the user is typing in it.
function showPathEnd(el) {
  if (!el || (typeof document !== 'undefined' && document.activeElement === el)) return;
  el.scrollLeft = el.scrollWidth;
}

function setPathBox(id, path) {
  const el = $(id);
  if (!el) return;
  el.value = String(path);
  showPathEnd(el);
}

function on(id, event, handler) {
  const el = $(id);
  if (el) el.addEventListener(event, handler);
}

function onEach(ids, event, handler) {
  for (const id of ids) on(id, event, handler);
}

// Shows the section `name` ("pipeline", "live", "deps") and marks its navigation button.
function showSection(name) {
  for (const button of document.querySelectorAll('.nav-item')) {
    button.classList.toggle('active', button.dataset.section === name);
  }
  for (const section of document.querySelectorAll('[id^="section-"]')) {
    section.classList.toggle('hidden', section.id !== 'section-' + name);
  }
  if (name === 'pipeline') callPart('drawMap');
}

// Whether the mouse button is down, and what waits for it to come up. A line shown or hidden
// above a button between its press and its release moves the button away from the pointer,
// and the click is lost; changes that a press sets off are made once the click is through.
const pointerPress = { down: false, waiting: [] };

function releasePointerWaits() {
  pointerPress.down = false;
  const waiting = pointerPress.waiting.splice(0);
  // A task after the release's own events (mouseup, click) have been handled.
  setTimeout(() => waiting.forEach((run) => run()), 0);
}

function afterPointerRelease(run) {
  if (!pointerPress.down) return run();
  pointerPress.waiting.push(run);
}

function wirePointerPress() {
  if (typeof document === 'undefined' || typeof document.addEventListener !== 'function') return;
  document.addEventListener('pointerdown', () => (pointerPress.down = true), true);
  for (const type of ['pointerup', 'pointercancel']) document.addEventListener(type, releasePointerWaits, true);
  // A release the page never hears of (the button let go outside the window) holds nothing back.
  if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') window.addEventListener('blur', releasePointerWaits);
}

function wireButtons() {
  wirePointerPress();
  onEach(['refreshDepsBtn', 'refreshDepsBtn2'], 'click', () => callPart('refreshDependencies'));
  onEach(['installAllDepsBtn', 'installAllDepsBtnInline'], 'click', () => callPart('installAll'));
  on('browsePipelineBtn', 'click', () => callPart('browseInput', 'pipelineInput'));
  on('browseFolderBtn', 'click', () => callPart('browseFolder'));
  on('runPipelineBtn', 'click', () => callPart('runPipeline'));
  on('confirmLayoutBtn', 'click', () => callPart('confirmLayoutAndRun'));
  on('applySuggestedBtn', 'click', () => callPart('applySuggestedSettings'));
  on('dismissSuggestedBtn', 'click', () => callPart('hideSuggestedBanner'));
  // "change" fires only for the user's own committed edits, not for text the page sets. A box
  // is left by pressing elsewhere, often on a button: what the change shows waits until that
  // press is let go (Run is held back at once, since its input is no longer the loaded file).
  on('pipelineInput', 'change', () => {
    callPart('updateRunButton');
    afterPointerRelease(() => callPart('onInputChanged'));
  });
  on('outputFolder', 'change', () =>
    afterPointerRelease(() => {
      callPart('showOutputFolderProblem');
      callPart('refreshSuggestedSettings');
    }),
  );
  on('loadDemoBtn', 'click', () => {
    setPathBox('pipelineInput', DEMO_PATH);
    callPart('onInputChanged');
  });
  // Leaving a box scrolls it back to the start: bring the file name back into view.
  onEach(['pipelineInput', 'outputFolder'], 'blur', (e) => setTimeout(() => showPathEnd(e.target), 0));
  on('runVireonBtn', 'click', () => callPart('runVireon'));
}

// Makes the swatch of colour map `name` the selected one and recolours both views.
function selectColormap(name) {
  for (const swatch of document.querySelectorAll('.swatch')) swatch.classList.toggle('selected', swatch.dataset.map === name);
  callPart('recolourAll');
}

function wireSwatches() {
  on('colormapSwatches', 'click', (e) => {
    const swatch = e.target && e.target.closest ? e.target.closest('.swatch') : null;
    if (!swatch || !e.currentTarget.contains(swatch)) return;
    selectColormap(swatch.dataset.map);
    callPart('checkExportPreset');
  });
}

function wireSettings() {
  // Settings that change the picture ask for a new preview; the others only shape the run.
  onEach(['nadirMode', 'waterColumn', 'enableCurvelet', 'perWingTvg', 'flipPortWing', 'flipStarWing', 'exportPreset'], 'change', () =>
    callPart('schedulePreview'),
  );
  // A chosen export preset sets the boxes it makes; changing one of them by hand ends it.
  on('exportPreset', 'change', () => callPart('applyExportPreset'));
  onEach(
    ['enableVideo', 'enableKml', 'enableKmz', 'enableMbtiles', 'enableMosaic', 'enableWaterfall', 'enableArcgis', 'enableViewer', 'enableCurvelet', 'overlayDepth', 'overlaySpeed', 'nadirMode', 'videoSpeedMode'],
    'change',
    () => callPart('checkExportPreset'),
  );
  // Whether a format's defaults remove the water column depends on the mosaic being made.
  on('enableMosaic', 'change', () => callPart('onMosaicBoxChanged'));
  on('unitSystem', 'change', () => {
    callPart('renderSurveyInfo');
    callPart('drawMap');
  });
}

function wireNavigation() {
  for (const tab of document.querySelectorAll('.tab')) {
    tab.addEventListener('click', () => callPart('selectTab', tab.dataset.tab));
  }
  for (const button of document.querySelectorAll('.nav-item')) {
    button.addEventListener('click', () => showSection(button.dataset.section));
  }
}

async function wireFileDrop() {
  if (!listen) return;
  await listen('file-drop', (event) => {
    const paths = event && event.payload && event.payload.paths;
    if (!Array.isArray(paths) || paths.length === 0) return;
    setPathBox('pipelineInput', paths[0]);
    callPart('onInputChanged');
  });
}

// What the page says when the program loaded it again after its web process ended (the
// "reloaded" part of the address); empty for an ordinary start.
function reloadNoticeText(search) {
  const why = new URLSearchParams(String(search || '')).get('reloaded');
  if (!why) return '';
  const cause = why === 'memory' ? 'ran out of memory' : 'crashed';
  return 'The page stopped unexpectedly (its web process ' + cause + ') and was loaded again. ' +
    'A run that was under way still finishes in its output folder; load the file again to go on.';
}

function showReloadNotice() {
  const text = typeof location === 'undefined' ? '' : reloadNoticeText(location.search);
  const line = $('pageNotice');
  if (!text) return;
  console.warn(text);
  if (!line) return;
  line.textContent = text;
  line.classList.remove('hidden');
}

// Start-up, in this order; the last three requests run together.
async function startPage() {
  showReloadNotice();
  wireButtons();
  wireSwatches();
  wireSettings();
  wireNavigation();
  try {
    await wireFileDrop();
  } catch (e) {
    console.error('file drop unavailable: ' + errorText(e));
  }
  for (const name of ['wireMap', 'wireTuning', 'wireLive', 'wireProgramLog', 'updateFlipControls', 'drawMap']) {
    callPart(name);
  }
  try {
    await setupProgressListeners();
  } catch (e) {
    console.error('progress events unavailable: ' + errorText(e));
  }
  // The program answers some of these on the thread that also shows the page: the window
  // paints the page first and asks afterwards.
  await afterFirstPaint();
  await Promise.allSettled(['refreshDependencies', 'loadLuts', 'showHost'].map((name) => Promise.resolve().then(() => callPart(name))));
}

// Settles once the next frame is out (a timer set in its frame callback runs after the frame is
// painted), or after 200 ms when no frame comes, as in a window that is not shown.
function afterFirstPaint() {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, 200);
    requestAnimationFrame(() => setTimeout(() => {
      clearTimeout(fallback);
      resolve();
    }, 0));
  });
}

// Settles when start-up has finished (tests wait for it).
let pageStartup = null;
if (typeof document !== 'undefined') {
  document.addEventListener('DOMContentLoaded', () => {
    pageStartup = startPage();
  });
}
