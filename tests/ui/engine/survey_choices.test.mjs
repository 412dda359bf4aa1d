// The side panel's choices as a user makes them, with the mouse and the keyboard, in the real
// program: an output folder is a full path or starts with "~/"; the water-column box shows the
// choice that applies and offers only choices that can; "Apply suggested" does what its banner
// says; an export preset sets the boxes, and the run makes what they show; "Build with
// selected layout" still builds the run that asked after the input box was edited, and a
// run-bar line that no longer holds goes; the Vireon check is offered only for side-scan
// recordings; the map's scale bar, fit and status after a resize.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { TRACK_IN_VIEW_SCRIPT, displayStackProblem, screenshotFolder, sleep, waitFor } from '../support/engine.mjs';
import { pageHelpers } from '../support/settled_shot.mjs';
import { programPerFile } from '../support/program_per_file.mjs';
import { userActions } from '../support/user_actions.mjs';

const skip = displayStackProblem() || false;
const realFolder = process.env.KESTRUNE_REALDATA || new URL('../../../../shared/realdata/', import.meta.url).pathname;
const realFile = (name) => {
  const path = join(realFolder, name);
  return existsSync(path) ? path : null;
};
const realSl2 = realFile('sonarlogapi_input.sl2');
const realKmall = realFile('kongsbergemdriver_MRZ_versionF.kmall');
let app;
let folder;
let home;

programPerFile(skip, 'kestrune-choices-', (scratch) => {
  home = join(scratch, 'home');
  mkdirSync(home);
  return { LANG: 'en_US.UTF-8', HOME: home };
}, (started, scratch) => {
  app = started;
  folder = scratch;
});

const { shot, text, shown } = pageHelpers(() => app, screenshotFolder());
const { press, typeInto, leave, choose, drag } = userActions(() => app);
const page = (script, ...args) => app.run(script, ...args);
const ticks = (ids) => page('return arguments[0].map((id) => document.getElementById(id).checked)', ids);
const relativeRefusal = (folderText) =>
  'Output folder ' + folderText + ' is not a full path. Give a folder that starts with / (or with ~/ for your home folder).';

// Test mode reports components missing that a run does not need here.
const standInForMissingParts = () =>
  page('if (!state.preflight) state.preflight = { ready: true }; updateRunButton();');

// The preview that a change scheduled, finished: its status ends in " ms".
const previewSeq = () => page('return state.previewSeq');
const previewAfter = (seq) =>
  waitFor('preview', 120000, async () => {
    const [now, status] = await page('return [state.previewSeq, document.getElementById("previewStatus").textContent]');
    if (/failed/i.test(status)) throw new Error(status);
    return now > seq && / ms$/.test(status) ? status : null;
  }, 100);

const loaded = (path) => waitFor('file loaded', 60000, () => page('return state.loadedFile === arguments[0]', path), 20);

async function loadDemo() {
  const seq = await previewSeq();
  await press('#loadDemoBtn');
  await loaded('demo:survey');
  await previewAfter(seq);
}

async function openFile(path) {
  await typeInto('#pipelineInput', path);
  await leave();
  await loaded(path);
}

const runEnded = () =>
  waitFor('run', 300000, async () => {
    const [running, step] = await page('return [state.running, document.getElementById("progressStep").textContent]');
    return running ? null : step;
  }, 100);

// A run of the demo pressed before its preview has asked for the layout: the run asks. When the
// preview was quicker the demo is loaded again and Run pressed again.
async function runThatAsks() {
  for (let attempt = 0; attempt < 3; attempt++) {
    await press('#loadDemoBtn');
    await loaded('demo:survey');
    if (await shown('layoutPicker')) continue;
    await press('#runPipelineBtn');
    if ((await runEnded()) === 'Layout confirmation required') return;
  }
  throw new Error('no run asked for the layout');
}

const files = (path) => (existsSync(path) ? readdirSync(path).sort() : []);

test('an output folder is a full path or starts with ~/: a relative one is refused as it is typed', { skip, timeout: 120000 }, async () => {
  await typeInto('#outputFolder', 'surveys/today');
  await leave();
  assert.equal(await shown('outputFolderError'), true);
  assert.equal(await text('outputFolderError'), relativeRefusal('surveys/today'));
  await loadDemo();
  await standInForMissingParts();
  await press('#runPipelineBtn');
  assert.equal(await text('pipelineOutput'), relativeRefusal('surveys/today'));
  assert.equal(await page('return state.running || state.lastOutputDir !== null'), false, 'nothing ran');
  await shot('output-folder-relative');
  for (const typed of ['~/surveys', '/tmp/surveys', '']) {
    await typeInto('#outputFolder', typed);
    await leave();
    assert.equal(await shown('outputFolderError'), false, typed);
  }
  await typeInto('#outputFolder', '~/surveys');
  await leave();
});

test('the water-column box shows the choice that applies and offers only choices that can', { skip, timeout: 120000 }, async () => {
  const box = () =>
    page(`const w = document.getElementById('waterColumn');
      return { shown: w.value, closed: [...w.options].filter((o) => o.disabled).map((o) => o.value), note: document.getElementById('waterColumnNote').textContent };`);
  // The demo's format removes the water column wherever the bottom is tracked, for the mosaic.
  let now = await box();
  assert.equal(now.shown, 'remove');
  assert.deepEqual(now.closed, ['keep']);
  assert.match(now.note, /^This file's format removes the water column wherever the bottom can be tracked, so Keep is not offered\. Removed: bottom tracked on \d+ of \d+ pings\.$/);
  await page('document.getElementById("waterColumnNote").scrollIntoView({ block: "center" })');
  await shot('water-column-keep-not-offered');

  // Without the mosaic the format's defaults do not apply: Keep is there again.
  let seq = await previewSeq();
  await press('#enableMosaic');
  await previewAfter(seq);
  now = await box();
  assert.deepEqual([now.shown, now.closed, now.note], ['keep', [], '']);
  seq = await previewSeq();
  await press('#enableMosaic');
  await previewAfter(seq);
  assert.deepEqual((await box()).closed, ['keep']);

  // A choice the file cannot do shows what applies instead and is no longer offered.
  seq = await previewSeq();
  await choose('#waterColumn', 'downscanFill');
  await previewAfter(seq);
  now = await box();
  assert.deepEqual([now.shown, now.closed], ['keep', ['downscanFill']]);
  assert.match(now.note, /^Not applied: .+\. Showing Keep\.$/);
  assert.equal(await page('return readTuning().waterColumn'), 'downscanFill', 'previews and runs still send the choice');
  seq = await previewSeq();
  await choose('#waterColumn', 'remove');
  await previewAfter(seq);
  now = await box();
  assert.equal(now.shown, 'remove');
  assert.match(now.note, /^Removed: bottom tracked on \d+ of \d+ pings\.$/);
});

test('Apply suggested sets every box its banner lists, and the log line names what changed', { skip, timeout: 120000 }, async () => {
  await waitFor('suggestion', 60000, () => shown('suggestedSettingsBanner'));
  const suggested = await page('return state.suggested');
  const boxes = [
    ['enableMosaic', 'mosaic'],
    ['enableWaterfall', 'waterfall'],
    ['enableKmz', 'kmz'],
    ['enableKml', 'kml'],
    ['enableViewer', 'webViewer'],
    ['enableMbtiles', 'mbtiles'],
    ['enableArcgis', 'arcgis'],
    ['enableVideo', 'video'],
    ['enableCurvelet', 'curveletDenoise'],
  ].filter(([, key]) => typeof suggested.options[key] === 'boolean');
  assert.equal(boxes.length, 9, 'the suggestion decides every product box and the denoising');
  // The names as the panel shows them beside the boxes.
  const label = Object.fromEntries(await page('return arguments[0].map((id) => [id, document.getElementById(id).parentElement.textContent.trim()])', boxes.map(([id]) => id)));
  const list = (names) => (names.length < 2 ? names.join('') : names.slice(0, -1).join(', ') + ' and ' + names[names.length - 1]);
  const on = boxes.filter(([, key]) => suggested.options[key]).map(([id]) => label[id]);
  const off = boxes.filter(([, key]) => !suggested.options[key]).map(([id]) => label[id]);
  assert.equal(await text('suggestedApply'), 'Apply ' + [on.length ? 'ticks ' + list(on) : '', off.length ? 'unticks ' + list(off) : ''].filter(Boolean).join(', and ') + '.');

  // Two boxes set against the suggestion by hand, so that Apply changes them.
  for (const [id, key] of boxes.slice(2, 4)) if ((await ticks([id]))[0] === suggested.options[key]) await press('#' + id);
  const before = await ticks(boxes.map(([id]) => id));
  await page('document.getElementById("suggestedSettingsBanner").scrollIntoView({ block: "center" })');
  await shot('suggested-banner');
  await press('#applySuggestedBtn');
  assert.deepEqual(await ticks(boxes.map(([id]) => id)), boxes.map(([, key]) => suggested.options[key]));
  const changed = boxes.filter((_, i) => before[i] !== suggested.options[boxes[i][1]]);
  const ticked = changed.filter(([, key]) => suggested.options[key]).map(([id]) => label[id]);
  const unticked = changed.filter(([, key]) => !suggested.options[key]).map(([id]) => label[id]);
  assert.ok(changed.length >= 2);
  assert.equal(
    await text('pipelineOutput'),
    'Applied ' + suggested.resolvedTier + ' settings: ' + [ticked.length ? 'ticked ' + list(ticked) : '', unticked.length ? 'unticked ' + list(unticked) : ''].filter(Boolean).join('; ') + '.',
  );
  assert.equal(await shown('suggestedSettingsBanner'), false);
});

test('an export preset sets the boxes it makes and the run makes what they show; Build after a new path builds the run that asked', { skip, timeout: 300000 }, async () => {
  const presetBoxes = ['enableVideo', 'enableKml', 'enableKmz', 'enableMbtiles', 'enableMosaic', 'enableWaterfall', 'enableArcgis', 'enableViewer'];
  // The start: boxes that the Google Earth preset turns the other way.
  for (const [id, ticked] of [['enableWaterfall', true], ['enableVideo', true], ['enableArcgis', true], ['enableKmz', false], ['enableViewer', false], ['enableMbtiles', false]]) {
    if ((await ticks([id]))[0] !== ticked) await press('#' + id);
  }
  await choose('#exportPreset', 'google_earth');
  assert.deepEqual(await ticks(presetBoxes), [false, true, true, true, true, false, false, true]);
  assert.equal(await text('exportPresetNote'), 'The boxes show what Google Earth makes. Change one of them and the preset no longer holds.');
  assert.equal(await page('return document.querySelector(".swatch.selected").dataset.map'), 'amber');
  await page('document.getElementById("exportPreset").scrollIntoView({ block: "start" })');
  await shot('export-preset-google-earth');
  // A box the preset does not set, changed by hand: the preset still holds.
  if ((await ticks(['enableVireon']))[0]) await press('#enableVireon');
  assert.equal(await page('return document.getElementById("exportPreset").value'), 'google_earth');

  // The run asks for the layout; then a new path is typed and Build pressed at once: the box's
  // change comes first, and the build is still the asking run's, into the home folder.
  await runThatAsks();
  assert.equal(await shown('layoutPicker'), true);
  const notes = join(folder, 'notes.txt');
  writeFileSync(notes, 'Survey notes\n');
  await typeInto('#pipelineInput', notes);
  await press('#confirmLayoutBtn');
  const marked = 'For demo:survey, the file that asked; not the one in the input box.';
  await waitFor('the picker names its file', 10000, async () => (await text('layoutPickerFile')) === marked);
  assert.equal(await runEnded(), 'Complete', await text('pipelineOutput'));
  const out = join(home, 'surveys', 'DemoSurvey');
  assert.equal(await page('return state.lastOutputDir'), out);
  assert.equal(await shown('layoutPicker'), false);
  const made = files(out);
  for (const name of ['track.kml', 'track.kmz', 'sonar.mbtiles', 'mosaic_geographic.png', 'viewer']) assert.ok(made.includes(name), name + ' in ' + made);
  for (const unmade of [/^waterfall_ch/, /^arcgis_layer/, /\.mp4$/, /^vireon/]) assert.ok(!made.some((n) => unmade.test(n)), unmade + ' in ' + made);
  await shot('built-after-new-path');

  // A box the preset sets, changed by hand: back to Custom, and the panel says why.
  await press('#enableVideo');
  assert.equal(await page('return document.getElementById("exportPreset").value'), '');
  assert.equal(await text('exportPresetNote'), 'Custom: Video (MP4) changed by hand, so the Google Earth preset no longer holds.');
  await press('#enableVideo');
});

test('a run-bar line that no longer holds goes with its question', { skip, timeout: 300000 }, async () => {
  await runThatAsks();
  assert.equal(await shown('pipelineProgress'), true);
  // Another path typed and left: the question (and its line) still holds for the demo.
  await typeInto('#pipelineInput', join(folder, 'notes.txt'));
  await leave();
  await waitFor('refusal', 60000, async () => (await text('surveyError')) !== '');
  assert.deepEqual([await shown('layoutPicker'), await shown('pipelineProgress')], [true, true]);
  assert.equal(await text('layoutPickerFile'), 'For demo:survey, the file that asked; not the one in the input box.');
  await shot('question-kept-for-its-file');
  // The demo loaded again: the run's question is gone, and its line with it.
  await press('#loadDemoBtn');
  await waitFor('line cleared', 60000, async () => !(await shown('pipelineProgress')));
  await loaded('demo:survey');
  if (!realSl2) {
    test.diagnostic?.('real recording not found: the case of a file without a layout question is left out');
    return;
  }
  // A file whose preview has no question: the other file's question and its line go.
  await runThatAsks();
  const seq = await previewSeq();
  await openFile(realSl2);
  await previewAfter(seq);
  assert.deepEqual([await shown('layoutPicker'), await shown('pipelineProgress')], [false, false]);
});

test('the Vireon check is offered only for side-scan recordings, with the reason', { skip, timeout: 120000 }, async () => {
  const log = join(folder, 'track.nmea');
  writeFileSync(log, '$GPGGA,123410.00,5954.0000,N,01042.0000,E,1,09,0.9,12.0,M,40.0,M,,*54\r\n'.repeat(5));
  const cases = [[log, 'NMEA']];
  if (realKmall) cases.push([realKmall, 'KMALL']);
  for (const [path, kind] of cases) {
    await openFile(path);
    const format = await page('return state.info.format');
    const reason = 'The tile-pair check needs a side-scan recording; this file holds none: ' + format + '.';
    assert.deepEqual(await page('const b = document.getElementById("runVireonBtn"); return [b.disabled, b.title]'), [true, reason], kind);
    assert.equal(await text('vrMessage'), reason, kind);
  }
  await press('.tab[data-tab="vireon"]');
  await shot('vireon-not-offered');
  await loadDemo();
  assert.deepEqual(await page('const b = document.getElementById("runVireonBtn"); return [b.disabled, b.title]'), [false, '']);
  assert.equal(await text('vrMessage'), '');
  await press('.tab[data-tab="map"]');
});

test('the map: a round scale bar in the chosen unit, fitted again after a resize, the whole status and its own notes', { skip, timeout: 180000 }, async () => {
  const bar = () => page('return mapRulers(state.view.scale, state.view.cy)');
  // A figure of 1, 2 or 5 times a power of ten, in the unit of the window.
  const round = (figure) => /^(0\.0*)?[125]0*$/.test(figure);
  let rulers = await bar();
  let [figure, unit] = rulers.barLabel.split(' ');
  assert.ok(round(figure) && ['ft', 'nm'].includes(unit), rulers.barLabel);
  assert.ok(Math.abs(Number(figure) * (unit === 'ft' ? 0.3048 : 1852) - rulers.barM) < 1e-6, 'the bar is as long as it says');
  await choose('#unitSystem', 'metric');
  rulers = await bar();
  [figure, unit] = rulers.barLabel.split(' ');
  assert.ok(round(figure) && ['m', 'km'].includes(unit), rulers.barLabel);
  await shot('scale-bar-metric');
  await choose('#unitSystem', 'imperial');

  const trackInView = () => page(TRACK_IN_VIEW_SCRIPT);
  const statusWhole = () =>
    page(`const s = document.getElementById('previewStatus');
      const tabs = s.parentElement.getBoundingClientRect();
      const r = s.getBoundingClientRect();
      return s.scrollWidth <= s.clientWidth + 1 && r.right <= tabs.right + 1 && r.left >= tabs.left;`);
  const scale = (await page('return state.view.scale'));
  await app.session.call('POST', '/window/rect', { width: 1024, height: 700 });
  await waitFor('fitted again', 10000, async () => (await page('return state.view.scale')) < scale * 0.95 && (await trackInView()));
  assert.equal(await statusWhole(), true);
  await shot('resized-1024');

  // A view the user moved is kept through a resize.
  await drag('#mapCanvas', 120, 60);
  const moved = await page('return { ...state.view }');
  assert.equal(moved.moved, true);
  await app.session.call('POST', '/window/rect', { width: 1400, height: 880 });
  await sleep(500);
  const kept = await page('return { ...state.view }');
  assert.deepEqual([kept.cx, kept.cy, kept.scale], [moved.cx, moved.cy, moved.scale]);
  await press('#mapFitBtn');
  assert.equal(await trackInView(), true);

  if (!realKmall) {
    test.diagnostic?.('real KMALL file not found: the long status and its tooltip are left out');
    return;
  }
  // A file whose preview notes stand in the status: whole at 1024 wide, and its tooltip gone
  // with the next file.
  await app.session.call('POST', '/window/rect', { width: 1024, height: 700 });
  let seq = await previewSeq();
  await openFile(realKmall);
  await previewAfter(seq);
  assert.match(await text('previewStatus'), /^Multibeam: /);
  // 4.34 to 4.42 m below the reference point, in the window's default feet.
  assert.match(await text('previewStatus'), / depth 14\.2–14\.5 ft\. /);
  assert.match(await page('return document.getElementById("previewStatus").title'), /^Multibeam: /);
  assert.equal(await statusWhole(), true);
  await shot('status-whole-1024');
  await openFile(join(folder, 'track.nmea'));
  await sleep(1000);
  assert.equal(await page('return document.getElementById("previewStatus").title'), '');
  await app.session.call('POST', '/window/rect', { width: 1400, height: 880 });
});
