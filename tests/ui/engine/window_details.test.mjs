// What a user meets in the side panel, the Components page, the Results list and the Vireon tab
// of the real window: whole preset names, the file names of long paths, no install offer when
// nothing is missing, the survey report asked for from the Outputs group and opened from the
// Results list, the track length the viewer gives, and a Vireon check of the run's own picture.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { displayStackProblem, screenshotFolder, waitFor } from '../support/engine.mjs';
import { pageHelpers } from '../support/settled_shot.mjs';
import { programPerFile, openerLogEnv } from '../support/program_per_file.mjs';

const skip = displayStackProblem() || false;
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
let app;
let folder;

programPerFile(skip, 'kestrune-details-', openerLogEnv, (started, scratch) => {
  app = started;
  folder = scratch;
});

const { shot, click, text, shown } = pageHelpers(() => app, screenshotFolder());
const opened = () => (existsSync(join(folder, 'opened.log')) ? readFileSync(join(folder, 'opened.log'), 'utf8') : '');
const setControl = (id, value, event) =>
  app.run('const el = document.getElementById(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event(arguments[2], { bubbles: true }));', id, value, event);

test('the tuning preset list shows every built-in name whole', { skip, timeout: 60000 }, async () => {
  // The chosen name's width in the list's own font against the room inside the list's box.
  const fits = await app.run(`
    const select = document.getElementById('tunePreset');
    const style = getComputedStyle(select);
    const context = document.createElement('canvas').getContext('2d');
    context.font = style.font;
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return [...select.querySelectorAll('optgroup[label="Built in"] option')].map((o) => {
      select.value = o.value;
      return [o.textContent, Math.ceil(context.measureText(o.textContent).width) <= room];
    });`);
  assert.ok(fits.length >= 8, JSON.stringify(fits));
  assert.deepEqual(fits.filter(([, fit]) => !fit), []);
  await setControl('tunePreset', 'b:Shadow hunter', 'change');
  await app.run('document.getElementById("tuneMessage").scrollIntoView({ block: "end" })');
  await shot('tuning-preset-name');
  await click('#tuneResetBtn');
});

test('the input and output boxes show the file name of a long path', { skip, timeout: 60000 }, async () => {
  const long = '/home/surveyor/projects/2026/harbour-approaches/day-03/recordings/Sonar_2026-05-14_09.32.11.sl2';
  const end = (id) => app.run('const e = document.getElementById(arguments[0]); return [e.scrollWidth > e.clientWidth, e.scrollLeft + e.clientWidth >= e.scrollWidth - 1]', id);
  // As a dropped file or the Browse dialog sets it.
  await app.run('setPathBox("pipelineInput", arguments[0])', long);
  assert.deepEqual(await end('pipelineInput'), [true, true]);
  // Typed (the caret is at the end), then left for another control.
  const box = await app.session.call('POST', '/element', { using: 'css selector', value: '#outputFolder' });
  await app.session.call('POST', '/element/' + box[ELEMENT] + '/clear', {});
  await app.session.call('POST', '/element/' + box[ELEMENT] + '/value', { text: long.replace(/[^/]+$/, 'products') });
  await app.run('document.getElementById("enableMosaic").focus()');
  await app.runAsync('await new Promise((r) => setTimeout(r, 100));');
  assert.deepEqual(await end('outputFolder'), [true, true]);
  await app.run('document.querySelector(".side-scroll").scrollTop = 0');
  await shot('path-boxes');
  await app.run('for (const id of ["pipelineInput", "outputFolder"]) document.getElementById(id).value = ""');
});

test('Components offers "Install missing" only while something is missing', { skip, timeout: 60000 }, async () => {
  await click('.nav-item[data-section="deps"]');
  const report = await app.run('return state.preflight');
  const missing = report.items.some((item) => !item.satisfied);
  assert.equal(await shown('installAllDepsBtnInline'), missing, JSON.stringify(report));
  await shot('components');
  await app.run(`applyPreflightUI({ ...state.preflight, items: [...state.preflight.items,
    { id: 'extra', name: 'Optional extra', required: false, satisfied: false, message: 'not found', can_auto_install: true }] })`);
  assert.equal(await shown('installAllDepsBtnInline'), true);
  await app.run('applyPreflightUI(arguments[0])', report);
  await click('.nav-item[data-section="pipeline"]');
});

test('a run asked for the survey report writes it; Results lists it and opens it; Vireon checks the run\'s picture', { skip, timeout: 420000 }, async () => {
  assert.equal(await app.run('return document.getElementById("enableReport").checked'), false, 'off as the options record has it');
  assert.equal(await app.run('return document.getElementById("enableReport").closest("label").textContent.trim()'), 'Survey report (HTML)');
  await click('#loadDemoBtn');
  await waitFor('demo loaded', 60000, () => app.run('return state.loadedFile === DEMO_PATH'));
  // The track length as the viewer and the report give it.
  const cells = await app.run('return [...document.querySelectorAll("#surveyInfo .cell")].map((c) => [c.querySelector("span").textContent, c.querySelector("b").textContent])');
  assert.deepEqual(cells.find(([caption]) => caption === 'Track length'), ['Track length', '3576 ft']);

  const out = join(folder, 'products');
  mkdirSync(out);
  await setControl('outputFolder', out, 'change');
  await setControl('tunePreset', 'b:Shadow hunter', 'change');
  for (const id of ['enableMosaic', 'enableWaterfall', 'enableKmz', 'enableKml', 'enableViewer', 'enableMbtiles', 'enableArcgis', 'enableVideo', 'enableSegments']) {
    await app.run('const box = document.getElementById(arguments[0]); if (box.checked) box.click();', id);
  }
  await click('#enableReport');
  const options = await app.run('return buildPipelineOptions(null)');
  assert.equal(options.reportPage, true);
  assert.equal(options.vireon, true);
  await app.run('document.getElementById("enableReport").scrollIntoView({ block: "center" })');
  await shot('outputs-report-box');

  await waitFor('Run button', 60000, () => app.run('return !document.getElementById("runPipelineBtn").disabled'));
  await click('#runPipelineBtn');
  const ended = await waitFor('run', 300000, async () => {
    const [running, step] = await app.run('return [state.running, document.getElementById("progressStep").textContent]');
    return running ? null : step;
  }, 250);
  assert.equal(ended, 'Complete', await text('pipelineOutput'));
  const outputDir = await app.run('return state.lastOutputDir');
  const reportPage = join(outputDir, 'report', 'index.html');
  assert.ok(existsSync(reportPage), reportPage);

  const items = await app.run('return [...document.querySelectorAll("#resultsList li")].map((li) => [li.querySelector(".kind").textContent, li.querySelector(".name").textContent, !!li.querySelector("button")])');
  assert.deepEqual(items.find(([kind]) => kind === 'Report'), ['Report', 'index.html', true], JSON.stringify(items));
  await app.run('[...document.querySelectorAll("#resultsList li")].find((li) => li.querySelector(".kind").textContent === "Report").querySelector("button").click()');
  await waitFor('opener', 10000, () => opened().includes('open_path ' + reportPage));
  await shot('results-report');

  // The refresh after the run checks the picture the run checked, and says which one.
  await click('.tab[data-tab="vireon"]');
  await waitFor('Vireon refresh', 180000, async () => (await text('vrMessage')).startsWith('Checked on'));
  assert.equal(await text('vrMessage'), 'Checked on the tuned picture (range flatten 80%, detail 35%), as a run with these settings checks it.');
  const written = JSON.parse(readFileSync(join(outputDir, 'vireon.json'), 'utf8'));
  assert.match(await text('vrStats'), new RegExp(' · ' + Math.round(written.avgFeatures) + ' features per tile · '));
  assert.equal(await text('vrScore'), String(written.score));
  await shot('vireon-run-picture');
  // Every page function these flows called by name was there (console messages go to the log).
  assert.doesNotMatch(app.log(), /callPart: no page function/);
});
