// What a run asks and tells the user, in the real program: "Build with selected layout" builds
// the run that asked, a second run of the same file is built with the confirmed layout without
// asking again, a run that asks leaves no folder, the water-column box shows what the run does,
// a file that is no recording and an output folder that cannot be made are said plainly,
// and a run closed mid-way leaves no empty folder.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { displayStackProblem, screenshotFolder, waitFor } from '../support/engine.mjs';
import { pageHelpers } from '../support/settled_shot.mjs';
import { programPerFile } from '../support/program_per_file.mjs';

const skip = displayStackProblem() || false;
let app;
let folder;

programPerFile(skip, 'kestrune-questions-', () => ({}), (started, scratch) => {
  app = started;
  folder = scratch;
});

const { shot, click, text, shown } = pageHelpers(() => app, screenshotFolder());
const disabled = (id) => app.run('return document.getElementById(arguments[0]).disabled', id);
const type = (id, value) =>
  app.run('const e = document.getElementById(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event("change"));', id, value);
// Typed but not yet left: no change event.
const typeOnly = (id, value) => app.run('document.getElementById(arguments[0]).value = arguments[1];', id, value);
const folders = (path) => (existsSync(path) ? readdirSync(path).sort() : []);

const standInForMissingParts = () =>
  app.run(`
    if (!state.preflight) state.preflight = { ready: true };
    if (typeof updateRunButton === 'function') updateRunButton();`);

// The demo's own products, fewer of them: the questions are the same, the run shorter.
const fewProducts = () =>
  app.run(`for (const id of ['enableVideo', 'enableViewer', 'enableMbtiles', 'enableArcgis', 'enableVireon', 'enableKmz']) {
    const box = document.getElementById(id);
    if (box.checked) box.click();
  }`);

const runEnded = () =>
  waitFor('run', 300000, async () => {
    const [running, step] = await app.run('return [state.running, document.getElementById("progressStep").textContent]');
    return running ? null : step;
  }, 250);

const loadDemo = async () => {
  await click('#loadDemoBtn');
  await waitFor('demo loaded', 60000, () => app.run('return state.loadedFile === DEMO_PATH'));
};

test('Build with selected layout builds the run that asked, a second run does not ask again; the water-column box shows what the run does', { skip, timeout: 600000 }, async () => {
  const out = join(folder, 'products');
  mkdirSync(out);
  await standInForMissingParts();
  await fewProducts();
  await loadDemo();
  await type('outputFolder', out);
  await waitFor('preview', 120000, async () => / ms$/.test(await text('previewStatus')));

  // The demo's format removes the water column for the mosaic: the box shows Remove before
  // the run, as the products will.
  assert.equal(await app.run('return document.getElementById("waterColumn").value'), 'remove');
  assert.match(await text('waterColumnNote'), /^This file's format removes the water column wherever the bottom can be tracked, so Keep is not offered\. Removed: bottom tracked on \d+ of \d+ pings\.$/);
  await app.run('document.getElementById("waterColumnNote").scrollIntoView({ block: "center" })');
  await shot('water-column-as-applied');

  // The preview asked for the layout; the run that asks writes nothing (checked in the
  // program's own tests), so the folder is still empty.
  assert.equal(await shown('layoutPicker'), true);
  assert.deepEqual(folders(out), []);

  // Another path typed into the box meanwhile: the build is still the asking run's.
  await typeOnly('pipelineInput', join(folder, 'notes.txt'));
  await click('#confirmLayoutBtn');
  assert.equal(await runEnded(), 'Complete', await text('pipelineOutput'));
  const firstDir = await app.run('return state.lastOutputDir');
  assert.equal(firstDir, join(out, 'DemoSurvey'));
  await shot('built-for-the-asking-run');

  // The same file again, nothing else touched: built with the confirmed layout, no question,
  // into a folder of its own that the build fills.
  await typeOnly('pipelineInput', 'demo:survey');
  await app.run('updateRunButton()');
  assert.equal(await disabled('runPipelineBtn'), false);
  await click('#runPipelineBtn');
  assert.equal(await runEnded(), 'Complete', await text('pipelineOutput'));
  assert.equal(await shown('layoutPicker'), false);
  assert.equal(await app.run('return state.lastOutputDir'), join(out, 'DemoSurvey_2'));
  assert.deepEqual(folders(out), ['DemoSurvey', 'DemoSurvey_2']);
  for (const name of folders(out)) assert.ok(folders(join(out, name)).includes('mosaic_geographic.png'), name + ' is whole');
  // The new run's pictures replace the old run's in the gallery.
  await waitFor('gallery', 60000, () =>
    app.run(`const tiles = [...document.querySelectorAll('#resultsGallery figure')];
      return tiles.length > 0 && tiles.every((t) => { const i = t.querySelector('img'); return i.complete && i.naturalWidth > 0; });`));
  await shot('second-run-same-layout');
});

test('a file that is no recording says so and keeps Run disabled', { skip, timeout: 240000 }, async () => {
  const notes = join(folder, 'notes.txt');
  writeFileSync(notes, 'Survey notes\nline 2: calm sea\n');
  const picture = join(folder, 'photo.png');
  writeFileSync(picture, Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex'));
  for (const file of [notes, picture]) {
    await type('pipelineInput', file);
    await waitFor('refusal', 60000, async () => (await text('surveyError')) !== '');
    assert.match(await text('surveyError'), new RegExp('^' + file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + ' is not a recording this program reads\\. It reads Kongsberg KMALL, .*Garmin RSD, .*Lowrance SL2, .*DeepVision DVS\\.$'));
    assert.equal(await disabled('runPipelineBtn'), true, file);
  }
  await shot('not-a-recording');
  await loadDemo();
  assert.equal(await disabled('runPipelineBtn'), false, 'a usable input enables Run again');
});

test('an output folder that cannot be made says why, once', { skip, timeout: 300000 }, async () => {
  if (!(await app.run('return state.loadedFile === DEMO_PATH'))) await loadDemo();
  // The demo's preview asks for the layout: a run then takes the choice and goes on to its folder.
  await waitFor('layout picker', 120000, () => shown('layoutPicker'));
  const file = join(folder, 'a-file');
  writeFileSync(file, 'x');
  for (const [outDir, cause] of [
    [file, file + ' is a file, not a folder'],
    ['/proc/kestrune-runs', 'no folder can be made inside /proc'],
  ]) {
    await type('outputFolder', outDir);
    await click('#runPipelineBtn');
    assert.equal(await runEnded(), 'Pipeline failed');
    assert.equal(await text('pipelineOutput'), 'Pipeline failed:\nFailed to create base output dir: ' + outDir + ': ' + cause);
  }
  await shot('folder-cannot-be-made');
});

// Last: it ends the program.
test('a run closed mid-way leaves no empty output folder', { skip, timeout: 300000 }, async () => {
  if (!(await app.run('return state.loadedFile === DEMO_PATH'))) await loadDemo();
  const out = join(folder, 'closed');
  mkdirSync(out);
  await type('outputFolder', out);
  // The mosaic alone: its folder stays empty for the seconds the mosaic takes.
  await app.run('const w = document.getElementById("enableWaterfall"); if (w.checked) w.click(); const k = document.getElementById("enableKml"); if (k.checked) k.click();');
  await click('#runPipelineBtn');
  await waitFor('run folder', 120000, () => existsSync(join(out, 'DemoSurvey')), 20);
  assert.deepEqual(folders(join(out, 'DemoSurvey')), [], 'closed before the first file');
  await app.closeWindow(60000);
  assert.deepEqual(folders(out), []);
});
