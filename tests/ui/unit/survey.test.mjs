// The survey file group: the summary grid's texts, the suggestion banner's label, applying a
// suggestion, and input changes racing each other, with a bridge answered by hand.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadUi } from '../support/load_ui.mjs';
import { loadFakePage, settle } from '../support/fake_page.mjs';

const ui = loadUi('app.js', 'map.js', 'preview.js', 'survey.js');
const fn = (name) => ui.get(name);

const DEMO_INFO = {
  format: 'Garmin RSD',
  pingCount: 1000,
  durationS: 125,
  hasGps: true,
  lengthM: 1234,
  depthMinM: 2.5,
  depthMaxM: 12.34,
  channels: [
    { id: 2, label: 'port_sidescan', pings: 500, samples: 800 },
    { id: 3, label: 'UHD Starboard', pings: 500, samples: 800 },
  ],
  track: [],
};

test('the summary grid in both unit systems and for a file that gives little', () => {
  const surveyCells = fn('surveyCells');
  const texts = (info, system) => [...surveyCells(info, system)].map((c) => c.caption + '=' + c.value + (c.wide ? ' (wide)' : ''));
  assert.deepEqual(texts(DEMO_INFO, 'metric'), [
    'Format=Garmin RSD (wide)',
    'Pings=1,000',
    'Duration=2 min 5 s',
    'Track length=1.23 km',
    'Depth=2.5 m – 12.3 m',
    'Channels=ch2 port sidescan · ch3 UHD Starboard (wide)',
  ]);
  assert.deepEqual(texts(DEMO_INFO, 'imperial').slice(3, 5), ['Track length=4049 ft', 'Depth=8.2 ft – 40.5 ft']);
  const sparse = { format: 'Lowrance SL2', pingCount: 7, durationS: 0, hasGps: false, lengthM: 0, depthMinM: 0, depthMaxM: 0, channels: [], track: [] };
  assert.deepEqual(texts(sparse, 'metric'), [
    'Format=Lowrance SL2 (wide)',
    'Pings=7',
    'Duration=—',
    'Track length=no GPS',
    'Depth=—',
    'Channels=— (wide)',
  ]);
});

test('the suggestion label fills what the answer leaves out', () => {
  const label = fn('suggestedTierText');
  assert.equal(label({ resolvedTier: 'balanced', host: { logicalCores: 8, totalRamGb: 23.6 } }), 'Suggested: balanced tier (8 cores, 24 GB RAM)');
  assert.equal(label({ host: { logicalCores: 0 } }), 'Suggested: auto tier (? cores, 0 GB RAM)');
  assert.equal(label({}), 'Suggested: auto tier (? cores, 0 GB RAM)');
});

const SURVEY_IDS = [
  'pipelineInput',
  'outputFolder',
  'surveyInfo',
  'surveyError',
  'previewStatus',
  'runVireonBtn',
  'tuneAutoBtn',
  'vrChip',
  'vrResult',
  'vrMessage',
  'suggestedSettingsBanner',
  'suggestedTierLabel',
  'suggestedNotes',
  'suggestedApply',
  'pipelineOutput',
  'enableVideo',
  'enableMosaic',
  'enableWaterfall',
  'enableKmz',
  'enableKml',
  'enableViewer',
  'enableMbtiles',
  'enableArcgis',
  'enableCurvelet',
  'waterColumnNote',
  'outputFolderError',
];

function surveyPage() {
  const loaded = loadFakePage(SURVEY_IDS, 'app.js', 'map.js', 'preview.js', 'options.js', 'survey.js');
  loaded.ui.context.buildPipelineOptions = () => ({ colormap: 'amber' });
  const calls = (name) => loaded.page.bridge.calls.filter((c) => c.name === name);
  return { ...loaded, state: loaded.ui.get('state'), calls };
}

test('of two inputs typed in turn only the second loads, and the first one\'s failure is not shown', async () => {
  const { page, ui: loaded, state, calls } = surveyPage();
  const onInputChanged = loaded.get('onInputChanged');
  const input = page.element('pipelineInput');
  input.value = '  /surveys/missing.sl2 ';
  const first = onInputChanged();
  assert.equal(page.element('previewStatus').textContent, 'Reading file…');
  input.value = 'demo:survey';
  const second = onInputChanged();
  const [inspectA, inspectB] = calls('inspect_file');
  assert.deepEqual([inspectA.args.fileName, inspectB.args.fileName], ['/surveys/missing.sl2', 'demo:survey']);
  inspectB.resolve({ ...DEMO_INFO });
  await settle();
  inspectA.reject('File not found: /surveys/missing.sl2');
  await settle();
  assert.equal(state.loadedFile, 'demo:survey');
  assert.equal(state.info.format, 'Garmin RSD');
  assert.ok(page.element('surveyError').classList.contains('hidden'), 'no error shown');
  assert.ok(!page.element('surveyInfo').classList.contains('hidden'));
  assert.equal(page.element('surveyInfo').children.length, 6);
  assert.equal(page.element('runVireonBtn').disabled, false);
  const previews = calls('render_preview');
  assert.equal(previews.length, 1, 'the loaded file is previewed at once');
  assert.equal(previews[0].args.fileName, 'demo:survey');
  previews[0].resolve({ notes: [], elapsedMs: 1 });
  await settle();
  calls('render_preview')[1].resolve({ notes: [], elapsedMs: 2 });
  await Promise.all([first, second]);
  assert.equal(page.element('previewStatus').textContent, '3 ms');
  // Suggestions are asked for on every change, with the trimmed texts.
  assert.deepEqual(
    calls('get_suggested_settings').map((c) => ({ ...c.args })),
    [
      { fileName: '/surveys/missing.sl2', outputDir: null, tier: 'auto' },
      { fileName: 'demo:survey', outputDir: null, tier: 'auto' },
    ],
  );
});

test('a failed inspection forgets the file, and an earlier preview cannot paint it back', async () => {
  const { page, ui: loaded, state, calls } = surveyPage();
  const onInputChanged = loaded.get('onInputChanged');
  page.element('pipelineInput').value = 'demo:survey';
  const loading = onInputChanged();
  calls('inspect_file')[0].resolve({ ...DEMO_INFO });
  await settle();
  const inFlight = calls('render_preview')[0];
  page.element('pipelineInput').value = '/surveys/broken.xtf';
  const failing = onInputChanged();
  calls('inspect_file')[1].reject('Unrecognised file format: broken.xtf');
  await failing;
  assert.equal(state.info, null);
  assert.equal(state.loadedFile, null);
  assert.equal(page.element('surveyError').textContent, 'Unrecognised file format: broken.xtf');
  assert.ok(!page.element('surveyError').classList.contains('hidden'));
  assert.ok(page.element('surveyInfo').classList.contains('hidden'));
  assert.equal(page.element('tuneAutoBtn').disabled, true);
  assert.equal(page.element('previewStatus').textContent, '');
  inFlight.resolve({ notes: ['demo note'], elapsedMs: 1 });
  await loading;
  assert.equal(page.element('previewStatus').textContent, '', 'the old preview answer is dropped');
  assert.equal(calls('render_preview').length, 1);
});

test('clearing the input empties the views and asks suggestions for the folder alone', async () => {
  const { page, ui: loaded, state, calls } = surveyPage();
  state.info = { ...DEMO_INFO };
  state.loadedFile = 'demo:survey';
  state.levels.waterfall = { w: 1, h: 1, data: Uint8Array.of(5), canvas: null };
  page.element('outputFolder').value = ' /out ';
  page.element('pipelineInput').value = '   ';
  page.element('previewStatus').textContent = 'Rendering preview…';
  await loaded.get('onInputChanged')();
  assert.equal(page.element('previewStatus').textContent, '');
  assert.equal(state.info, null);
  assert.equal(state.levels.waterfall, null);
  assert.equal(calls('inspect_file').length, 0);
  assert.deepEqual({ ...calls('get_suggested_settings')[0].args }, { fileName: null, outputDir: '/out', tier: 'auto' });
  page.element('outputFolder').value = '';
  page.element('suggestedSettingsBanner').classList.remove('hidden');
  await loaded.get('onInputChanged')();
  assert.equal(calls('get_suggested_settings').length, 1, 'nothing to ask about');
  assert.ok(page.element('suggestedSettingsBanner').classList.contains('hidden'));
});

test('a suggestion is shown, applied over the boxes and kept for later options', async () => {
  const { page, ui: loaded, state, calls } = surveyPage();
  page.element('outputFolder').value = '/out';
  const refreshing = loaded.get('refreshSuggestedSettings')();
  // A balanced tier: the banner's note lists KMZ and the viewer among the products.
  const options = {
    video: false, mosaic: true, waterfall: true, kmz: true, kml: true, webViewer: true, mbtiles: true, arcgis: false,
    curveletDenoise: false, vireon: false, mosaicMaxGridDim: 8192,
  };
  calls('get_suggested_settings')[0].resolve({
    resolvedTier: 'balanced',
    host: { logicalCores: 8, totalRamGb: 23.6 },
    notes: ['Balanced tier: mosaic + waterfall + KMZ + viewer (8 cores).'],
    options,
  });
  await refreshing;
  const banner = page.element('suggestedSettingsBanner');
  assert.ok(!banner.classList.contains('hidden'));
  assert.equal(page.element('suggestedTierLabel').textContent, 'Suggested: balanced tier (8 cores, 24 GB RAM)');
  assert.equal(page.element('suggestedNotes').textContent, 'Balanced tier: mosaic + waterfall + KMZ + viewer (8 cores).');
  assert.equal(
    page.element('suggestedApply').textContent,
    'Apply ticks Mosaic images, Waterfalls, Google Earth KMZ, Track KML, Survey viewer and MBTiles, and unticks ArcGIS layer, Video (MP4) and Denoise speckle.',
  );
  // The user's boxes: video, denoise and ArcGIS on, KMZ and the viewer off.
  const boxes = ['enableVideo', 'enableMosaic', 'enableWaterfall', 'enableKmz', 'enableKml', 'enableViewer', 'enableMbtiles', 'enableArcgis', 'enableCurvelet'];
  const set = (ticked) => boxes.forEach((id, i) => (page.element(id).checked = ticked[i]));
  set([true, true, true, false, true, false, true, true, true]);
  loaded.get('applySuggestedSettings')();
  assert.deepEqual(boxes.map((id) => page.element(id).checked), [false, true, true, true, true, true, true, false, false]);
  assert.deepEqual({ ...state.suggestedOptions }, options);
  assert.notEqual(state.suggestedOptions, options, 'a copy is kept');
  assert.ok(banner.classList.contains('hidden'));
  assert.equal(
    page.element('pipelineOutput').textContent,
    'Applied balanced settings: ticked Google Earth KMZ and Survey viewer; unticked ArcGIS layer, Video (MP4) and Denoise speckle.',
  );
  assert.equal(page.timers.waiting.size, 1, 'a preview is scheduled');
  loaded.get('applySuggestedSettings')();
  assert.equal(page.element('pipelineOutput').textContent, 'Applied balanced settings: no box changed.');

  // A failed refresh hides the banner and says nothing.
  banner.classList.remove('hidden');
  const failing = loaded.get('refreshSuggestedSettings')();
  calls('get_suggested_settings')[1].reject('Could not build the demo survey');
  await failing;
  assert.ok(banner.classList.contains('hidden'));
  assert.equal(page.element('pipelineOutput').textContent, 'Applied balanced settings: no box changed.');
});

test('an output folder must be a full path or start from the home folder', () => {
  const problem = fn('outputFolderProblem');
  for (const ok of ['', '  ', '/data/surveys', '~', '~/surveys', ' ~/surveys ']) assert.equal(problem(ok), '', JSON.stringify(ok));
  for (const relative of ['rel-out', 'relative/out', './here', '~user/out', 'C:\\out']) {
    assert.equal(problem(relative), 'Output folder ' + relative + ' is not a full path. Give a folder that starts with / (or with ~/ for your home folder).');
  }
});

test('browsing writes the pick into the box and reports dialog failures in the Log pane', async () => {
  const { page, ui: loaded, calls } = surveyPage();
  const browsing = loaded.get('browseInput')('pipelineInput');
  calls('pick_input_file')[0].resolve(null);
  await browsing;
  assert.equal(page.element('pipelineInput').value, '', 'a cancelled dialog changes nothing');
  assert.equal(calls('inspect_file').length, 0);
  const picking = loaded.get('browseInput')('pipelineInput');
  calls('pick_input_file')[1].resolve('/surveys/harbour.sl2');
  await settle();
  assert.equal(page.element('pipelineInput').value, '/surveys/harbour.sl2');
  calls('inspect_file')[0].reject('No pings parsed from /surveys/harbour.sl2 (Lowrance SL2)');
  await picking;
  assert.equal(page.element('surveyError').textContent, 'No pings parsed from /surveys/harbour.sl2 (Lowrance SL2)');
  const failing = loaded.get('browseFolder')();
  calls('pick_folder')[0].reject('dialog unavailable');
  await failing;
  assert.equal(page.element('pipelineOutput').textContent, 'Folder browse failed: dialog unavailable');
  const failingInput = loaded.get('browseInput')('pipelineInput');
  calls('pick_input_file')[2].reject('dialog unavailable');
  await failingInput;
  assert.equal(page.element('pipelineOutput').textContent, 'Browse failed: dialog unavailable');
});

test('a new file whose preview is refused shows none of the old file\'s waterfall or water-column note', async () => {
  const { page, ui: loaded, state, calls } = surveyPage();
  state.info = { ...DEMO_INFO };
  state.loadedFile = 'demo:survey';
  state.levels.waterfall = { w: 1, h: 1, data: Uint8Array.of(5), canvas: null };
  page.element('waterColumnNote').textContent = 'Removed: bottom tracked on 7918 of 7918 pings.';
  page.element('pipelineInput').value = '/surveys/seaspy.txt';
  const loading = loaded.get('onInputChanged')();
  calls('inspect_file')[0].resolve({ ...DEMO_INFO, format: 'Marine Magnetics magnetometer export' });
  await settle();
  calls('render_preview')[0].reject('A magnetometer export has no imagery to preview.');
  await loading;
  assert.equal(state.loadedFile, '/surveys/seaspy.txt');
  assert.equal(state.levels.waterfall, null);
  assert.equal(page.element('waterColumnNote').textContent, '');
  assert.equal(page.element('previewStatus').textContent, 'A magnetometer export has no imagery to preview.');
});
