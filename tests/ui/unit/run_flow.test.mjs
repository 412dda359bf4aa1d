// The run over a bridge answered by hand: preconditions, a layout request and the build with
// the chosen layout, one run at a time, and the Results pane drawn from an answer.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadFakePage, settle } from '../support/fake_page.mjs';

const IDS = [
  'pipelineInput', 'outputFolder', 'runPipelineBtn', 'confirmLayoutBtn', 'layoutPicker', 'layoutPickerHint', 'layoutPickerFile',
  'layoutCandidates', 'pipelineProgress', 'progressStep', 'progressPct', 'progressBar', 'pipelineComplete',
  'pipelineOutput', 'resultsEmpty', 'resultsBody', 'resultsChip', 'openViewerBtn', 'openKmzBtn', 'openFolderBtn',
  'resultsGallery', 'resultsList', 'vrTiles', 'runVireonBtn', 'vrMessage', 'vrResult', 'vrChip',
];

const PROPOSAL = {
  autoConfidence: 0.55,
  needsConfirmation: true,
  recommendedId: 'b',
  candidates: [
    { id: 'a', label: 'Port 4 | Starboard 5', confidence: 0.4, warnings: [] },
    { id: 'b', label: 'Port 5 | Starboard 4', confidence: 0.55, warnings: ['wings swapped', 'weak seam'] },
  ],
};

function start() {
  const { page, ui } = loadFakePage(IDS, 'app.js', 'vireon.js', 'run.js');
  page.element('layoutPicker').classList.add('hidden');
  page.element('resultsBody').classList.add('hidden');
  page.element('pipelineInput').value = '  /data/Sonar_0001.RSD ';
  page.element('outputFolder').value = ' /data/out ';
  const state = ui.get('state');
  state.preflight = { ready: true };
  state.loadedFile = '/data/Sonar_0001.RSD';
  // What the run options file answers; the run passes its folder and layout id through.
  ui.context.buildPipelineOptions = (outDir, layoutId) => ({ outputDir: outDir, ...(layoutId ? { stitchLayoutId: layoutId } : {}) });
  const tabs = [];
  ui.context.selectTab = (name) => tabs.push(name);
  return { page, ui, state, tabs, el: page.element, calls: page.bridge.calls };
}

test('unmet preconditions go to the Log pane and send nothing', async () => {
  for (const [prepare, text] of [
    [(s) => (s.state.preflight = null), 'Install required dependencies first (see Components).'],
    [(s) => (s.state.preflight = { ready: false }), 'Install required dependencies first (see Components).'],
    [(s) => (s.el('pipelineInput').value = '   '), 'Select an input file first.'],
    [(s) => (s.el('outputFolder').value = ''), 'Choose an output folder before running the pipeline.'],
  ]) {
    const s = start();
    prepare(s);
    await s.ui.get('runPipeline')();
    assert.equal(s.el('pipelineOutput').textContent, text);
    assert.deepEqual(s.tabs, ['log']);
    assert.equal(s.calls.length, 0);
  }
});

test('a layout request shows the picker; building with the choice runs again with its id', async () => {
  const s = start();
  const run = s.ui.get('runPipeline')();
  assert.equal(s.calls[0].name, 'run_sonar_pipeline');
  assert.deepEqual(JSON.parse(JSON.stringify(s.calls[0].args)), { fileName: '/data/Sonar_0001.RSD', options: { outputDir: '/data/out' } });
  assert.equal(s.el('runPipelineBtn').textContent, 'Running…');
  assert.equal(s.el('runPipelineBtn').disabled, true);
  assert.equal(s.state.running, true);
  s.calls[0].resolve({ layoutConfirmationRequired: true, stitchLayout: PROPOSAL, outputs: { outputDir: '/data/out/x', artifacts: [] } });
  await run;

  assert.equal(s.el('layoutPicker').classList.contains('hidden'), false);
  assert.equal(s.el('layoutPickerHint').textContent, 'Auto confidence 55% — check the preview, pick the layout that looks right, then build.');
  const cards = s.el('layoutCandidates').children;
  assert.equal(cards.length, 2);
  const radios = cards.map((c) => c.children[0]);
  assert.deepEqual(radios.map((r) => [r.value, r.checked]), [['a', false], ['b', true]]);
  assert.equal(cards[1].children.at(-1).textContent, 'wings swapped; weak seam');
  assert.equal(cards[0].children.length, 4, 'no warnings line without warnings');
  assert.equal(s.state.selectedLayoutId, 'b');
  assert.deepEqual(s.state.pendingLayoutRun.fileName, '/data/Sonar_0001.RSD');
  assert.equal(s.el('progressStep').textContent, 'Layout confirmation required');
  assert.match(s.el('pipelineOutput').textContent, /^Pick a sidescan layout, then click Build with selected layout\.\n\n\{\n  "layoutConfirmationRequired": true/);
  assert.equal(s.el('runPipelineBtn').textContent, 'Run Kestrune');
  assert.equal(s.el('runPipelineBtn').disabled, false);
  assert.equal(s.el('confirmLayoutBtn').disabled, false);
  assert.equal(s.el('resultsBody').classList.contains('hidden'), true, 'the Results pane is not drawn');
  assert.deepEqual(s.tabs, [], 'no tab is selected');

  // Choosing the other card schedules a preview with it.
  let previews = 0;
  s.ui.context.schedulePreview = () => previews++;
  radios[0].checked = true;
  radios[0].dispatch('change');
  assert.equal(s.state.selectedLayoutId, 'a');
  assert.equal(previews, 1);

  const again = s.ui.get('confirmLayoutAndRun')();
  assert.equal(s.calls[1].args.options.stitchLayoutId, 'a');
  assert.equal(s.el('confirmLayoutBtn').disabled, true, 'no second run from the picker while one runs');
  const artifacts = [
    { kind: 'waterfall', path: '/data/out/x/waterfall.png', details: '800 x 600', status: 'written', product: 'waterfall', label: 'Waterfall' },
    { kind: 'vireon', path: '/data/out/x/vireon.json', details: 'score 80', status: 'written', product: 'vireon', label: 'Vireon' },
  ];
  // The user loads another file while the run goes on; the refresh checks the run's own input.
  s.state.loadedFile = '/data/Other.sl2';
  s.calls[1].resolve({
    layoutConfirmationRequired: false,
    outputs: { outputDir: '/data/out/x', artifacts, resolvedSidescanPair: [5, 4], resolvedAlignments: [] },
  });
  await again;
  await settle();
  assert.equal(s.el('layoutPicker').classList.contains('hidden'), true);
  assert.equal(s.state.selectedLayoutId, 'a', 'the choice stays for later previews');
  assert.equal(s.state.pendingLayoutRun, null);
  assert.equal(s.state.lastOutputDir, '/data/out/x');
  assert.equal(s.el('progressStep').textContent, 'Complete');
  assert.equal(s.el('progressPct').textContent, '100%');
  assert.equal(s.el('pipelineComplete').classList.contains('hidden'), false);
  assert.equal(s.el('pipelineComplete').children[1].textContent, 'Open output folder');
  assert.deepEqual(s.tabs, ['results']);
  assert.equal(s.el('resultsChip').textContent, '2');
  assert.equal(s.el('resultsChip').className, 'chip ok');
  // The tile-pair report among the outputs refreshes the Vireon tab for the run's own input.
  const names = s.calls.map((c) => c.name);
  assert.deepEqual(names.slice(2), ['image_thumbnail', 'run_vireon']);
  assert.equal(s.calls[3].args.fileName, '/data/Sonar_0001.RSD');
  // It checks the picture the run did: the panel's options with the chosen layout.
  assert.deepEqual(JSON.parse(JSON.stringify(s.calls[3].args.options)), { outputDir: null, stitchLayoutId: 'a' });
});

test("a layout request with nothing to pick builds at once with the program's own choice", async () => {
  const s = start();
  const run = s.ui.get('runPipeline')();
  const none = { layoutConfirmationRequired: true, stitchLayout: { autoConfidence: 0, recommendedId: 'none', candidates: [] } };
  s.calls[0].resolve(none);
  await settle();
  assert.equal(s.calls.length, 2);
  assert.equal(s.calls[1].args.options.stitchLayoutId, 'recommended');
  assert.equal(s.state.running, true, 'still one run');
  s.calls[1].resolve({ layoutConfirmationRequired: false, outputs: { outputDir: '/data/out/x', artifacts: [] } });
  await run;
  assert.equal(s.el('layoutPicker').classList.contains('hidden'), true);
  assert.equal(s.el('progressStep').textContent, 'Complete');
  assert.deepEqual(s.tabs, ['results']);

  // Asked again even so: no picker, and the run ends waiting for a layout, as the Log says.
  const s2 = start();
  const run2 = s2.ui.get('runPipeline')();
  s2.calls[0].resolve(none);
  await settle();
  s2.calls[1].resolve(none);
  await run2;
  assert.equal(s2.calls.length, 2, 'asked once more only');
  assert.equal(s2.el('layoutPicker').classList.contains('hidden'), true);
  assert.equal(s2.el('progressStep').textContent, 'Layout confirmation required');
  assert.match(s2.el('pipelineOutput').textContent, /^Pick a sidescan layout/);
  assert.equal(s2.state.running, false);
});

test('the Run button sends the selection while the picker is on show; one run at a time', async () => {
  const s = start();
  s.ui.get('showLayoutPicker')(PROPOSAL, null, null);
  const run = s.ui.get('runPipeline')();
  assert.equal(s.calls[0].args.options.stitchLayoutId, 'b');
  await s.ui.get('runPipeline')();
  await s.ui.get('confirmLayoutAndRun')();
  assert.equal(s.calls.length, 1, 'no second run starts while the first is under way');
  s.calls[0].reject('Pipeline failed: No pings parsed from /data/Sonar_0001.RSD (Garmin RSD)');
  await run;
  assert.equal(s.el('pipelineOutput').textContent, 'Pipeline failed:\nNo pings parsed from /data/Sonar_0001.RSD (Garmin RSD)', 'said once');
  assert.equal(s.el('progressStep').textContent, 'Pipeline failed');
  assert.deepEqual(s.tabs, ['log']);
  assert.equal(s.el('runPipelineBtn').disabled, false);
  // A changed input forgets the picker and its choice.
  s.ui.get('hideLayoutPicker')();
  assert.equal(s.state.selectedLayoutId, null);
  assert.equal(s.el('confirmLayoutBtn').disabled, true);
});

test('a built layout stays with its file: the next run of it sends it, another input forgets it', async () => {
  const s = start();
  const done = { layoutConfirmationRequired: false, outputs: { outputDir: '/data/out/x', artifacts: [] } };
  const first = s.ui.get('runPipeline')('b');
  s.calls[0].resolve(done);
  await first;
  const second = s.ui.get('runPipeline')();
  assert.equal(s.calls[1].args.options.stitchLayoutId, 'b', 'the second run does not ask again');
  s.calls[1].resolve(done);
  await second;
  s.ui.get('hideLayoutPicker')();
  const third = s.ui.get('runPipeline')();
  assert.equal(s.calls[2].args.options.stitchLayoutId, undefined);
  s.calls[2].resolve(done);
  await third;
});

test('Build with selected layout builds the input and folder of the run that asked', async () => {
  const s = start();
  const run = s.ui.get('runPipeline')();
  s.calls[0].resolve({ layoutConfirmationRequired: true, stitchLayout: PROPOSAL, outputs: { outputDir: '', artifacts: [] } });
  await run;
  s.el('pipelineInput').value = '/data/notes.txt';
  s.el('outputFolder').value = '/elsewhere';
  const build = s.ui.get('confirmLayoutAndRun')();
  assert.deepEqual(JSON.parse(JSON.stringify(s.calls[1].args)), {
    fileName: '/data/Sonar_0001.RSD',
    options: { outputDir: '/data/out', stitchLayoutId: 'b' },
  });
  s.calls[1].resolve({ layoutConfirmationRequired: false, outputs: { outputDir: '/data/out/Sonar_0001', artifacts: [] } });
  await build;
});

test('a question about one file outlives typing another: Build builds it, other files never send its choice', async () => {
  const s = start();
  const run = s.ui.get('runPipeline')();
  s.calls[0].resolve({ layoutConfirmationRequired: true, stitchLayout: PROPOSAL, outputs: { outputDir: '', artifacts: [] } });
  await run;
  assert.equal(s.el('progressStep').textContent, 'Layout confirmation required');
  assert.equal(s.el('layoutPickerFile').textContent, 'For Sonar_0001.RSD.');
  // A new path typed and the box left: the picker stays, saying which file it is about.
  s.el('pipelineInput').value = '/data/other.xtf';
  s.ui.get('onLayoutInputChanged')('/data/other.xtf');
  assert.equal(s.el('layoutPicker').classList.contains('hidden'), false);
  assert.equal(s.el('layoutPickerFile').textContent, 'For Sonar_0001.RSD, the file that asked; not the one in the input box.');
  assert.match(s.el('layoutPickerHint').textContent, /^Auto confidence 55% — /, 'the lines above the button stay as they are');
  assert.equal(s.ui.get('layoutChoiceFor')('/data/other.xtf'), null, 'the other file\'s previews send no choice');
  assert.equal(s.ui.get('layoutChoiceFor')('/data/Sonar_0001.RSD'), 'b');
  // The click that follows builds the run that asked.
  const build = s.ui.get('confirmLayoutAndRun')();
  assert.equal(s.calls[1].args.fileName, '/data/Sonar_0001.RSD');
  assert.equal(s.calls[1].args.options.stitchLayoutId, 'b');
  s.calls[1].resolve({ layoutConfirmationRequired: false, outputs: { outputDir: '/data/out/Sonar_0001', artifacts: [] } });
  await build;
  assert.equal(s.el('layoutPicker').classList.contains('hidden'), true);

  // A question left unanswered and then dropped takes its run-bar line with it.
  const s2 = start();
  const run2 = s2.ui.get('runPipeline')();
  s2.calls[0].resolve({ layoutConfirmationRequired: true, stitchLayout: PROPOSAL, outputs: { outputDir: '', artifacts: [] } });
  await run2;
  assert.equal(s2.el('pipelineProgress').classList.contains('hidden'), false);
  s2.ui.get('onLayoutInputChanged')('/data/Sonar_0001.RSD');
  assert.equal(s2.el('layoutPicker').classList.contains('hidden'), true, 'the same file again: asked afresh');
  assert.equal(s2.el('pipelineProgress').classList.contains('hidden'), true, 'no "Layout confirmation required" left');
});

test('Run stays disabled until the input in the box was read', () => {
  const s = start();
  const update = s.ui.get('updateRunButton');
  for (const [loaded, box, enabled] of [
    ['/data/Sonar_0001.RSD', ' /data/Sonar_0001.RSD ', true],
    [null, '/data/notes.txt', false],
    ['/data/Sonar_0001.RSD', '/data/notes.txt', false],
    [null, '', false],
  ]) {
    s.state.loadedFile = loaded;
    s.el('pipelineInput').value = box;
    update();
    assert.equal(s.el('runPipelineBtn').disabled, !enabled, JSON.stringify([loaded, box]));
  }
});

test('results: empty answer, failed and skipped products, quick buttons', async () => {
  const s = start();
  const render = s.ui.get('renderResults');
  render({ outputs: { outputDir: '/data/out/x', artifacts: [] } });
  assert.equal(s.el('resultsEmpty').classList.contains('hidden'), false);
  assert.equal(s.el('resultsBody').classList.contains('hidden'), true);
  assert.equal(s.el('resultsChip').textContent, '');

  const line = (kind, product, label, status, path, details) => ({ kind, product, label, status, path, details });
  const artifacts = [
    line('viewer', 'viewer', 'Viewer', 'skipped', 'C:\\out\\viewer', 'Skipped — no GPS'),
    line('video_error', 'video', 'Video', 'failed', 'C:\\out\\sidescan.mp4', 'Video export failed: Failed to encode video'),
    line('kmz', 'track_kmz', 'Google Earth', 'written', 'C:\\out\\track.kmz', '12 tiles'),
    line('picks_by_line_csv', 'picks_by_line', 'Picks', 'written', 'C:\\out\\picks_by_line.csv', '3 lines'),
    line('kmz', 'track_kmz', 'Google Earth', 'skipped', '', 'Skipped — needs a georeferenced mosaic; this is an NMEA log'),
    // An answer of an older program, without status or label: shown, never offered to open.
    { kind: 'pass_alignment', path: 'C:\\out\\pass_alignment.json', details: '' },
  ];
  render({ outputs: { outputDir: 'C:\\out', artifacts } });
  assert.equal(s.el('resultsChip').className, 'chip bad', 'a failed video turns the chip red');
  assert.equal(s.el('openViewerBtn').classList.contains('hidden'), true, 'a skipped viewer is no quick button');
  assert.equal(s.el('openKmzBtn').classList.contains('hidden'), false);
  assert.equal(s.el('openFolderBtn').classList.contains('hidden'), false);
  const items = s.el('resultsList').children;
  assert.deepEqual(items.map((i) => i.children[0].textContent), ['Viewer', 'Video', 'Google Earth', 'Picks', 'Google Earth', 'pass_alignment']);
  assert.deepEqual(items.map((i) => i.className), ['skipped', 'failed', '', '', 'skipped', 'skipped']);
  assert.deepEqual(items.map((i) => i.children.length), [2, 2, 3, 3, 2, 2], 'Open only for written products');
  // A line without a file names none: its details say why.
  assert.deepEqual(items[4].children[1].children.map((c) => c.textContent), ['Skipped — needs a georeferenced mosaic; this is an NMEA log']);
  const opened = [];
  s.ui.context.openTarget = (target) => opened.push(target);
  items[2].children[2].dispatch('click');
  s.el('openKmzBtn').onclick();
  assert.deepEqual(opened, ['C:\\out\\track.kmz', 'C:\\out\\track.kmz']);
  assert.equal(s.calls.length, 0, 'no pictures, no report: nothing sent');
});
