// The Survey workspace with a loaded file, in the real program: the demo link and a typed path
// of a real recording load a summary, a fitted map and a waterfall that follow the settings;
// suggested settings can be applied; the map pans, zooms and reads out positions.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { TRACK_IN_VIEW_SCRIPT, displayStackProblem, screenshotFolder, startKestrune, waitFor } from '../support/engine.mjs';

const skip = displayStackProblem() || false;
const realFolder = process.env.KESTRUNE_REALDATA || new URL('../../../../shared/realdata/', import.meta.url).pathname;
const realSl2 = join(realFolder, 'sonarlogapi_input.sl2');
const noRealFile = skip || (existsSync(realSl2) ? false : 'real recording not found: ' + realSl2);
let app;

before(async () => {
  if (skip) return;
  // English digit grouping in the summary, whatever the machine's locale.
  app = await startKestrune({ env: { LANG: 'en_US.UTF-8' } });
  mkdirSync(screenshotFolder(), { recursive: true });
}, { timeout: 120000 });

after(async () => {
  if (app) await app.stop();
}, { timeout: 60000 });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits for the preview request now running (or the one about to start) to finish; gives the
// status text, which ends in " ms" after a completed preview.
async function previewDone(afterSeq = 0) {
  return waitFor('preview', 120000, async () => {
    const [seq, text] = await app.run('return [state.previewSeq, document.getElementById("previewStatus").textContent]');
    if (seq <= afterSeq) return null;
    if (/ ms$/.test(text)) return text;
    if (/failed|Error|error/.test(text)) throw new Error('preview failed: ' + text);
    return null;
  }, 200);
}

const previewSeq = () => app.run('return state.previewSeq');

// The summary grid as [caption, value] pairs.
const summary = () =>
  app.run('return [...document.querySelectorAll("#surveyInfo .cell")].map((c) => [c.querySelector("span").textContent, c.querySelector("b").textContent])');

// Pixels that are not fully transparent in the waterfall canvas and in both level pictures, and
// the pixels of the map canvas that the preview mosaic and the track change.
const pictureCounts = () =>
  app.run(`
    const opaque = (canvas) => {
      if (!canvas || !canvas.width || !canvas.height) return 0;
      const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) n++;
      return n;
    };
    const map = document.getElementById('mapCanvas');
    const read = () => map.getContext('2d').getImageData(0, 0, map.width, map.height).data;
    const differing = (a, b) => {
      let n = 0;
      for (let i = 0; i < a.length; i += 4) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
      return n;
    };
    drawMap();
    const full = read();
    const picture = state.levels.map;
    state.levels.map = null;
    drawMap();
    const withoutPicture = read();
    state.levels.map = picture;
    const box = document.getElementById('mapShowTrack');
    box.checked = false;
    drawMap();
    const withoutTrack = read();
    box.checked = true;
    drawMap();
    return {
      waterfall: opaque(document.getElementById('waterfallCanvas')),
      waterfallLevels: opaque(state.levels.waterfall && state.levels.waterfall.canvas),
      mapLevels: opaque(picture && picture.canvas),
      mosaicOnMap: differing(full, withoutPicture),
      trackOnMap: differing(full, withoutTrack),
    };`);

const waterfallPixels = () =>
  app.run(`
    const c = document.getElementById('waterfallCanvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 97) sum = (sum * 31 + d[i]) % 1000000007;
    return [c.width, c.height, sum];`);

// The cells the summary should show for an inspect_file answer, in the default imperial units.
function expectedSummary(info) {
  const len = info.lengthM >= 1852 ? (info.lengthM / 1852).toFixed(2) + ' nm' : Math.round(info.lengthM * 3.28084) + ' ft';
  const depth = (m) => (m * 3.28084).toFixed(1) + ' ft';
  return [
    ['Format', info.format],
    ['Pings', info.pingCount.toLocaleString('en-US')],
    ['Track length', info.hasGps ? len : 'no GPS'],
    ['Depth', info.depthMaxM > 0 ? depth(info.depthMinM) + ' – ' + depth(info.depthMaxM) : '—'],
    ['Channels', info.channels.length ? info.channels.map((c) => 'ch' + c.id + ' ' + c.label.replaceAll('_', ' ')).join(' · ') : '—'],
  ];
}

// The map view frames every track point.
const trackInView = () => app.run(TRACK_IN_VIEW_SCRIPT);

async function shoot(name) {
  await sleep(300);
  await app.screenshot(join(screenshotFolder(), 'kestrune-' + name + '.png'));
}

// Until the run-options Part lands the page has no options builder; a stand-in with the eight
// product switches lets the program render the preview.
async function ensureOptionsBuilder() {
  await app.run(`
    if (typeof buildPipelineOptions !== 'function') {
      window.buildPipelineOptions = (outputDir, layout) => ({
        video: false, kml: false, kmz: false, mbtiles: false, mosaic: true, waterfall: true, arcgis: false, webViewer: false,
        outputDir, colormap: 'amber', tuning: { waterColumn: document.getElementById('waterColumn').value },
        ...(layout ? { stitchLayoutId: layout } : {}),
      });
    }`);
}

test('the demo link loads the demo: summary, fitted map, waterfall and suggestions', { skip, timeout: 240000 }, async () => {
  await ensureOptionsBuilder();
  assert.equal(await app.run('return Object.keys(state.luts).length'), 10, 'the colour tables loaded at start-up');
  await app.run('document.getElementById("loadDemoBtn").click()');
  await previewDone();
  const inspected = await app.invoke('inspect_file', { fileName: 'demo:survey' });
  assert.equal(inspected.ok, true, inspected.error);
  const info = inspected.value;
  const cells = await summary();
  assert.deepEqual(cells.map(([caption]) => caption), ['Format', 'Pings', 'Duration', 'Track length', 'Depth', 'Channels']);
  const shown = Object.fromEntries(cells);
  for (const [caption, value] of expectedSummary(info)) assert.equal(shown[caption], value, caption);
  assert.notEqual(shown.Duration, '—', 'the demo has times');
  assert.equal(await app.run('return state.loadedFile'), 'demo:survey');
  assert.deepEqual(await app.run('return ["runVireonBtn", "tuneAutoBtn"].map((id) => document.getElementById(id).disabled)'), [false, false]);

  const counts = await pictureCounts();
  assert.ok(counts.mapLevels > 1000, 'the map picture has data: ' + JSON.stringify(counts));
  assert.ok(counts.mosaicOnMap > 1000, 'the mosaic is drawn on the map: ' + JSON.stringify(counts));
  assert.ok(counts.trackOnMap > 50, 'the track is drawn on the map: ' + JSON.stringify(counts));
  assert.ok(counts.waterfall > 10000 && counts.waterfall === counts.waterfallLevels, 'the waterfall is shown: ' + JSON.stringify(counts));
  assert.equal(await trackInView(), true, 'the map is fitted to the track');
  assert.equal(await app.run('return state.view.fitted'), true);
  assert.match(await app.run('return document.getElementById("previewStatus").textContent'), /^Preview .+\/px · export .+\/px · \d+ ms$/);
  assert.deepEqual(
    await app.run('return ["mapEmpty", "mapTools"].map((id) => document.getElementById(id).classList.contains("hidden"))'),
    [true, false],
  );
  await shoot('demo-map');
  await app.run('selectTab("waterfall")');
  assert.equal(await app.run('return document.getElementById("waterfallEmpty").classList.contains("hidden")'), true);
  await shoot('demo-waterfall');
  await app.run('selectTab("map")');

  // The suggestion for the demo is offered and can be applied.
  await waitFor('suggestion banner', 30000, () => app.run('return !document.getElementById("suggestedSettingsBanner").classList.contains("hidden")'));
  const suggested = await app.run('return state.suggested');
  assert.match(await app.run('return document.getElementById("suggestedTierLabel").textContent'), /^Suggested: (fast|balanced|full) tier \(\d+ cores, \d+ GB RAM\)$/);
  await app.run('document.getElementById("suggestedSettingsBanner").scrollIntoView()');
  await shoot('demo-suggested');
  const seq = await previewSeq();
  await app.run('document.getElementById("applySuggestedBtn").click()');
  assert.equal(await app.run('return document.getElementById("suggestedSettingsBanner").classList.contains("hidden")'), true);
  // What changed is named (checked in the survey-choices tests).
  assert.match(await app.run('return document.getElementById("pipelineOutput").textContent'), new RegExp('^Applied ' + suggested.resolvedTier + ' settings: .+\\.$'));
  assert.deepEqual(
    await app.run('return ["enableVideo", "enableMosaic", "enableCurvelet", "enableKmz", "enableViewer"].map((id) => document.getElementById(id).checked)'),
    [suggested.options.video, suggested.options.mosaic, suggested.options.curveletDenoise, suggested.options.kmz, suggested.options.webViewer],
  );
  assert.deepEqual(await app.run('return state.suggestedOptions'), suggested.options);
  await previewDone(seq);
});

test('a swatch recolours both pictures without asking the program', { skip, timeout: 60000 }, async () => {
  const before = await waterfallPixels();
  const seq = await previewSeq();
  await app.run('document.querySelector(".swatch[data-map=\\"viridis\\"]").click()');
  const after = await waterfallPixels();
  assert.deepEqual(after.slice(0, 2), before.slice(0, 2), 'same picture size');
  assert.notEqual(after[2], before[2], 'other colours');
  assert.equal(await previewSeq(), seq, 'no new preview');
  await app.run('document.querySelector(".swatch[data-map=\\"amber\\"]").click()');
});

test('changing the water column brings a new preview and its note', { skip, timeout: 120000 }, async () => {
  const choose = async (value) => {
    const seq = await previewSeq();
    await app.run('const s = document.getElementById("waterColumn"); s.value = arguments[0]; s.dispatchEvent(new Event("change"));', value);
    await previewDone(seq);
    return app.run('return document.getElementById("waterColumnNote").textContent');
  };
  assert.match(await choose('remove'), /^Removed: bottom tracked on \d+ of \d+ pings\.$/);
  // The demo survey has no downscan channel.
  assert.equal(await choose('downscanFill'), 'Not applied: this file has no downscan or 2D channel to fill with. Showing Keep.');
  await choose('keep');
});

test('moving a tuning slider brings a new preview', { skip, timeout: 120000 }, async (t) => {
  if ((await app.run('return typeof wireTuning')) !== 'function') {
    t.skip('the tuning sliders are not wired in this build');
    return;
  }
  const before = await waterfallPixels();
  const seq = await previewSeq();
  await app.run(`
    const slider = document.getElementById('tuneBrightness');
    for (const v of [10, 25, 40]) { slider.value = String(v); slider.dispatchEvent(new Event('input', { bubbles: true })); }`);
  await previewDone(seq);
  assert.equal(await previewSeq(), seq + 1, 'one preview for the three moves');
  assert.notEqual((await waterfallPixels())[2], before[2], 'a brighter waterfall');
  await shoot('demo-brighter');
});

test('the map pans, zooms, fits and reads out the position under the pointer', { skip, timeout: 60000 }, async () => {
  const result = await app.run(`
    const canvas = document.getElementById('mapCanvas');
    const r = canvas.getBoundingClientRect();
    const at = (type, x, y, target = canvas, extra = {}) =>
      target.dispatchEvent(new (type === 'wheel' ? WheelEvent : MouseEvent)(type, { bubbles: true, cancelable: true, clientX: r.left + x, clientY: r.top + y, ...extra }));
    const fitted = { ...state.view };
    // Mouse events carry whole pixels.
    const px = Math.round(r.left + r.width / 2) - r.left;
    const py = Math.round(r.top + r.height / 2) - r.top;
    at('mousemove', px, py);
    const readout = document.getElementById('mapReadout').textContent;
    const centre = [latOf(fitted.cy - (py - r.height / 2) / fitted.scale), lonOf(fitted.cx + (px - r.width / 2) / fitted.scale)];
    at('wheel', r.width / 4, r.height / 4, canvas, { deltaY: -200 });
    const zoomed = { ...state.view };
    at('mousedown', 100, 100);
    at('mousemove', 300, 150, window);
    const dragging = canvas.classList.contains('dragging');
    at('mouseup', 300, 150, window);
    const panned = { ...state.view };
    at('mouseleave', 0, 0);
    const left = document.getElementById('mapReadout').textContent;
    document.getElementById('mapFitBtn').click();
    return { fitted, readout, centre, zoomed, dragging, panned, left, refitted: { ...state.view }, notDragging: !canvas.classList.contains('dragging') };`);
  const { fitted, zoomed, panned } = result;
  const hemi = (v, pos, neg) => Math.abs(v).toFixed(6) + '°' + (v >= 0 ? pos : neg);
  assert.equal(result.readout, hemi(result.centre[0], 'N', 'S') + '  ' + hemi(result.centre[1], 'E', 'W'));
  assert.ok(Math.abs(zoomed.scale / fitted.scale - Math.exp(0.3)) < 1e-9, 'wheel up zooms in');
  assert.ok(result.dragging && result.notDragging);
  assert.ok(Math.abs(panned.cx - (zoomed.cx - 200 / zoomed.scale)) < 1e-6, 'dragged right moves the view west');
  assert.ok(Math.abs(panned.cy - (zoomed.cy + 50 / zoomed.scale)) < 1e-6, 'dragged down moves the view north');
  assert.equal(result.left, '');
  assert.deepEqual(result.refitted, fitted);
  // Another tab hides the map; back on the map tab it is drawn at its size again.
  await app.run('document.querySelector(".tab[data-tab=\\"vireon\\"]").click()');
  assert.deepEqual(await app.run('return [...document.querySelectorAll(".pane")].filter((p) => !p.classList.contains("hidden")).map((p) => p.id)'), ['pane-vireon']);
  await app.run('document.querySelector(".tab[data-tab=\\"map\\"]").click()');
  assert.equal(await app.run('return document.querySelector(".tab.active").dataset.tab'), 'map');
  assert.ok((await pictureCounts()).mosaicOnMap > 1000);
});

// Types the text into the input box and presses Enter, as a user does.
async function typeInput(text) {
  const found = await app.session.call('POST', '/element', { using: 'css selector', value: '#pipelineInput' });
  const id = Object.values(found)[0];
  await app.session.call('POST', '/element/' + id + '/clear', {});
  await app.session.call('POST', '/element/' + id + '/value', { text: text + '\uE007' });
}

// The notes box under the summary: its caption and items.
const surveyNotes = () =>
  app.run(`
    const box = document.getElementById('surveyNotes');
    return { shown: box.getClientRects().length > 0, caption: box.firstChild ? box.firstChild.textContent : null,
      notes: [...box.querySelectorAll('li')].map((li) => li.textContent) };`);

test("the reader's notes show under the summary, and the program's lines in the Log tab", { skip, timeout: 120000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'kestrune-notes-'));
  try {
    // A logger cut off while it wrote: the text ends in zero bytes.
    const log = join(folder, 'cut-off.nmea');
    const note = 'nmea log: the file ends in 32 zero byte(s) after its text (a logger cut off while it wrote); they were not read';
    writeFileSync(log, '$GPGGA,123410.00,5954.0000,N,01042.0000,E,1,09,0.9,12.0,M,40.0,M,,*54\r\n'.repeat(5) + '\0'.repeat(32));
    await typeInput(log);
    await waitFor('log loaded', 60000, () => app.run('return state.loadedFile === arguments[0]', log));
    assert.deepEqual(await surveyNotes(), { shown: true, caption: 'Notes about this file', notes: [note] });
    await shoot('file-notes');
    // The same line reached standard error in a console run: here it is in the Log tab.
    await app.run('selectTab("log")');
    const programLog = await waitFor('program log', 30000, async () => {
      const text = await app.run('return document.getElementById("programLog").textContent');
      return text.includes(note) ? text : null;
    });
    assert.ok(programLog.split('\n').includes(note), programLog);
    assert.equal(await app.run('return document.getElementById("programLog").getClientRects().length > 0'), true);
    await waitFor('newest line in view', 10000, () =>
      app.run('const log = document.getElementById("programLog"); return log.scrollHeight > log.clientHeight && log.scrollTop + log.clientHeight >= log.scrollHeight - 4'));
    await shoot('program-log');
    await app.run('selectTab("map")');

    // A file without notes shows none.
    const whole = join(folder, 'whole.nmea');
    writeFileSync(whole, '$GPGGA,123410.00,5954.0000,N,01042.0000,E,1,09,0.9,12.0,M,40.0,M,,*54\r\n'.repeat(5));
    await typeInput(whole);
    await waitFor('log loaded', 60000, () => app.run('return state.loadedFile === arguments[0]', whole));
    assert.deepEqual(await surveyNotes(), { shown: false, caption: null, notes: [] });
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a real Lowrance recording loads from a typed path', { skip: noRealFile, timeout: 300000 }, async () => {
  await ensureOptionsBuilder();
  const seq = await previewSeq();
  await typeInput(realSl2);
  await previewDone(seq);
  assert.equal(await app.run('return state.loadedFile'), realSl2);
  const inspected = await app.invoke('inspect_file', { fileName: realSl2 });
  assert.equal(inspected.ok, true, inspected.error);
  const shown = Object.fromEntries(await summary());
  for (const [caption, value] of expectedSummary(inspected.value)) assert.equal(shown[caption], value, caption);
  assert.equal(shown.Format, 'Lowrance SL2');
  assert.equal(inspected.value.hasGps, true);
  // Its last frame is cut off: the reader says so under the summary.
  assert.deepEqual((await surveyNotes()).notes, inspected.value.notes);
  assert.match(inspected.value.notes.join('\n'), /^lowrance: the file ends inside the frame at byte /m);
  assert.equal(await trackInView(), true, 'the map is fitted to the new track, not the demo');
  // What the program previews of this file decides what the views show.
  const options = await app.run('return buildPipelineOptions(null, null)');
  const asked = await app.invoke('render_preview', { fileName: realSl2, options, waterfall: true, map: true, maxPx: 900 }, 120000);
  assert.equal(asked.ok, true, asked.error);
  const counts = await pictureCounts();
  assert.ok(counts.trackOnMap > 50, 'the track is drawn on the map: ' + JSON.stringify(counts));
  assert.equal(counts.waterfall > 1000, Boolean(asked.value.waterfall), 'waterfall: ' + JSON.stringify(counts));
  assert.equal(counts.mosaicOnMap > 100, Boolean(asked.value.map), 'mosaic: ' + JSON.stringify(counts));
  const status = await app.run('return document.getElementById("previewStatus").textContent');
  if (!asked.value.waterfall || !asked.value.map) {
    for (const note of asked.value.notes) assert.ok(status.includes(note), 'the status says why: ' + status);
  }
  await shoot('sl2-map');
  await app.run('selectTab("waterfall")');
  await shoot('sl2-waterfall');
  await app.run('selectTab("map")');

  // A path that is not there: the error shows under the group and the views empty.
  await typeInput(join(realFolder, 'no-such-file.sl2'));
  await waitFor('inspection error', 30000, () => app.run('return !document.getElementById("surveyError").classList.contains("hidden")'));
  assert.match(await app.run('return document.getElementById("surveyError").textContent'), /no-such-file\.sl2/);
  assert.deepEqual(
    await app.run('return [state.info, state.loadedFile, document.getElementById("surveyInfo").classList.contains("hidden"), document.getElementById("mapEmpty").classList.contains("hidden")]'),
    [null, null, true, false],
  );
  await shoot('missing-file');
});
