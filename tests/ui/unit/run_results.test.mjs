// The Results pane's rules: product status and labels as data, what opening a
// product opens, the gallery's order and limit, and the layout picker's hint.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadUi } from '../support/load_ui.mjs';

const page = loadUi('app.js', 'vireon.js', 'run.js');
const fn = (name) => page.get(name);

test('product status as the program says it, never read from the details', () => {
  const status = fn('artifactStatus');
  const written = fn('artifactWritten');
  for (const [artifact, expected] of [
    [{ status: 'written', details: '1024 x 800 px' }, 'written'],
    [{ status: 'skipped', details: 'Skipped — nothing to overlay' }, 'skipped'],
    // A failed video's details are the encoder's words, without any "ERROR".
    [{ status: 'failed', kind: 'video_error', details: 'Video export failed: Failed to encode video' }, 'failed'],
    // A written product whose details happen to start so is still written.
    [{ status: 'written', details: 'ERROR count 0' }, 'written'],
    // A line that says no status offers no file.
    [{ details: '1024 x 800 px' }, 'skipped'],
    [{ status: 'done' }, 'skipped'],
    [undefined, 'skipped'],
  ]) {
    assert.equal(status(artifact), expected, JSON.stringify(artifact));
    assert.equal(written(artifact), expected === 'written', JSON.stringify(artifact));
  }
});

test('labels come with the product; a line without one shows its kind', () => {
  const label = fn('kindLabel');
  assert.equal(label({ kind: 'mag_cleaned_csv', product: 'mag_cleaned', label: 'Samples' }), 'Samples');
  assert.equal(label({ kind: 'video_error', product: 'video', label: 'Video' }), 'Video');
  assert.equal(label({ kind: 'kmz', label: '' }), 'kmz');
  assert.equal(label({ kind: 'toString' }), 'toString');
  assert.equal(label({}), '');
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

test('gallery: preferred pictures first, only written pictures, at most six', () => {
  const at = (name, status = 'written') => ({ kind: 'x', path: '/o/' + name, details: '', status });
  const artifacts = [
    at('waterfall_port.png'),
    at('track.kml'),
    at('waterfall_star.PNG'),
    at('vireon.png'),
    at('broken.png', 'failed'),
    at('pass_1.png'),
    at('mosaic_combined.png'),
    at('pass_2.png', 'skipped'),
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
