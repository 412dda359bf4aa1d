// Tuning presets and the options record in the real window: a preset saved through the page's
// prompt is there again after the program restarts, and the record the page builds from its
// controls is accepted unchanged by the preview and the processing run of the demo survey.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { displayStackProblem, shoot, startKestrune, startXvfb, waitFor } from '../support/engine.mjs';

const skip = displayStackProblem() || false;

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function click(app, selector) {
  const found = await app.session.call('POST', '/element', { using: 'css selector', value: selector });
  return app.session.call('POST', '/element/' + found[ELEMENT] + '/click', {});
}

// Moves a slider or changes a select as the user's input would, with its event.
function setControl(app, id, value, event) {
  return app.run('const el = document.getElementById(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event(arguments[2], { bubbles: true }));', id, value, event);
}

const sliders = (app) =>
  app.run(`return ['tuneFlatten', 'tuneGamma', 'tuneDetail', 'tuneFlattenVal', 'tuneGammaVal', 'tuneDetailVal', 'waterColumn']
    .map((id) => { const el = document.getElementById(id); return el.tagName === 'SPAN' ? el.textContent : el.value; })`);

test('a preset saved through the prompt survives a restart', { skip, timeout: 300000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'kestrune-presets-'));
  const screen = await startXvfb(folder);
  try {
    const first = await startKestrune({ folder, screen });
    try {
      await setControl(first, 'tuneFlatten', '60', 'input');
      await setControl(first, 'tuneGamma', '135', 'input');
      await setControl(first, 'waterColumn', 'remove', 'change');
      await click(first, '#tuneSaveBtn');
      const alert = (method, path, body) => first.session.call(method, '/alert' + path, body);
      assert.equal(await waitFor('prompt', 10000, () => alert('GET', '/text')), 'Name this tuning preset');
      await alert('POST', '/text', { text: '  Harbour wall ' });
      await alert('POST', '/accept', {});
      await waitFor('saved', 10000, async () => (await first.run('return document.getElementById("tuneMessage").textContent')) === 'Saved preset "Harbour wall".');
      assert.equal(await first.run('return document.getElementById("tunePreset").value'), 's:Harbour wall');
      await first.closeWindow();
    } finally {
      await first.stop({ keepFolder: true });
    }
    const second = await startKestrune({ folder, screen });
    try {
      assert.deepEqual(await sliders(second), ['0', '100', '0', '0%', '1.00', 'off', 'keep'], 'a restart starts from the defaults');
      const saved = await second.run('return [...document.querySelectorAll("#tunePreset optgroup[label=Saved] option")].map((o) => o.value)');
      assert.deepEqual(saved, ['s:Harbour wall']);
      await setControl(second, 'tunePreset', 's:Harbour wall', 'change');
      assert.deepEqual(await sliders(second), ['60', '135', '0', '60%', '1.35', 'off', 'remove']);
      assert.equal(await second.run('return document.getElementById("nadirMode").disabled'), true);
      await second.run('document.getElementById("tuneMessage").scrollIntoView()');
      await shoot(second, 'tuning-saved-preset.png');
    } finally {
      await second.stop({ keepFolder: true });
    }
  } finally {
    await screen.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});

test('the options record of the page is what the preview and the run accept', { skip, timeout: 420000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'kestrune-options-'));
  const app = await startKestrune();
  try {
    await setControl(app, 'tunePreset', 'b:Shadow hunter', 'change');
    const preview = (options) => app.invoke('render_preview', { fileName: 'demo:survey', options, waterfall: true, map: true, maxPx: 384 }, 180000);

    const first = await app.runAsync('return buildPipelineOptions(null);');
    assert.equal(first.ok, true);
    assert.equal(first.value.tuning.gamma, 1.35);
    const detected = await preview(first.value);
    assert.equal(detected.ok, true, detected.error);
    const { resolvedSidescanPair: pair, resolvedAlignments: alignments } = detected.value;
    assert.equal(pair.length, 2);
    assert.notEqual(pair[0], null);

    // The detection becomes the flip baseline; the ticked port box reverses it in the next one.
    await app.runAsync('rememberResolved(a[0], a[1], a[2]); updateFlipControls();', [pair, alignments, first.value]);
    assert.equal(await app.run('return document.getElementById("flipPortWing").title'), 'Applies to channel ' + pair[0]);
    await click(app, '#flipPortWing');
    const flipped = (await app.runAsync('return buildPipelineOptions(null);')).value;
    const baseline = alignments.find((a) => a.channelId === pair[0]);
    assert.deepEqual(flipped.channelAlignments, [{ ...baseline, flip: !baseline.flip }]);
    const second = await preview(flipped);
    assert.equal(second.ok, true, second.error);
    assert.equal(second.value.resolvedAlignments[0].flip, !baseline.flip);

    // A run of the demo with the page's record as it stands (only the quick products left on).
    for (const id of ['enableMosaic', 'enableKmz', 'enableKml', 'enableViewer', 'enableMbtiles', 'enableArcgis', 'enableVireon', 'enableVideo']) {
      await app.run('document.getElementById(arguments[0]).checked = false', id);
    }
    const options = (await app.runAsync('return buildPipelineOptions(a[0]);', [join(folder, 'out')])).value;
    const run = await app.invoke('run_sonar_pipeline', { fileName: 'demo:survey', options }, 300000);
    assert.equal(run.ok, true, run.error);
    const kinds = run.value.outputs.artifacts.map((a) => a.kind);
    assert.ok(kinds.includes('waterfall'), kinds.join(', '));
    assert.ok(run.value.outputs.outputDir.startsWith(join(folder, 'out')));
    assert.ok(existsSync(run.value.outputs.outputDir));
    assert.deepEqual(run.value.outputs.resolvedAlignments[0], { ...baseline, flip: !baseline.flip });
  } finally {
    await app.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
