// A run through the page as a user makes it, in the real program: the demo survey processed
// into a fresh folder with the progress bar moving, the layout picker when the run asks for a
// layout, the products on disk and in the Results pane with thumbnails and one-click open, and
// the tile-pair check with its verdict.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { displayStackProblem, screenshotFolder, waitFor } from '../support/engine.mjs';
import { pageHelpers } from '../support/settled_shot.mjs';
import { programPerFile, openerLogEnv } from '../support/program_per_file.mjs';

const skip = displayStackProblem() || false;
const realFolder = process.env.KESTRUNE_REALDATA || new URL('../../../../shared/realdata/', import.meta.url).pathname;
const realSl2 = join(realFolder, 'sonarlogapi_input.sl2');
const noRealFile = skip || (existsSync(realSl2) ? false : 'real recording not found: ' + realSl2);
let app;
let folder;

programPerFile(skip, 'kestrune-run-', openerLogEnv, (started, scratch) => {
  app = started;
  folder = scratch;
});

const { shot, click, text, shown } = pageHelpers(() => app, screenshotFolder());
const opened = () => (existsSync(join(folder, 'opened.log')) ? readFileSync(join(folder, 'opened.log'), 'utf8') : '');

// Types into a box and leaves it, as a user does.
const type = (id, value) =>
  app.run('const e = document.getElementById(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event("change"));', id, value);

// The component check and the run options come from their own page files. Until a build has
// them, a ready report and the product switches stand in, so the run itself can be checked.
const standInForMissingParts = () =>
  app.run(`
    if (!state.preflight) {
      state.preflight = { ready: true };
      document.getElementById('runPipelineBtn').disabled = false;
    }
    if (typeof buildPipelineOptions !== 'function') {
      window.buildPipelineOptions = (outDir, layoutId) => ({
        video: false, kml: true, kmz: true, mbtiles: true, mosaic: true, waterfall: true, arcgis: true, webViewer: true,
        vireon: true, vireonTiles: vireonTileCount(document.getElementById('vrTiles').value), outputDir: outDir,
        ...(layoutId ? { stitchLayoutId: layoutId } : {}),
      });
    }`);

// Records every step and percentage the progress bar shows from now on.
const watchProgress = () =>
  app.run(`
    window.progressSeen = [];
    const pct = document.getElementById('progressPct');
    const step = document.getElementById('progressStep');
    new MutationObserver(() => window.progressSeen.push([step.textContent, pct.textContent])).observe(pct, { childList: true, characterData: true, subtree: true });`);

// The Results list as the user sees it: each line's label, file name, class, whether it offers
// Open, and the words of its label that the column breaks over two lines.
const resultLines = () =>
  app.run(`
    return [...document.querySelectorAll('#resultsList li')].map((li) => {
      const kind = li.querySelector('.kind');
      const name = li.querySelector('.name');
      const broken = [];
      const node = kind.firstChild;
      const words = node ? node.textContent.split(' ') : [];
      let at = 0;
      for (const word of words) {
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + word.length);
        if (range.getClientRects().length > 1) broken.push(word);
        at += word.length + 1;
      }
      return { label: kind.textContent, name: name ? name.textContent : null, className: li.className, open: !!li.querySelector('button'), broken };
    });`);

// Ticks every product box, opening the sections that hold them.
const tickEveryProduct = () =>
  app.run(`
    for (const id of ['enableWaterfall', 'enableMosaic', 'enableKml', 'enableKmz', 'enableMbtiles', 'enableArcgis', 'enableViewer',
                      'enableVireon', 'enableDetection', 'enableReport', 'alignPasses', 'enableVideo']) {
      const box = document.getElementById(id);
      if (!box.checked) box.click();
    }
    document.querySelectorAll('details').forEach((d) => { if (d.querySelector('#enableVideo, #enableKml')) d.open = true; });`);

// Waits until the run started by a click has ended; gives how it ended.
const runEnded = () =>
  waitFor('run', 300000, async () => {
    const [running, step] = await app.run('return [state.running, document.getElementById("progressStep").textContent]');
    return running ? null : step;
  }, 250);

test('the demo survey runs end to end through the page into a fresh folder', { skip, timeout: 420000 }, async () => {
  const out = join(folder, 'products');
  mkdirSync(out);
  // Before the load, so the preview that follows it has its options too.
  await standInForMissingParts();
  await click('#loadDemoBtn');
  await waitFor('demo loaded', 60000, () => app.run('return state.loadedFile === DEMO_PATH'));
  await type('outputFolder', out);
  // No video: the demo's MP4 would only make the run longer.
  await app.run('const box = document.getElementById("enableVideo"); if (box.checked) box.click();');
  await waitFor('Run button', 60000, () => app.run('return !document.getElementById("runPipelineBtn").disabled'));
  // The demo's wings stitch two ways with close confidence, so its preview already asks for a
  // layout. Waiting for the preview makes that so before any click: a run started while the
  // picker shows takes its choice, one started before asks again, and the test must not
  // depend on which came first.
  await waitFor('preview', 120000, async () => / ms$/.test(await text('previewStatus')));
  assert.doesNotMatch(await text('previewStatus'), /invalid args/);
  {
    assert.equal(await shown('layoutPicker'), true);
    assert.match(await text('layoutPickerHint'), /^Auto confidence \d+% — check the preview/);
    const cards = await app.run('return [...document.querySelectorAll("#layoutCandidates .layout-card input")].map((r) => [r.value, r.checked])');
    assert.ok(cards.length >= 1, JSON.stringify(cards));
    assert.equal(cards.filter(([, checked]) => checked).length, 1, 'one layout is preselected');
    await shot('layout-picker');
    const [id] = cards[cards.length - 1];
    await app.run('document.querySelector(`#layoutCandidates input[value="${arguments[0]}"]`).click()', id);
    assert.equal(await app.run('return state.selectedLayoutId'), id);
  }
  await watchProgress();
  await click('#confirmLayoutBtn');
  assert.equal(await text('runPipelineBtn'), 'Running…');
  const ended = await runEnded();
  assert.equal(await shown('layoutPicker'), false);
  assert.equal(ended, 'Complete', await text('pipelineOutput'));

  const seen = await app.run('return window.progressSeen');
  const numbers = seen.map(([, p]) => parseFloat(p));
  assert.ok(numbers.some((n) => n > 0 && n < 100), 'the bar moved through the run: ' + JSON.stringify(seen));
  assert.equal(await text('progressPct'), '100%');
  assert.equal(await text('runPipelineBtn'), 'Run Kestrune');
  assert.equal(await text('pipelineComplete'), 'Pipeline complete — Open output folder');

  // The products are on disk, in a folder of this run inside the chosen one.
  const outputDir = await app.run('return state.lastOutputDir');
  assert.ok(outputDir.startsWith(out + '/'), outputDir);
  const artifacts = await app.run('return JSON.parse(document.getElementById("pipelineOutput").textContent).outputs.artifacts');
  const written = artifacts.filter((a) => a.status === 'written');
  assert.ok(written.length >= 3, JSON.stringify(artifacts));
  for (const a of written) assert.ok(existsSync(a.path), a.path);
  assert.ok(written.some((a) => a.kind === 'vireon' && a.path.endsWith('vireon.json')));

  // The Results tab lists every product and shows thumbnails of the pictures.
  assert.equal(await app.run('return document.querySelector(".tab.active").dataset.tab'), 'results');
  assert.equal(await shown('resultsBody'), true);
  const items = await resultLines();
  assert.equal(items.length, artifacts.length);
  assert.deepEqual(items.map((i) => i.open), artifacts.map((a) => a.status === 'written'), 'Open for the written products');
  assert.equal(await text('resultsChip'), String(artifacts.length));
  const pictures = written.filter((a) => a.path.toLowerCase().endsWith('.png'));
  assert.ok(pictures.length >= 1);
  const tiles = await waitFor('thumbnails', 60000, async () => {
    const t = await app.run('return [...document.querySelectorAll("#resultsGallery figure")].map((f) => [f.querySelector("figcaption").textContent, f.querySelector("img").naturalWidth])');
    return t.length > 0 && t.every(([, w]) => w > 0) ? t : null;
  });
  assert.equal(tiles.length, Math.min(6, pictures.length));
  await shot('results');

  // One click opens a product and the output folder.
  await app.run('document.querySelector("#resultsList li button").click()');
  await click('#openFolderBtn');
  await click('#pipelineComplete a');
  await waitFor('opener', 10000, () => opened().split('\n').filter(Boolean).length >= 3);
  const lines = opened().split('\n').filter(Boolean);
  assert.equal(lines[1], 'open_path ' + outputDir);
  assert.equal(lines[2], 'open_path ' + outputDir);
  assert.equal(await app.run('return document.querySelector(".tab.active").dataset.tab'), 'results', 'opening did not fail');

  // The tile-pair report among the products refreshed the Vireon tab.
  await waitFor('Vireon refresh', 120000, () => app.run('return !document.getElementById("vrResult").classList.contains("hidden")'));
  assert.match(await text('vrVerdict'), /^(Excellent|Good|Marginal|Poor): /);
});

test('the tile-pair check on the demo gives a score, a verdict and one row per pair', { skip, timeout: 240000 }, async () => {
  if (!(await app.run('return state.loadedFile'))) {
    await click('#loadDemoBtn');
    await waitFor('demo loaded', 60000, () => app.run('return state.loadedFile === DEMO_PATH'));
  }
  await click('.tab[data-tab="vireon"]');
  // A check still under way (the refresh after a run) keeps the button disabled: a click
  // then starts nothing, and its answer would be read as this one's.
  const checkDone = async () => (await text('vrMessage')) !== 'Aligning tiles…' && !(await app.run('return document.getElementById("runVireonBtn").disabled'));
  await waitFor('idle check', 180000, checkDone);
  await type('vrTiles', '8');
  // Read in the click's own script: a quick check can end before a second call reads it.
  const started = await app.run(`
    document.getElementById('runVireonBtn').click();
    return [document.getElementById('vrMessage').textContent, document.getElementById('runVireonBtn').disabled];`);
  assert.deepEqual(started, ['Aligning tiles…', true]);
  await waitFor('check', 180000, checkDone);
  assert.equal(await text('vrMessage'), 'Checked on the picture as recorded (no range flatten or detail), as a run with these settings checks it.');
  const view = await app.run(`
    const $ = (id) => document.getElementById(id);
    return {
      score: $('vrScore').textContent,
      gauge: $('vrGauge').className,
      chip: [$('vrChip').textContent, $('vrChip').className],
      verdict: $('vrVerdict').textContent,
      stats: $('vrStats').textContent,
      strip: [...$('vrStrip').children].map((c) => [c.className, c.title]),
      rows: [...$('vrRows').children].map((r) => [...r.children].map((c) => c.textContent)),
      sheet: $('vrSheet').naturalWidth,
    };`);
  const score = Number(view.score);
  const status = score >= 80 ? 'ok' : score >= 50 ? 'warn' : 'bad';
  assert.equal(view.gauge, 'gauge ' + status);
  assert.deepEqual(view.chip, [view.score, 'chip ' + status]);
  assert.match(view.verdict, /^(Excellent|Good|Marginal|Poor): /);
  assert.match(view.stats, /^Channel \d+ · \d+ of 8 tile pairs verified · \d+ features per tile · \d+% inliers · tiles \d+×64 px, 16-ping step$/);
  assert.equal(view.rows.length, 8);
  assert.equal(view.strip.length, 8);
  assert.match(view.strip[0][1], /^Pair 1: (Verified|Unverified|No lock)$/);
  assert.equal(view.rows[0][0], '1');
  assert.match(view.rows[0][1], /^\d+–\d+$/);
  assert.equal(view.sheet, 976, 'the contact sheet is shown');
  await shot('vireon');

  // A file without side-scan pings (an NMEA log) loads, but the check is not offered: the
  // reason is shown and the earlier result goes.
  const log = join(folder, 'track.nmea');
  writeFileSync(log, '$GPGGA,123410.00,5954.0000,N,01042.0000,E,1,09,0.9,12.0,M,40.0,M,,*54\r\n'.repeat(5));
  await type('pipelineInput', log);
  await waitFor('log loaded', 60000, () => app.run('return state.loadedFile === arguments[0]', log));
  assert.equal(await shown('vrResult'), false, 'a new file clears the earlier result');
  assert.equal(await app.run('return document.getElementById("runVireonBtn").disabled'), true);
  assert.match(await text('vrMessage'), /^The tile-pair check needs a side-scan recording; this file holds none: NMEA 0183 log.*\.$/);
  assert.deepEqual(await app.run('return [document.getElementById("vrChip").textContent, document.getElementById("vrChip").className]'), ['', 'chip']);
});

test('a real recording without a side-scan pair runs through to its products', { skip: noRealFile, timeout: 300000 }, async () => {
  const out = join(folder, 'real');
  mkdirSync(out);
  await type('pipelineInput', realSl2);
  await waitFor('file loaded', 60000, () => app.run('return state.loadedFile === arguments[0]', realSl2));
  await type('outputFolder', out);
  await standInForMissingParts();
  await waitFor('Run button', 60000, () => app.run('return !document.getElementById("runPipelineBtn").disabled'));
  await click('#runPipelineBtn');
  // The program has no layout to offer for this file; the run goes on with its own choice.
  assert.equal(await runEnded(), 'Complete', await text('pipelineOutput'));
  assert.equal(await shown('layoutPicker'), false);
  const kinds = await app.run('return [...document.querySelectorAll("#resultsList li .kind")].map((k) => k.textContent)');
  for (const kind of ['Waterfall', 'KML', 'Google Earth', 'Vireon', 'Viewer']) assert.ok(kinds.includes(kind), kind + ' in ' + kinds);
  // The reader's note about the cut-off last frame goes with the results.
  const answer = await app.run('return JSON.parse(document.getElementById("pipelineOutput").textContent)');
  assert.match((answer.notes || []).join('\n'), /^lowrance: the file ends inside the frame at byte /m);
  assert.deepEqual(await app.run('return [...document.querySelectorAll("#resultsNotes li")].map((li) => li.textContent)'), answer.notes);
  assert.equal(await shown('resultsNotes'), true);
  assert.equal(await shown('openViewerBtn'), true);
  await waitFor('thumbnails', 60000, () => app.run('const imgs = [...document.querySelectorAll("#resultsGallery img")]; return imgs.length > 0 && imgs.every((i) => i.naturalWidth > 0)'));
  await shot('results-real');
  await waitFor('Vireon refresh', 120000, () => app.run('return !document.getElementById("vrResult").classList.contains("hidden")'));
  assert.match(await text('vrStats'), /^Channel \d+ · \d+ of \d+ tile pairs verified/);
});

// Every ticked product has its line, and each line says what became of it: a skipped one has no
// Open button and no file name, the labels are words from the program's table of products,
// never raw kinds broken mid-word.
const everyBoxCases = [
  ['NMEA log', () => {
    const log = join(folder, 'boat.nmea');
    const fix = (i) => {
      const s = String(10 + i).padStart(2, '0');
      const body = `GPGGA,1234${s}.00,5954.${String(1000 + i * 37).slice(-4)},N,01042.0000,E,1,09,0.9,12.0,M,40.0,M,,`;
      let sum = 0;
      for (const c of body) sum ^= c.charCodeAt(0);
      return '$' + body + '*' + sum.toString(16).toUpperCase().padStart(2, '0') + '\r\n';
    };
    writeFileSync(log, Array.from({ length: 40 }, (_, i) => fix(i)).join(''));
    return log;
  }, 'an NMEA log'],
  ['magnetometer survey', () => join(realFolder, 'magnetometrygui_snippetBob_SeaSPY.txt'), 'a magnetometer survey'],
  ['multibeam survey', () => join(realFolder, 'kongsbergemdriver_MRZ_versionF.kmall'), 'a multibeam survey'],
];

for (const [name, input, family] of everyBoxCases) {
  test('a ' + name + ' with every box ticked lists what it cannot make, with the reason', { skip, timeout: 240000 }, async (t) => {
    const file = input();
    if (!existsSync(file)) return t.skip('real file not found: ' + file);
    const out = join(folder, 'every-' + name.replace(/ /g, '-'));
    mkdirSync(out);
    await type('pipelineInput', file);
    await waitFor('file loaded', 60000, () => app.run('return state.loadedFile === arguments[0]', file));
    await type('outputFolder', out);
    await tickEveryProduct();
    await waitFor('Run button', 60000, () => app.run('return !document.getElementById("runPipelineBtn").disabled'));
    await click('#runPipelineBtn');
    assert.equal(await runEnded(), 'Complete', await text('pipelineOutput'));
    const artifacts = await app.run('return JSON.parse(document.getElementById("pipelineOutput").textContent).outputs.artifacts');
    const lines = await resultLines();
    assert.equal(lines.length, artifacts.length);
    const skipped = artifacts.filter((a) => a.status === 'skipped');
    for (const product of ['waterfall', 'geographic_mosaic', 'vireon', 'video', 'detections']) {
      const line = skipped.find((a) => a.product === product);
      assert.ok(line, product + ' is listed: ' + JSON.stringify(artifacts.map((a) => a.product)));
      assert.match(line.details, new RegExp('^Skipped — .+; this is ' + family + '$'));
    }
    lines.forEach((line, i) => {
      const a = artifacts[i];
      assert.equal(line.label, a.label, a.product);
      assert.doesNotMatch(line.label, /_/, 'a word, not a raw kind');
      assert.deepEqual(line.broken, [], 'no word of ' + line.label + ' broken over two lines');
      assert.equal(line.open, a.status === 'written', a.product + ' ' + a.status);
      assert.equal(line.className, a.status === 'written' ? '' : a.status, a.product);
      if (a.status === 'written') assert.ok(existsSync(a.path), a.path);
      if (!a.path) assert.equal(line.name, null, 'no file name for ' + a.product);
    });
    assert.ok(artifacts.some((a) => a.status === 'written'), 'it made its own products too');
    await app.run('document.querySelector(".tab[data-tab=\\"results\\"]").click()');
    await shot('every-box-' + name.replace(/ /g, '-'));
  });
}

// A video the encoder refuses (a frame too small for it) fails on its own: its line is red and
// says so, offers no file, and the run's other products are there.
test('a failed video shows as failed, with nothing to open', { skip, timeout: 300000 }, async () => {
  const out = join(folder, 'failed-video');
  mkdirSync(out);
  if (!(await app.run('return state.loadedFile === DEMO_PATH'))) {
    await click('#loadDemoBtn');
    await waitFor('demo loaded', 60000, () => app.run('return state.loadedFile === DEMO_PATH'));
  }
  await type('outputFolder', out);
  await tickEveryProduct();
  await app.run(`
    const list = document.getElementById('videoHeight');
    list.add(new Option('8 px', '8'));
    list.value = '8';
    list.dispatchEvent(new Event('change'));`);
  await waitFor('Run button', 60000, () => app.run('return !document.getElementById("runPipelineBtn").disabled'));
  await click('#runPipelineBtn');
  let ended = await runEnded();
  if (ended === 'Layout confirmation required') {
    await click('#confirmLayoutBtn');
    ended = await runEnded();
  }
  assert.equal(ended, 'Complete', await text('pipelineOutput'));
  const artifacts = await app.run('return JSON.parse(document.getElementById("pipelineOutput").textContent).outputs.artifacts');
  const video = artifacts.find((a) => a.product === 'video');
  assert.equal(video.status, 'failed', JSON.stringify(video));
  assert.equal(video.kind, 'video_error');
  assert.match(video.details, /^(Mosaic v|V)ideo export failed: /);
  assert.equal(existsSync(video.path), false, video.path);
  const lines = await resultLines();
  const line = lines[artifacts.indexOf(video)];
  assert.deepEqual([line.label, line.className, line.open], ['Video', 'failed', false]);
  assert.equal(await app.run('return document.getElementById("resultsChip").className'), 'chip bad');
  lines.forEach((l, i) => assert.equal(l.open, artifacts[i].status === 'written', artifacts[i].product));
  assert.ok(artifacts.filter((a) => a.status === 'written').length >= 5);
  await app.run('document.querySelector("#resultsList li.failed").scrollIntoView()');
  await shot('failed-video');
  await app.run("document.getElementById('videoHeight').value = '1080'");
});
