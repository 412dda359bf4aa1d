// The Results pane's rules: product status from its details, the labels, what opening a
// product opens, the gallery's order and limit, and the layout picker's hint.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadUi } from '../support/load_ui.mjs';

const page = loadUi('app.js', 'vireon.js', 'run.js');
const fn = (name) => page.get(name);

test('product status from its details text', () => {
  const status = fn('artifactStatus');
  for (const [details, expected] of [
    ['ERROR writing track.kml: disk full', 'failed'],
    ['Skipped — nothing to overlay', 'skipped'],
    ['1024 x 800 px', 'written'],
    ['', 'written'],
    [undefined, 'written'],
    ['error (lower case) is no failure', 'written'],
    ['  ERROR with a leading space', 'written'],
  ]) {
    assert.equal(status({ details }), expected, String(details));
  }
});

test('kind labels, unknown kinds shown as they are', () => {
  const label = fn('kindLabel');
  assert.equal(label('kmz'), 'Google Earth');
  assert.equal(label('mosaic_combined'), 'Mosaic');
  assert.equal(label('detections_kml'), 'Targets');
  // Products of the pass alignment and of the survey report (and the magnetometer report).
  assert.equal(label('alignment'), 'Alignment');
  assert.equal(label('report'), 'Report');
  assert.equal(label('pass_alignment'), 'pass_alignment');
  assert.equal(label('toString'), 'toString');
});

test('a viewer opens its index page, joined with the folder separator', () => {
  const target = fn('artifactTarget');
  const sep = fn('pathSeparator');
  const cases = [
    ['C:\\Surveys\\out', { kind: 'viewer', path: 'C:\\Surveys\\out\\viewer' }, 'C:\\Surveys\\out\\viewer\\index.html'],
    ['/tmp/out', { kind: 'viewer', path: '/tmp/out/viewer' }, '/tmp/out/viewer/index.html'],
    ['/tmp/out', { kind: 'viewer', path: '/tmp/out/viewer/' }, '/tmp/out/viewer/index.html'],
    ['/tmp/out', { kind: 'kmz', path: '/tmp/out/track.kmz' }, '/tmp/out/track.kmz'],
  ];
  for (const [folder, artifact, expected] of cases) assert.equal(target(artifact, sep(folder)), expected, artifact.path);
});

test('gallery: preferred pictures first, failed and non-pictures left out, at most six', () => {
  const at = (name, details = '') => ({ kind: 'x', path: '/o/' + name, details });
  const artifacts = [
    at('waterfall_port.png'),
    at('track.kml'),
    at('waterfall_star.PNG'),
    at('vireon.png'),
    at('broken.png', 'ERROR encoding broken.png'),
    at('pass_1.png'),
    at('mosaic_combined.png'),
    at('pass_2.png', 'Skipped — too short'),
    at('pass_3.png'),
    at('mosaic_geographic.png'),
    at('pass_4.png'),
  ];
  const names = [...fn('galleryArtifacts')(artifacts)].map((a) => a.path.slice(3));
  assert.deepEqual(names, ['mosaic_geographic.png', 'mosaic_combined.png', 'vireon.png', 'waterfall_port.png', 'waterfall_star.PNG', 'pass_1.png']);
  assert.deepEqual([...fn('galleryArtifacts')([])], []);
});

test('layout picker hint in whole percent, missing confidence as 0', () => {
  const hint = fn('layoutPickerHintText');
  assert.equal(hint({ autoConfidence: 0.426 }), 'Auto confidence 43% — check the preview, pick the layout that looks right, then build.');
  assert.equal(hint({}), 'Auto confidence 0% — check the preview, pick the layout that looks right, then build.');
});
